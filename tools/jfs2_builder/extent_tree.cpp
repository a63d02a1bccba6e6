// Regular files: data extents, the extent list in the inode, and extent tree pages.
//
// A file's blocks start at its first block: the tree pages in depth-first order,
// then the data extents in file order, each followed by the requested gap.
#include <algorithm>
#include <cstring>
#include <stdexcept>

#include "be_put.h"
#include "builder_internal.h"

namespace jfs2fix {
namespace {

constexpr std::uint32_t kRootEntries = 16;      // entries 2..17 of the inode root
constexpr std::uint32_t kAutoRootEntries = 8;   // what an allocator keeps in the root
// Inline data fills inode bytes 256..511, the room that the 16 extent entries take in the other
// forms, so a file has one or the other.
constexpr std::uint32_t kInlineMax = 256;

// Half-open, in file blocks: {0, 3} covers blocks 0, 1 and 2.
struct BlockRange {
  std::uint64_t begin, end;
};

// Returns the parts of the file that the holes leave over, in ascending order. With 4096-byte
// blocks, a size of 10000 and a hole at 4096 of length 4096, the file has 3 blocks, the hole is
// {1, 2} and the result is {0, 1}, {2, 3}.
std::vector<BlockRange> data_ranges(const FileSpec& spec, std::uint64_t size, std::uint32_t bs) {
  const std::uint64_t nb = (size + bs - 1) / bs;
  std::vector<BlockRange> holes;
  for (const ByteRange& h : spec.holes) {
    if (h.length == 0) continue;
    if (h.offset % bs != 0) throw std::invalid_argument("hole offset not block-aligned");
    const std::uint64_t end = h.offset + h.length;
    // An unaligned end is accepted where it reaches the file's end, since nothing of the last
    // block is then left to store.
    if (end % bs != 0 && end < size) throw std::invalid_argument("hole end not block-aligned");
    holes.push_back({h.offset / bs, std::min(nb, (end + bs - 1) / bs)});
  }
  std::sort(holes.begin(), holes.end(), [](auto a, auto b) { return a.begin < b.begin; });
  std::vector<BlockRange> out;
  std::uint64_t at = 0;
  for (const BlockRange& h : holes) {
    if (h.begin > at) out.push_back({at, std::min(h.begin, nb)});
    // Overlapping holes are allowed: after {0, 4}, a nested {1, 2} must not move the position
    // back.
    at = std::max(at, h.end);
  }
  if (at < nb) out.push_back({at, nb});
  return out;
}

std::uint32_t ceil_div(std::uint64_t a, std::uint64_t b) {
  return static_cast<std::uint32_t>((a + b - 1) / b);
}

}  // namespace

// Depends on nothing but its arguments. plan_node calls it to size the node and NodeWriter::inode
// calls it again to write it, and the block addresses hold only if both get the same layout.
FileLayout plan_file(const VolumeParams& vp, const FileSpec& spec, std::uint64_t size) {
  const std::uint32_t bs = vp.block_size;
  FileLayout lay;
  const bool can_inline = size <= kInlineMax && spec.holes.empty();
  FileForm form = spec.form;
  if (form == FileForm::Inline) {
    if (!can_inline) throw std::invalid_argument("inline file larger than 256 bytes or with holes");
  }

  std::uint32_t max_len = spec.max_extent_blocks ? spec.max_extent_blocks : kMaxExtentLength;
  max_len = std::min(max_len, kMaxExtentLength);
  for (const BlockRange& r : data_ranges(spec, size, bs)) {
    for (std::uint64_t b = r.begin; b < r.end;) {
      const auto len = static_cast<std::uint32_t>(std::min<std::uint64_t>(max_len, r.end - b));
      lay.extents.push_back({b, len, 0});
      b += len;
    }
  }
  const std::uint32_t n = static_cast<std::uint32_t>(lay.extents.size());
  // The first 32 bytes of a page, the size of two entries, are its header, so a 4096-byte page
  // holds 254 entries. With a page cycle an internal page takes one fewer, as write_file_page adds
  // the entry naming the page itself.
  const std::uint32_t page_cap = bs / 16 - 2;
  const std::uint32_t leaf_cap =
      spec.max_leaf_entries ? std::min(spec.max_leaf_entries, page_cap) : page_cap;
  std::uint32_t int_cap = page_cap - (spec.damage.page_cycle ? 1 : 0);

  // With 4096-byte blocks, no leaf limit and no page cycle, up to 8 extents stay in the inode, 9
  // to 2032 (8 * 254) give one level of leaves and more give two. An empty file has nothing to
  // inline and gets an empty extent list.
  if (form == FileForm::Auto) {
    if (size > 0 && can_inline && vp.inline_small_files) form = FileForm::Inline;
    else if (n <= kAutoRootEntries && !spec.damage.page_cycle) form = FileForm::ExtentList;
    else if (ceil_div(n, leaf_cap) <= kAutoRootEntries && !spec.damage.page_cycle) form = FileForm::Tree1;
    else form = FileForm::Tree2;
  }
  if (spec.damage.page_cycle && form != FileForm::Tree2)
    throw std::invalid_argument("a page cycle needs a two-level file tree");

  switch (form) {
    case FileForm::Inline:
      lay.root_flag = 0x40;
      lay.form = 1;
      // The extents planned above are dropped and nblocks and span stay 0, so an inline file takes
      // no blocks after its inode extent.
      lay.extents.clear();
      return lay;
    case FileForm::ExtentList:
      if (n > kRootEntries) throw std::invalid_argument("more than 16 extents in the inode");
      lay.root_flag = 0x83;
      lay.form = 2;
      for (std::uint32_t i = 0; i < n; ++i) lay.root.push_back(i);
      break;
    case FileForm::Tree1:
    case FileForm::Tree2: {
      lay.root_flag = 0x85;
      lay.form = 3;
      const std::uint32_t leaves = ceil_div(n, leaf_cap);
      const bool two = form == FileForm::Tree2;
      const std::uint32_t tops = two ? std::max<std::uint32_t>(ceil_div(leaves, int_cap), leaves ? 1 : 0) : leaves;
      if (tops > kRootEntries) throw std::invalid_argument("file tree too wide for the inode root");
      // Spread leaves evenly over the internal pages, extents over the leaves.
      std::uint32_t next_leaf = 0;
      for (std::uint32_t t = 0; t < tops; ++t) {
        std::uint32_t top_index = static_cast<std::uint32_t>(lay.pages.size());
        lay.root.push_back(top_index);
        if (two) lay.pages.push_back(TreePage{false, {}, 0});
        // Dividing the leaves left by the pages left keeps the shares even: 5 leaves over 2 pages
        // give 2, then 3.
        const std::uint32_t leaf_count = two ? (leaves - next_leaf) / (tops - t) : 1;
        for (std::uint32_t l = 0; l < leaf_count; ++l, ++next_leaf) {
          TreePage leaf{true, {}, 0};
          // Leaves are filled to leaf_cap and the last takes the rest: 600 extents at 254 give
          // 254, 254 and 92.
          const std::uint32_t first = next_leaf * leaf_cap;
          for (std::uint32_t e = first; e < std::min(n, first + leaf_cap); ++e) leaf.items.push_back(e);
          leaf.first_file_block = lay.extents[first].file_block;
          if (two) lay.pages[top_index].items.push_back(static_cast<std::uint32_t>(lay.pages.size()));
          lay.pages.push_back(std::move(leaf));
        }
        if (two) lay.pages[top_index].first_file_block = lay.pages[top_index + 1].first_file_block;
      }
      if (spec.damage.page_cycle) lay.cycle_page = 0;
      break;
    }
    case FileForm::Auto:
      break;
  }

  // Page k has to lie at block k, because the root and the internal pages name a child by its
  // index. Data follows the pages. One page, extents of 2 and 3 blocks and a gap of 4 put the
  // extents at 1 and 7, with span 10 and nblocks 6: the gap counts for the span but not as
  // allocated.
  std::uint64_t rel = lay.pages.size();
  lay.nblocks = lay.pages.size();
  for (std::uint32_t i = 0; i < n; ++i) {
    lay.extents[i].rel = rel;
    rel += lay.extents[i].length;
    lay.nblocks += lay.extents[i].length;
    if (i + 1 < n) rel += spec.extent_gap_blocks;
  }
  lay.span = rel;
  return lay;
}

void write_file_root(std::uint8_t* inode, const FileLayout& lay, std::uint64_t base,
                     const std::uint8_t* inline_bytes, std::size_t inline_len) {
  inode[240] = lay.root_flag;
  if (lay.root_flag == 0x40) {
    std::memcpy(inode + 256, inline_bytes, std::min<std::size_t>(inline_len, kInlineMax));
    return;
  }
  const auto count = static_cast<std::uint16_t>(lay.root.size());
  put_be16(inode, 242, static_cast<std::uint16_t>(2 + count));  // next index
  put_be16(inode, 244, 2 + kRootEntries);                        // maximum index
  for (std::uint32_t i = 0; i < count; ++i) {
    const std::size_t at = 224 + 16 * (2 + i);
    if (lay.root_flag == 0x83) {
      const DataExtent& e = lay.extents[lay.root[i]];
      put_extent_entry(inode, at, e.file_block, e.length, base + e.rel);
    } else {
      const std::uint32_t k = lay.root[i];
      put_extent_entry(inode, at, lay.pages[k].first_file_block, 1, base + k);
    }
  }
}

void write_file_page(std::uint8_t* page, std::uint32_t block_size, const FileLayout& lay,
                     std::uint32_t k, std::uint64_t base, const FileDamage& damage) {
  const TreePage& p = lay.pages[k];
  // Sibling links: the next and previous page of the same level.
  for (std::uint32_t j = k + 1; j < lay.pages.size(); ++j)
    if (lay.pages[j].leaf == p.leaf) { put_be64(page, 0, base + j); break; }
  for (std::uint32_t j = k; j-- > 0;)
    if (lay.pages[j].leaf == p.leaf) { put_be64(page, 8, base + j); break; }
  page[16] = p.leaf ? 2 : 4;
  std::uint32_t count = static_cast<std::uint32_t>(p.items.size());
  for (std::uint32_t i = 0; i < count; ++i) {
    if (p.leaf) {
      const DataExtent& e = lay.extents[p.items[i]];
      put_extent_entry(page, 32 + 16 * i, e.file_block, e.length, base + e.rel);
    } else {
      const std::uint32_t c = p.items[i];
      put_extent_entry(page, 32 + 16 * i, lay.pages[c].first_file_block, 1, base + c);
    }
  }
  if (k == lay.cycle_page) {
    // Names itself, past every real entry.
    const std::uint64_t past = lay.extents.empty() ? 0 : lay.extents.back().file_block + lay.extents.back().length;
    // The key is the file block after the last data block, so the entries stay in ascending order.
    put_extent_entry(page, 32 + 16 * count, past, 1, base + k);
    ++count;
  }
  put_be16(page, 18, static_cast<std::uint16_t>(2 + count));   // next index
  put_be16(page, 20, static_cast<std::uint16_t>(block_size / 16));  // maximum index
  put_extent_desc(page, 24, 1, base + k);                     // the page itself
  if (damage.page_flag && damage.page_flag->page == k) page[16] = damage.page_flag->value;
}

}  // namespace jfs2fix
