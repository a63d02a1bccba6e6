// Directories: entries in the inode root or in a tree of directory pages.
//
// Entries take 32-byte slots: the entry itself (inode number, next, name length and
// the first 22 name bytes) and continuation slots of 30 name bytes each. A sorted
// index of one-byte slot numbers gives the entries in name order, while the slots
// themselves are filled in a seeded random order, as after years of inserts and
// deletes. A directory's pages start at its first block: the internal pages in
// depth-first order, then the leaf pages in a shuffled order. Removed entries
// are written in their places and then freed, as removing them would.
#include <algorithm>
#include <cstring>
#include <stdexcept>

#include "be_put.h"
#include "builder_internal.h"

namespace jfs2fix {
namespace {

constexpr std::uint32_t kRootSlots = 8;
constexpr std::uint8_t kNoSlot = 0xFF;
constexpr std::uint32_t kNone = UINT32_MAX;

std::uint32_t index_slots(std::uint32_t entries) { return (entries + 31) / 32; }

// Largest count c of one-slot entries with c + index_slots(c) <= usable.
std::uint32_t max_single_slot_entries(std::uint32_t usable) {
  std::uint32_t c = usable;
  while (c > 0 && c + index_slots(c) > usable) --c;
  return c;
}

class Rng {
 public:
  explicit Rng(std::uint64_t seed) : s_(seed) {}
  std::uint64_t next() { return mix64(s_++); }
  template <class T>
  void shuffle(std::vector<T>& v) {
    for (std::size_t i = v.size(); i > 1; --i) std::swap(v[i - 1], v[next() % i]);
  }

 private:
  std::uint64_t s_;
};

std::vector<std::uint8_t> slot_list(std::uint32_t first, std::uint32_t last, bool shuffle,
                                    std::uint64_t seed) {
  std::vector<std::uint8_t> v;
  for (std::uint32_t s = first; s <= last; ++s) v.push_back(static_cast<std::uint8_t>(s));
  if (shuffle) Rng(seed).shuffle(v);
  return v;
}

// Writes one entry with its continuation slots taken from `avail` (from `next`
// on) into `area`; returns the entry's slot.
std::uint8_t put_entry(std::uint8_t* area, const std::vector<std::uint8_t>& avail,
                       std::size_t& next, const DirEnt& e, bool loop) {
  const std::string& name = *e.name;
  const std::uint32_t nslots = name_slots(name.size());
  const std::uint8_t head = avail[next++];
  std::vector<std::uint8_t> cont;
  for (std::uint32_t i = 1; i < nslots; ++i) cont.push_back(avail[next++]);
  std::uint8_t* s = area + 32 * head;
  put_be64(s, 0, e.ino);
  s[8] = cont.empty() ? kNoSlot : cont[0];
  s[9] = static_cast<std::uint8_t>(name.size());
  std::memcpy(s + 10, name.data(), std::min<std::size_t>(22, name.size()));
  std::size_t at = 22;
  for (std::size_t i = 0; i < cont.size(); ++i) {
    std::uint8_t* c = area + 32 * cont[i];
    const std::size_t piece = std::min<std::size_t>(30, name.size() - at);
    c[0] = i + 1 < cont.size() ? cont[i + 1] : (loop ? cont[0] : kNoSlot);
    c[1] = static_cast<std::uint8_t>(piece);
    std::memcpy(c + 2, name.data() + at, piece);
    at += piece;
  }
  return head;
}

// Router slot of an internal page or the root: the child's extent descriptor and
// the first name below it, cut to 22 bytes.
void put_router(std::uint8_t* slot, std::uint64_t address, const std::string& key) {
  put_extent_desc(slot, 0, 1, address);
  const std::size_t len = std::min<std::size_t>(22, key.size());
  slot[8] = kNoSlot;
  slot[9] = static_cast<std::uint8_t>(len);
  std::memcpy(slot + 10, key.data(), len);
}

// Chains the unused slots into the free list; returns (count, head). An empty
// list has head 0 (slot 0 is the header); the chain inside the slots ends at 0xFF.
std::pair<std::uint8_t, std::uint8_t> chain_free(std::uint8_t* area,
                                                 const std::vector<std::uint8_t>& avail,
                                                 std::size_t from) {
  for (std::size_t i = from; i < avail.size(); ++i) {
    std::uint8_t* s = area + 32 * avail[i];
    s[0] = i + 1 < avail.size() ? avail[i + 1] : kNoSlot;
    s[1] = 1;
  }
  return {static_cast<std::uint8_t>(avail.size() - from),
          from < avail.size() ? avail[from] : std::uint8_t{0}};
}

const std::string& router_key(const DirEnt* ents, std::uint32_t n, const DirPage& p) {
  static const std::string empty;
  return p.min_entry < n ? *ents[p.min_entry].name : empty;
}

// A removed entry as it was written: when it was removed, and its slots, the
// head first, at avail[at] on.
struct Removal {
  std::uint32_t order = 0;
  std::size_t at = 0;
  std::uint32_t slots = 0;
};

// Removes entries the way the file system does, in the order they were
// removed: each leaves the sorted index (the bytes after it move down, the old
// last byte stays), and its slots, the head first and then its continuation
// slots in name order, go onto the front of the free list. Only the first two
// bytes of each slot are written, the next free slot and a count of 1; the
// last slot names the old head. The name, its length and the inode number's
// bytes past the first two are left as they were.
void free_removed(std::uint8_t* area, std::uint8_t* index, const std::vector<std::uint8_t>& avail,
                  std::vector<Removal> removed) {
  std::sort(removed.begin(), removed.end(), [](const Removal& a, const Removal& b) { return a.order < b.order; });
  for (const Removal& r : removed) {
    const std::uint8_t head = avail[r.at];
    std::uint8_t* const end = index + area[17];
    std::uint8_t* const pos = std::find(index, end, head);
    if (pos == end) throw std::logic_error("a removed entry is not in the sorted index");
    std::copy(pos + 1, end, pos);
    --area[17];
    for (std::uint32_t k = 0; k < r.slots; ++k) {
      std::uint8_t* s = area + 32 * avail[r.at + k];
      s[0] = k + 1 < r.slots ? avail[r.at + k + 1] : area[19];
      s[1] = 1;
    }
    area[19] = head;
    area[18] = static_cast<std::uint8_t>(area[18] + r.slots);
  }
}

bool loops(const DirSpec& spec, const DirEnt& e) {
  return !spec.damage.loop_continuation.empty() && *e.name == spec.damage.loop_continuation;
}

// Writes entries [first, first + count) from avail and their slot numbers into
// index; the removed ones are added to `removed`.
void put_entries(std::uint8_t* area, std::uint8_t* index, const std::vector<std::uint8_t>& avail, std::size_t& next,
                 const DirSpec& settings, const DirEnt* ents, std::uint32_t first, std::uint32_t count,
                 std::vector<Removal>& removed) {
  for (std::uint32_t i = first; i < first + count; ++i) {
    if (ents[i].removed) removed.push_back({ents[i].removed, next, name_slots(ents[i].name->size())});
    index[i - first] = put_entry(area, avail, next, ents[i], loops(settings, ents[i]));
  }
}

}  // namespace

std::uint32_t name_slots(std::size_t len) {
  return 1 + (len > 22 ? static_cast<std::uint32_t>((len - 22 + 29) / 30) : 0);
}

DirLayout plan_dir(const VolumeParams& vp, const DirSpec& spec, const DirEnt* ents,
                   std::uint32_t n, std::uint64_t seed) {
  DirLayout lay;
  std::uint32_t total_slots = 0;
  for (std::uint32_t i = 0; i < n; ++i) total_slots += name_slots(ents[i].name->size());
  const DirDamage& dmg = spec.damage;
  const bool page_damage = dmg.page_flag || dmg.page_count || dmg.page_cycle != PageCycle::None;
  const bool fits = total_slots <= kRootSlots;
  if (spec.form == DirForm::Inline) {
    if (!fits) throw std::invalid_argument("directory entries do not fit in the inode");
    return lay;
  }
  if (spec.form == DirForm::Auto && fits && !page_damage && spec.min_internal_levels == 0) return lay;
  lay.inline_root = false;

  const std::uint32_t slots = vp.block_size / 32;
  const std::uint32_t usable = slots - 1;

  // Leaf pages, filled in name order.
  std::vector<DirPage> tmp;
  {
    DirPage cur;
    std::uint32_t used = 0;
    for (std::uint32_t i = 0; i < n; ++i) {
      const std::uint32_t s = name_slots(ents[i].name->size());
      const bool full = cur.count > 0 &&
                        (used + s + index_slots(cur.count + 1) > usable ||
                         (spec.max_leaf_entries && cur.count >= spec.max_leaf_entries));
      if (full) {
        tmp.push_back(cur);
        cur = DirPage{};
        cur.first = i;
        used = 0;
      }
      if (s + 1 > usable) throw std::invalid_argument("name too long for a directory page");
      if (cur.count == 0) cur.first = i;
      ++cur.count;
      used += s;
    }
    tmp.push_back(cur);  // an empty paged directory keeps one empty leaf
  }
  for (DirPage& p : tmp) {
    p.min_entry = p.first;
    // The file system frees a page that loses its last entry and takes it out
    // of the tree; such a page is not written here.
    const bool all_removed = std::all_of(ents + p.first, ents + p.first + p.count,
                                         [](const DirEnt& e) { return e.removed != 0; });
    if (p.count > 0 && all_removed)
      throw std::invalid_argument("removing every entry of a directory page would free the page");
  }

  std::uint32_t fanout = max_single_slot_entries(usable);
  if (spec.max_fanout) fanout = std::min(fanout, spec.max_fanout);
  if (dmg.page_cycle != PageCycle::None) --fanout;
  if (fanout < 2) throw std::invalid_argument("directory page fan-out below 2");
  std::uint32_t min_levels = spec.min_internal_levels;
  if (dmg.page_cycle == PageCycle::Self) min_levels = std::max(min_levels, 1u);
  if (dmg.page_cycle == PageCycle::Parent) min_levels = std::max(min_levels, 2u);

  std::vector<std::uint32_t> level;
  for (std::uint32_t i = 0; i < tmp.size(); ++i) level.push_back(i);
  for (std::uint32_t lv = 0; level.size() > kRootSlots || lv < min_levels; ++lv) {
    const std::uint32_t groups = static_cast<std::uint32_t>((level.size() + fanout - 1) / fanout);
    std::vector<std::uint32_t> up;
    std::size_t at = 0;
    for (std::uint32_t g = 0; g < groups; ++g) {
      const std::size_t take = (level.size() - at) / (groups - g);
      DirPage p;
      p.leaf = false;
      p.children.assign(level.begin() + static_cast<std::ptrdiff_t>(at),
                        level.begin() + static_cast<std::ptrdiff_t>(at + take));
      p.min_entry = tmp[p.children.front()].min_entry;
      at += take;
      up.push_back(static_cast<std::uint32_t>(tmp.size()));
      tmp.push_back(std::move(p));
    }
    level = std::move(up);
  }

  // Renumber in depth-first order.
  std::vector<std::uint32_t> order;
  std::vector<std::uint32_t> stack(level.rbegin(), level.rend());
  while (!stack.empty()) {
    const std::uint32_t t = stack.back();
    stack.pop_back();
    order.push_back(t);
    for (auto it = tmp[t].children.rbegin(); it != tmp[t].children.rend(); ++it) stack.push_back(*it);
  }
  std::vector<std::uint32_t> new_index(tmp.size());
  for (std::uint32_t i = 0; i < order.size(); ++i) new_index[order[i]] = i;
  for (std::uint32_t i = 0; i < order.size(); ++i) {
    DirPage p = tmp[order[i]];
    for (std::uint32_t& c : p.children) c = new_index[c];
    lay.pages.push_back(std::move(p));
  }
  for (std::uint32_t t : level) lay.root.push_back(new_index[t]);
  for (std::uint32_t i = 0; i < lay.pages.size(); ++i)
    for (std::uint32_t c : lay.pages[i].children) lay.pages[c].parent = i;

  // Placement: internal pages first, then the leaves in shuffled order.
  std::uint64_t rel = 0;
  for (std::uint32_t i = 0; i < lay.pages.size(); ++i) {
    if (lay.pages[i].leaf) lay.leaf_order.push_back(i);
    else lay.pages[i].rel = rel++;
  }
  std::vector<std::uint64_t> spots;
  for (std::size_t i = 0; i < lay.leaf_order.size(); ++i) spots.push_back(rel + i);
  if (spec.shuffle) Rng(seed ^ 0x9E3779B97F4A7C15ull).shuffle(spots);
  for (std::size_t i = 0; i < lay.leaf_order.size(); ++i) lay.pages[lay.leaf_order[i]].rel = spots[i];
  lay.blocks = lay.pages.size();

  if (dmg.page_cycle == PageCycle::Self) {
    lay.cycle_page = 0;
    lay.cycle_target = 0;
  } else if (dmg.page_cycle == PageCycle::Parent) {
    lay.cycle_page = 1;  // first child of page 0, itself internal
    lay.cycle_target = 0;
  }
  return lay;
}

void write_dir_root(std::uint8_t* inode, const DirLayout& lay, const DirSpec& spec,
                    const DirEnt* ents, std::uint32_t n, std::uint64_t base,
                    std::uint32_t parent_ino, std::uint64_t seed) {
  std::uint8_t* area = inode + 224;  // slot 0 is the header
  std::vector<std::uint8_t> avail = slot_list(1, kRootSlots, spec.shuffle, seed);
  std::size_t next = 0;
  std::uint32_t count = 0;
  std::vector<Removal> removed;
  if (lay.inline_root) {
    area[16] = 0x83;
    put_entries(area, area + 24, avail, next, spec, ents, 0, n, removed);
    count = n;
  } else {
    area[16] = 0x85;
    for (std::uint32_t c : lay.root) {
      const std::uint8_t s = avail[next++];
      put_router(area + 32 * s, base + lay.pages[c].rel, router_key(ents, n, lay.pages[c]));
      area[24 + count++] = s;
    }
  }
  const auto [free_count, free_head] = chain_free(area, avail, next);
  area[17] = static_cast<std::uint8_t>(count);
  area[18] = free_count;
  area[19] = free_head;
  free_removed(area, area + 24, avail, std::move(removed));
  put_be32(area, 20, parent_ino);  // inode 244
  if (spec.damage.root_count) area[17] = *spec.damage.root_count;
}

void write_dir_page(std::uint8_t* page, std::uint32_t block_size, const DirLayout& lay,
                    std::uint32_t k, const DirSpec& spec, const DirEnt* ents, std::uint32_t n,
                    std::uint64_t base, std::uint64_t seed) {
  const DirPage& p = lay.pages[k];
  const std::uint32_t slots = block_size / 32;
  std::uint32_t items = p.leaf ? p.count : static_cast<std::uint32_t>(p.children.size());
  if (k == lay.cycle_page) ++items;
  const std::uint32_t idx_slots = std::max<std::uint32_t>(1, index_slots(items));
  const std::uint32_t idx_start = slots - idx_slots;
  std::vector<std::uint8_t> avail =
      slot_list(1, idx_start - 1, spec.shuffle, mix64(seed + 0x1000 + k));
  std::size_t next = 0;
  std::uint32_t count = 0;
  std::uint8_t* index = page + 32 * idx_start;
  std::vector<Removal> removed;

  if (p.leaf) {
    page[16] = 2;
    put_entries(page, index, avail, next, spec, ents, p.first, p.count, removed);
    count = p.count;
    // Siblings in name order.
    const auto at = std::find(lay.leaf_order.begin(), lay.leaf_order.end(), k);
    if (at + 1 != lay.leaf_order.end()) put_be64(page, 0, base + lay.pages[*(at + 1)].rel);
    if (at != lay.leaf_order.begin()) put_be64(page, 8, base + lay.pages[*(at - 1)].rel);
  } else {
    page[16] = 4;
    for (std::uint32_t c : p.children) {
      const std::uint8_t s = avail[next++];
      put_router(page + 32 * s, base + lay.pages[c].rel, router_key(ents, n, lay.pages[c]));
      index[count++] = s;
    }
    if (k == lay.cycle_page) {
      const std::uint8_t s = avail[next++];
      put_router(page + 32 * s, base + lay.pages[lay.cycle_target].rel, router_key(ents, n, p));
      index[count++] = s;
    }
  }
  const auto [free_count, free_head] = chain_free(page, avail, next);
  page[17] = static_cast<std::uint8_t>(count);
  page[18] = free_count;
  page[19] = free_head;
  free_removed(page, index, avail, std::move(removed));
  page[20] = static_cast<std::uint8_t>(std::min<std::uint32_t>(slots, 255));
  page[21] = static_cast<std::uint8_t>(idx_start);
  put_extent_desc(page, 24, 1, base + p.rel);
  if (spec.damage.page_flag && spec.damage.page_flag->page == k) page[16] = spec.damage.page_flag->value;
  if (spec.damage.page_count && spec.damage.page_count->page == k) page[17] = spec.damage.page_count->value;
}

}  // namespace jfs2fix
