#pragma once
// Buffers that bulk reads land in. They start on a page boundary: the
// kernel copies out of its page cache several times faster into a buffer
// that does than into one a few bytes past a boundary, as an ordinary
// allocation of a large vector is, and reads past the cache need the
// alignment anyway.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <new>
#include <vector>

namespace tamsor {

constexpr size_t kReadBufferAlignment = 4096;

template <typename T>
struct PageAligned {
  using value_type = T;
  PageAligned() = default;
  template <typename U>
  explicit PageAligned(const PageAligned<U>&) {}
  T* allocate(size_t n) {
    if (n > SIZE_MAX / sizeof(T) - kReadBufferAlignment) throw std::bad_alloc();
    const size_t bytes = (n * sizeof(T) + kReadBufferAlignment - 1) / kReadBufferAlignment * kReadBufferAlignment;
    void* p = std::aligned_alloc(kReadBufferAlignment, bytes);
    if (p == nullptr) throw std::bad_alloc();
    return static_cast<T*>(p);
  }
  void deallocate(T* p, size_t) { std::free(p); }
  template <typename U>
  bool operator==(const PageAligned<U>&) const {
    return true;
  }
};

using ReadBuffer = std::vector<uint8_t, PageAligned<uint8_t>>;

}  // namespace tamsor
