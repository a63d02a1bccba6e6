#include "platform/huge_pages.h"

#include <sys/mman.h>

#include <cstdint>
#include <map>
#include <mutex>
#include <new>

namespace tamsor {

namespace {

constexpr size_t kHugePage = 2u << 20;

// Chunks are whole, aligned huge pages, so the kernel can back them with
// huge pages when it has them. Chunks given back are kept for the next map
// (up to a limit), so that analysing again does not fault and zero the same
// memory once more.
class HugePageResource : public std::pmr::memory_resource {
  static constexpr size_t kKeepBytes = size_t{2} << 30;

  static size_t Rounded(size_t bytes) { return (bytes + kHugePage - 1) / kHugePage * kHugePage; }

  void* do_allocate(size_t bytes, size_t) override {
    const size_t size = Rounded(bytes);
    {
      std::lock_guard lock(mutex_);
      auto it = kept_.find(size);
      if (it != kept_.end()) {
        void* p = it->second;
        kept_.erase(it);
        kept_bytes_ -= size;
        return p;
      }
    }
    void* raw = ::mmap(nullptr, size + kHugePage, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (raw == MAP_FAILED) throw std::bad_alloc();
    const auto start = reinterpret_cast<uintptr_t>(raw);
    const uintptr_t aligned = (start + kHugePage - 1) / kHugePage * kHugePage;
    if (aligned > start) ::munmap(raw, aligned - start);
    if (aligned + size < start + size + kHugePage) ::munmap(reinterpret_cast<void*>(aligned + size), start + kHugePage - aligned);
    ::madvise(reinterpret_cast<void*>(aligned), size, MADV_HUGEPAGE);
    return reinterpret_cast<void*>(aligned);
  }
  void do_deallocate(void* p, size_t bytes, size_t) override {
    const size_t size = Rounded(bytes);
    {
      std::lock_guard lock(mutex_);
      if (kept_bytes_ + size <= kKeepBytes) {
        kept_.emplace(size, p);
        kept_bytes_ += size;
        return;
      }
    }
    ::munmap(p, size);
  }
  bool do_is_equal(const std::pmr::memory_resource& other) const noexcept override { return this == &other; }

  std::mutex mutex_;
  std::multimap<size_t, void*> kept_;
  size_t kept_bytes_ = 0;
};

}  // namespace

std::pmr::memory_resource* HugePageMemory() {
  static HugePageResource resource;
  return &resource;
}

}  // namespace tamsor
