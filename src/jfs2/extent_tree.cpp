#include "jfs2/extent_tree.h"

#include <fmt/format.h>

#include <algorithm>
#include <cstring>
#include <unordered_set>

#include "jfs2/layout.h"

namespace tamsor {

namespace {

// Real trees are a handful of levels deep; pages that name each other in a
// ring or nest without end stop here.
constexpr int kMaxTreeDepth = 32;

// Reads go to the device in pieces no larger than this.
constexpr uint64_t kMaxReadPiece = 64ull << 20;

bool ToBytes(uint64_t blocks, uint64_t block_size, uint64_t& bytes) {
  return !__builtin_mul_overflow(blocks, block_size, &bytes);
}

// Reads n bytes at aggregate byte offset `at`, in pieces; failed pieces stay
// as they were. Returns how many bytes could not be read.
uint64_t ReadSpan(JfsEngine& engine, DeviceAccess& access, uint64_t at, uint8_t* out, uint64_t n) {
  uint64_t unreadable = 0;
  while (n > 0) {
    const uint64_t piece = std::min(n, kMaxReadPiece);
    if (!ReadAggregate(engine, access, at, out, static_cast<uint32_t>(piece))) unreadable += piece;
    at += piece;
    out += piece;
    n -= piece;
  }
  return unreadable;
}

struct ReadState {
  uint64_t position;
  uint8_t* destination;
  uint64_t remaining;
  uint64_t stream = 0;  // bytes of directory leaf pages passed so far
  uint64_t unreadable = 0;  // bytes whose read failed

  void Advance(uint64_t n) {
    position += n;
    destination += n;
    remaining -= n;
  }
};

// Reads the extents from index `first` on, in list order, until the
// destination is full. Returns the index to go on from when the reading
// continues at s.position: the extent that filled the destination (it may
// hold more), or the end of the list. Every extent before it ends at or
// before s.position, so starting there reads what starting at 0 would.
size_t ReadExtents(JfsEngine& engine, DeviceAccess& access, std::span<const Extent> extents, ReadState& s,
                   size_t first = 0) {
  const uint64_t bs = engine.Volume.Geometry.BlockSize;
  for (size_t i = first; i < extents.size(); ++i) {
    if (s.remaining == 0) return i;
    const Extent& e = extents[i];
    uint64_t f, l, d;
    if (!ToBytes(e.FileOffset, bs, f) || !ToBytes(e.Length, bs, l) || !ToBytes(e.Address, bs, d) ||
        f + l < f)
      continue;
    if (s.position < f) {  // a hole: zeros up to the extent
      const uint64_t n = std::min(s.remaining, f - s.position);
      std::memset(s.destination, 0, n);
      s.Advance(n);
      if (s.remaining == 0) return i;
    }
    if (s.position >= f && s.position < f + l) {
      const uint64_t n = std::min(s.remaining, f + l - s.position);
      s.unreadable += ReadSpan(engine, access, d + (s.position - f), s.destination, n);
      s.Advance(n);
      if (s.remaining == 0) return i;
    }
  }
  return extents.size();
}

// Walks tree pages below `children`, reading every block of every child
// extent as one page. Each page is read at most once per walk. The walk of a
// directory (`owner` given) says once the first page that its tree names
// again (a loop, however many pages it takes in), and once that the tree
// goes deeper than any real one.
class PageWalk {
 public:
  PageWalk(JfsEngine& engine, DeviceAccess& access, uint64_t* pages_left = nullptr,
           const PageCache* cache = nullptr, const FileNode* owner = nullptr)
      : engine_(engine), access_(access), pages_left_(pages_left), cache_(cache), owner_(owner) {}

  // Calls leaf with each leaf page and its byte offset in the aggregate, in
  // order. Returns false once leaf asked to stop.
  bool Walk(std::span<const Extent> children, bool directory, const std::function<bool(Bytes, uint64_t)>& leaf,
            int depth = 0) {
    if (depth > kMaxTreeDepth) {
      if (!too_deep_told_)
        Tell(fmt::format("its tree of pages is more than {} levels deep: the pages below are not read",
                         kMaxTreeDepth));
      too_deep_told_ = true;
      return true;
    }
    const uint32_t bs = engine_.Volume.Geometry.BlockSize;
    const ByteOrder order = engine_.Volume.Geometry.Order;
    std::vector<uint8_t> page(bs);
    for (const Extent& child : children) {
      for (uint64_t b = 0; b < child.Length; ++b) {
        const uint64_t block = child.Address + b;
        const std::optional<uint64_t> at = PageOffset(engine_, block);
        if (block < child.Address || !at) break;
        if (!FirstVisit(block)) {
          if (!loop_told_)
            Tell(fmt::format("its page at byte {} is named again inside its own tree (the tree loops): each page "
                             "is read once",
                             engine_.Volume.Partition->Start + *at));
          loop_told_ = true;
          continue;
        }
        if (pages_left_ != nullptr) {
          if (*pages_left_ == 0) return false;
          --*pages_left_;
        }
        Fetch(block, *at, page);
        const Bytes p(page);
        const PageFlag flag = ReadPageFlag(p, order);
        if (flag == PageFlag::Leaf) {
          if (!leaf(p, *at)) return false;
        } else if (flag == PageFlag::Internal) {
          if (!Walk(directory ? DirectoryChildren(p, order) : FileEntries(p, order), directory, leaf, depth + 1))
            return false;
        } else {
          AddLogLine(engine_.Run.Output, "error", "impossible: three pointer", LogKind::Error);
          return true;  // this level stops; the level above goes on
        }
      }
    }
    return true;
  }

  // The extent entries of a file tree page whose address and length are set.
  static std::vector<Extent> FileEntries(Bytes page, ByteOrder order) {
    std::vector<Extent> out;
    const size_t next = ReadNextIndex(page, order);
    for (size_t i = kExtentTree.FirstEntry; i < next; ++i) {
      if (!InBounds(page, kExtentEntry.Bytes * i, kExtentEntry.Bytes)) break;
      const Extent e = ReadTreeEntry(page, i, order);
      if (e.Address != 0 && e.Length != 0) out.push_back(e);
    }
    return out;
  }

  // A page's byte offset when it lies inside the partition (when its length is known).
  static std::optional<uint64_t> PageOffset(const JfsEngine& engine, uint64_t block) {
    const uint64_t bs = engine.Volume.Geometry.BlockSize, length = engine.Volume.Partition->Length;
    uint64_t at;
    if (!ToBytes(block, bs, at) || (length != 0 && (at > length || bs > length - at))) return std::nullopt;
    return at;
  }

  // The child pages an internal directory page names, in sorted-index order.
  static std::vector<Extent> DirectoryChildren(Bytes page, ByteOrder order) {
    std::vector<Extent> out;
    const size_t count = ReadDirectoryCount(page, order);
    const size_t index = kDirectory.Slot * ReadDirectoryIndexSlot(page, order);
    for (size_t i = 0; i < count; ++i) {
      if (!InBounds(page, index + i, 1)) break;
      const size_t slot = kDirectory.Slot * u8(page, index + i);
      if (!InBounds(page, slot, kExtentDescriptor.Bytes)) continue;
      const ExtentDescriptor d = ReadExtentDescriptor(page, slot, order);
      out.push_back({0, d.Address, d.Length});
    }
    return out;
  }

 private:
  // An error line about the directory being walked; file trees say nothing.
  void Tell(const std::string& what) {
    if (owner_ == nullptr) return;
    AddLogLine(engine_.Run.Output, "error",
               fmt::format("{}: {}: directory inode {}: {}", engine_.Volume.Device->DisplayName,
                           engine_.Volume.Partition->Name, owner_->inode, what),
               LogKind::Error);
  }

  // A page from the cache when it holds it, else from the device.
  void Fetch(uint64_t block, uint64_t at, std::vector<uint8_t>& page) {
    if (cache_ != nullptr) {
      if (const auto it = cache_->at.find(block); it != cache_->at.end() && it->second != SIZE_MAX) {
        std::memcpy(page.data(), cache_->bytes.data() + it->second, page.size());
        if (engine_.Run.ReadRanges) engine_.Run.ReadRanges->emplace_back(at, page.size());
        return;
      }
    }
    std::fill(page.begin(), page.end(), 0);
    ReadAggregate(engine_, access_, at, page.data(), static_cast<uint32_t>(page.size()));
  }

  // Most walks meet a handful of pages: a short list serves them without
  // allocating; a set takes over for large trees.
  bool FirstVisit(uint64_t block) {
    if (many_.empty()) {
      if (std::find(few_.begin(), few_.end(), block) != few_.end()) return false;
      if (few_.size() < 32) {
        few_.push_back(block);
        return true;
      }
      many_.insert(few_.begin(), few_.end());
    }
    return many_.insert(block).second;
  }

  JfsEngine& engine_;
  DeviceAccess& access_;
  uint64_t* pages_left_;
  const PageCache* cache_;
  const FileNode* owner_;
  bool too_deep_told_ = false;
  bool loop_told_ = false;
  std::vector<uint64_t> few_;
  std::unordered_set<uint64_t> many_;
};

}  // namespace

bool ReadNodeData(JfsEngine& engine, DeviceAccess& access, uint64_t start, uint8_t* destination, uint64_t length,
                  const FileNode& node, uint64_t* unreadable) {
  if (node.kind != kDirectoryNode && node.kind != kFileNode && node.kind != kSymlinkNode) return true;
  if (length > 0) std::memset(destination, 0, length);
  ReadState s{start, destination, length};
  if (node.form == kInline) {
    if (node.extents.empty()) return true;
    const Extent& e = node.extents.front();
    const uint64_t lost =
        start < e.Length ? ReadSpan(engine, access, e.Address + start, destination, std::min(length, e.Length - start)) : 0;
    if (unreadable != nullptr) *unreadable = lost;
    return true;
  }
  if (node.kind != kDirectoryNode && node.form == kDataExtents) {
    ReadExtents(engine, access, node.extents, s);
    if (unreadable != nullptr) *unreadable = s.unreadable;
    return true;
  }
  if (node.form == kTreePages) {
    PageWalk walk(engine, access);
    if (node.kind == kFileNode) {
      walk.Walk(node.extents, false, [&](Bytes page, uint64_t) {
        ReadExtents(engine, access, PageWalk::FileEntries(page, engine.Volume.Geometry.Order), s);
        return s.remaining > 0;
      });
    } else {
      const uint64_t bs = engine.Volume.Geometry.BlockSize;
      walk.Walk(node.extents, true, [&](Bytes page, uint64_t) {
        s.stream += bs;
        if (s.position < s.stream && s.remaining > 0) {
          const uint64_t n = std::min(s.remaining, s.stream - s.position);
          std::memcpy(s.destination, page.data() + (bs - (s.stream - s.position)), n);
          s.Advance(n);
        }
        return s.remaining > 0;
      });
    }
    if (unreadable != nullptr) *unreadable = s.unreadable;
    return true;
  }
  AddLogLine(engine.Run.Output, "error", "The node data stream error", LogKind::Error);
  return false;
}

std::string ReadSymlinkTarget(JfsEngine& engine, DeviceAccess& access, const FileNode& node) {
  constexpr uint64_t kMaxTarget = 4096;
  // A removed link's size is 0 while a target in the inode is still there,
  // ended by a zero byte.
  const uint64_t size =
      node.size == 0 && node.form == kInline && !node.extents.empty() ? node.extents.front().Length : node.size;
  std::string target(static_cast<size_t>(std::min(size, kMaxTarget)), '\0');
  ReadNodeData(engine, access, 0, reinterpret_cast<uint8_t*>(target.data()), target.size(), node);
  target.resize(std::min(target.size(), target.find('\0')));
  return target;
}

void ReadNodeDataInPieces(JfsEngine& engine, DeviceAccess& access, const FileNode& node, uint64_t start,
                          uint64_t piece, uint64_t count, const std::function<void(Bytes piece)>& take) {
  std::vector<uint8_t> buffer(piece);
  size_t next = 0;
  for (uint64_t k = 0; k < count; ++k) {
    const uint64_t at = start + k * piece;
    if (node.kind == kFileNode && node.form == kDataExtents) {
      std::fill(buffer.begin(), buffer.end(), 0);
      ReadState s{at, buffer.data(), piece};
      next = ReadExtents(engine, access, node.extents, s, next);
    } else {
      ReadNodeData(engine, access, at, buffer.data(), piece, node);
    }
    take(buffer);
  }
}

void ForEachDirectoryLeaf(JfsEngine& engine, DeviceAccess& access, const FileNode& directory,
                          const std::function<bool(Bytes page, uint64_t offset)>& leaf, uint64_t* pages_left,
                          const PageCache* cache) {
  PageWalk walk(engine, access, pages_left, cache, &directory);
  walk.Walk(directory.extents, true, leaf);
}

uint64_t FirstLevelPages(const FileNode& directory) {
  uint64_t pages = 0;
  if (directory.form == kTreePages)
    for (const Extent& e : directory.extents) pages += std::min<uint64_t>(e.Length, UINT64_MAX - pages);
  return pages;
}

PageCache ReadDirectoryPages(JfsEngine& engine, DeviceAccess& access, std::span<FileNode* const> directories,
                             uint64_t max_pages) {
  PageCache cache;
  const uint32_t bs = engine.Volume.Geometry.BlockSize;
  const ByteOrder order = engine.Volume.Geometry.Order;
  // The blocks of the next level, each once, as the walk would meet them.
  std::vector<uint64_t> level;
  auto add = [&](std::span<const Extent> children) {
    for (const Extent& child : children)
      for (uint64_t b = 0; b < child.Length && cache.at.size() < max_pages; ++b) {
        const uint64_t block = child.Address + b;
        if (block < child.Address || !PageWalk::PageOffset(engine, block)) break;
        if (cache.at.emplace(block, SIZE_MAX).second) level.push_back(block);
      }
  };
  for (FileNode* directory : directories)
    if (directory->form == kTreePages) add(directory->extents);
  for (int depth = 0; depth <= kMaxTreeDepth && !level.empty(); ++depth) {
    const size_t base = cache.bytes.size();
    cache.bytes.resize(base + level.size() * bs);
    std::vector<PlannedRead> reads;
    for (size_t i = 0; i < level.size(); ++i)
      reads.push_back({engine.Volume.Partition->Start + *PageWalk::PageOffset(engine, level[i]), bs,
                       cache.bytes.data() + base + i * bs});
    ReadPlanned(access, reads, AggregatePlanSettings(engine), engine.Run.Tally);
    const std::vector<uint64_t> read = std::move(level);
    level.clear();
    for (size_t i = 0; i < read.size(); ++i) {
      if (!reads[i].ok) continue;  // stays unplaced, and is not asked for again
      cache.at[read[i]] = base + i * bs;
      const Bytes page(cache.bytes.data() + base + i * bs, bs);
      if (ReadPageFlag(page, order) == PageFlag::Internal) add(PageWalk::DirectoryChildren(page, order));
    }
  }
  return cache;
}

std::vector<Extent> CollectTreeExtents(JfsEngine& engine, DeviceAccess& access, const FileNode& file,
                                       uint64_t max_blocks) {
  std::vector<Extent> out;
  uint64_t blocks = 0;
  // A tree holds fewer internal pages than leaves, and no more leaves than
  // extents, each at least one block long.
  uint64_t pages_left = max_blocks > UINT64_MAX / 2 - kMaxTreeDepth ? UINT64_MAX : 2 * max_blocks + kMaxTreeDepth;
  PageWalk walk(engine, access, &pages_left);
  walk.Walk(file.extents, false, [&](Bytes page, uint64_t) {
    for (const Extent& e : PageWalk::FileEntries(page, engine.Volume.Geometry.Order)) {
      if (blocks >= max_blocks) return false;
      out.push_back(e);
      blocks += std::min(e.Length, max_blocks - blocks);
    }
    return blocks < max_blocks;
  });
  return out;
}

std::optional<std::vector<uint8_t>> ReadFileRange(JfsEngine& engine, const FileNode& node, uint64_t start,
                                                  uint64_t requested) {
  DeviceAccess access{engine.Volume.Device, engine.Run.Output};
  if (!OpenDevice(access)) {
    AddLogLineColon(engine.Run.Output, "error", engine.Volume.Device->DisplayName, LogKind::Error);
    return std::nullopt;
  }
  std::optional<std::vector<uint8_t>> bytes;
  if (engine.Volume.Partition->FsType == "JFS") {
    bytes.emplace(start < node.size ? std::min(requested, node.size - start) : 0, 0);
    ReadNodeData(engine, access, start, bytes->data(), bytes->size(), node);
  }
  CloseDevice(access);
  return bytes;
}

std::optional<std::vector<uint8_t>> ReadFileHead(JfsEngine& engine, const FileNode& node, uint64_t requested) {
  return ReadFileRange(engine, node, 0, requested);
}

}  // namespace tamsor
