#pragma once
#include <cstdint>
#include <span>
#include <vector>

namespace tamsor {

// An extent in memory. From disk all three count aggregate blocks; for
// inline data the address is a byte position in the aggregate and the
// length counts bytes.
struct Extent {
  uint64_t FileOffset = 0;
  uint64_t Address = 0;
  uint64_t Length = 0;
};

// A node's extents. Nearly every node has one, kept in place; only nodes
// with more allocate, which spares a million small allocations per million
// inodes. Contiguous like a vector.
class ExtentList {
 public:
  ExtentList() = default;
  ExtentList(const std::vector<Extent>& extents) { assign(extents.begin(), extents.end()); }

  template <typename It>
  void assign(It first, It last) {
    clear();
    for (; first != last; ++first) push_back(*first);
  }
  void push_back(const Extent& e) {
    if (count_ == 0) {
      one_ = e;
    } else {
      if (count_ == 1) more_.assign(1, one_);
      more_.push_back(e);
    }
    ++count_;
  }
  void clear() {
    count_ = 0;
    more_.clear();
  }
  size_t size() const { return count_; }
  bool empty() const { return count_ == 0; }
  const Extent* begin() const { return count_ <= 1 ? &one_ : more_.data(); }
  const Extent* end() const { return begin() + count_; }
  const Extent& front() const { return *begin(); }
  const Extent& operator[](size_t i) const { return begin()[i]; }
  operator std::span<const Extent>() const { return {begin(), count_}; }

 private:
  Extent one_;
  std::vector<Extent> more_;
  size_t count_ = 0;
};

}  // namespace tamsor
