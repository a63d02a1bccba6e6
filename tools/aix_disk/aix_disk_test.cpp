// Reads built disks back with a small reader of its own: the control blocks and
// superblocks where the manifest puts the volumes, the decoys, and the inode-like
// sectors of the free space, condition by condition.
#include "aix_disk.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "aix_vg.h"

namespace {

using Bytes = std::vector<std::uint8_t>;
constexpr std::uint64_t MiB = 1 << 20;

// Fields are read big-endian, most significant byte first: the bytes 00 00 10 00 with a width of 4
// give 4096. Widths go up to 8, and the caller must supply off + width readable bytes.
std::uint64_t be(const std::uint8_t* p, std::size_t off, int width) {
  std::uint64_t v = 0;
  for (int i = 0; i < width; ++i) v = (v << 8) | p[off + i];
  return v;
}

// Compares only the characters of text, not its terminator, so "jfs" also matches where "jfs2"
// stands.
bool has(const std::uint8_t* p, std::size_t off, const char* text) {
  return std::memcmp(p + off, text, std::strlen(text)) == 0;
}

bool valid_superblock(const std::uint8_t* sb) {
  const std::uint64_t bs = be(sb, 64, 4), ps = be(sb, 72, 4);
  // The shift counts are taken as signed so that a value with the top bit set turns negative and
  // is refused before it is used in a shift.
  const auto lbs = static_cast<std::int32_t>(be(sb, 68, 4)), lps = static_cast<std::int32_t>(be(sb, 76, 4));
  if (be(sb, 4, 4) > 10 || ps == 0 || ps % 512) return false;
  // The range test comes first because shifting a 64-bit value by 64 or more is undefined. A block
  // size of 4096 passes only with a shift of 12.
  if (lbs < 0 || lbs > 31 || bs != (std::uint64_t{1} << lbs) || bs == 0) return false;
  if (be(sb, 56, 8) < bs) return false;
  return lps >= 0 && lps <= 31 && ps == (std::uint64_t{1} << lps);
}

// A control block of type jfs2 with a valid superblock 32768 bytes on.
bool is_volume_start(const std::uint8_t* p) {
  // The caller must have the superblock's fields 32768 bytes on in its buffer too. The cheap tests
  // run first, so in a sweep a sector without the control block magic costs one comparison.
  return has(p, 0, "AIX LVCB") && has(p, 10, "jfs2") && has(p, 32768, "J2FS") && valid_superblock(p + 32768);
}

// Every condition of the inode-like test that a sector fails; empty when it passes.
// Conditions of a branch are only looked at when the flag and type select it.
std::vector<std::string> failed_conditions(const std::uint8_t* s) {
  std::vector<std::string> f;
  // Collects names instead of stopping at the first failure, so that a test can demand that a near
  // miss fails one condition and no second one.
  auto check = [&](bool ok, const char* name) { if (!ok) f.push_back(name); };
  const std::uint8_t flag = s[240];
  const bool flag_ok = flag == 0x83 || flag == 0x85 || flag == 0x40;
  check(flag_ok, "root-flag");
  check(be(s, 12, 4) == 16, "fileset");
  check(be(s, 32, 8) != 0, "size");
  check(be(s, 0, 8) != 0, "inode-number");
  const unsigned type = s[62] >> 4;
  check(type == 4 || type == 8, "type");
  // The flag selects the rules below, so an unknown flag ends here and counts as a single failure.
  if (!flag_ok) return f;
  const std::uint64_t size = be(s, 32, 8), blocks = be(s, 40, 8);
  if (type == 4) {
    // 0x40 passes the flag test because files may use it. Returning at once keeps such a directory
    // at one failure, where the block rule below could add another.
    if (flag == 0x40) {
      check(false, "dir-inline");
      return f;
    }
    // A size of zero fails here as well as under "size", so a near miss for "size" cannot be made
    // from a 0x83 directory.
    if (flag == 0x83) check(size == 256, "dir-size");
    check(flag == 0x83 ? blocks == 0 : blocks != 0, "dir-blocks");
    const unsigned n = s[241];
    check(n >= 1 && n <= 8, "dir-count");
    check(s[242] <= 8, "dir-free-count");
    check(s[243] <= 8, "dir-free-head");
    check(s[248] != 0, "dir-index-first");
    bool in_range = true;
    // The count may be out of range here, but a byte is at most 255, so the last index read is 248
    // + 254 = 502, still inside the sector. A count of 0 checks nothing and fails only
    // "dir-count".
    for (unsigned i = 0; i < n; ++i) in_range = in_range && s[248 + i] <= 8;
    check(in_range, "dir-index-range");
  } else if (type == 8) {
    if (flag == 0x40) {
      // 288 bytes itself still passes; 289 is the first size refused.
      check(size <= 288, "inline-size");
      check(blocks == 0, "inline-blocks");
    } else {
      check(s[243] >= 3 && s[243] <= 10, "file-next-index");
      check(blocks != 0, "file-blocks");
    }
  }
  return f;
}

// There is no destructor that closes fd, so moving a Disk into the cache leaves the descriptor
// usable.
struct Disk {
  std::string path;
  aixfix::DiskManifest m;
  int fd = -1;

  Bytes read(std::uint64_t at, std::size_t n) const {
    // The buffer starts zeroed, so a read that runs past the end of the disk yields zeros there.
    // The sweep relies on this for the overlap of its last chunk.
    Bytes b(n, 0);
    const ssize_t got = pread(fd, b.data(), n, static_cast<off_t>(at));
    EXPECT_GE(got, 0);
    return b;
  }
};

struct Case {
  // Serves as cache key, as part of the temporary file's name and as the test's name suffix, so it
  // must be unique and made of letters, digits and underscores.
  const char* name;
  const char* preset;
  unsigned volumes;
  std::uint64_t seed;
};

void PrintTo(const Case& c, std::ostream* os) { *os << c.name; }

const Case kCases[] = {
    {"small", "small", 3, 1},
    {"small_seed9_five", "small", 5, 9},
    {"demo", "demo", 4, 1},
};

// Builds each case's disk once, on first use, and shares it among the tests. The reference stays
// valid when later cases are added, since std::map does not move its elements.
const Disk& disk(const Case& c) {
  static std::map<std::string, Disk> built;
  auto it = built.find(c.name);
  if (it != built.end()) return it->second;
  const char* tmp = std::getenv("TMPDIR");
  Disk d;
  // The process id keeps test processes running side by side from overwriting each other's disks.
  d.path = std::string(tmp && *tmp ? tmp : "/tmp") + "/aix_disk_test_" + std::to_string(getpid()) + "_" + c.name;
  try {
    d.m = aixfix::build(aixfix::preset(c.preset, c.volumes, c.seed), d.path);
    d.fd = open(d.path.c_str(), O_RDONLY | O_CLOEXEC);
  } catch (...) {
    // A failed build leaves no file behind and no cache entry, so the next test of this case
    // builds again.
    unlink(d.path.c_str());
    throw;
  }
  unlink(d.path.c_str());  // stays readable through fd until the process ends
  return built.emplace(c.name, std::move(d)).first->second;
}

class AixDisk : public testing::TestWithParam<Case> {
 protected:
  const Disk& d() { return disk(GetParam()); }
};

TEST_P(AixDisk, VolumesHaveControlBlockAndSuperblockWhereTheManifestSays) {
  const Disk& k = d();
  // Stops the test on a wrong count, while the EXPECT checks below go on to the next volume.
  ASSERT_EQ(k.m.volumes.size(), GetParam().volumes);
  for (const auto& v : k.m.volumes) {
    SCOPED_TRACE(v.label);
    const Bytes b = k.read(v.start, 32768 + 512);
    EXPECT_EQ(v.start % 512, 0u);
    EXPECT_NE(v.start % MiB, 0u);
    EXPECT_TRUE(is_volume_start(b.data()));
    const std::uint8_t* sb = b.data() + 32768;
    // The superblock counts its size in units of the field at 72, not in bytes, hence the product.
    EXPECT_EQ(be(sb, 56, 8) * be(sb, 72, 4), v.length);
    // Reads up to the first zero byte. A name of the full 25 bytes ends at byte 54, ahead of the
    // size field at 56.
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(sb + 30)), v.label);
    EXPECT_EQ(be(sb, 84, 4), v.word84);
    EXPECT_LE(v.start + v.length, k.m.disk_bytes);
    // The root's inode slot lies where the aggregate's own manifest puts it.
    const auto root = v.build.manifest.at(0);
    EXPECT_EQ(be(k.read(v.start + root.slot_offset, 512).data(), 0, 8), root.inode);
  }
}

TEST_P(AixDisk, StraddlingControlBlockIsInTheLastBytesOfAChunk) {
  const Disk& k = d();
  int straddling = 0;
  for (const auto& v : k.m.volumes) {
    // Division gives the chunk number. A control block at MiB - 512 is in chunk 0 and its
    // superblock, at MiB + 32256, in chunk 1.
    const bool crosses = (v.start + 32768) / MiB != v.start / MiB;
    EXPECT_EQ(v.straddles, crosses) << v.label;
    if (!crosses) continue;
    ++straddling;
    // A block in the chunk's last sector starts at 1048064, and its superblock sector ends at
    // 1081344, within the 1085440 bytes that one read covers.
    EXPECT_GE(v.start % MiB, MiB - 36 * 1024) << v.label;
    EXPECT_LE(v.start % MiB + 32768 + 512, MiB + 36 * 1024) << v.label;  // the overlap holds the superblock
  }
  // Also catches a layout in which a second volume happens to cross a chunk boundary.
  EXPECT_EQ(straddling, 1);
}

TEST_P(AixDisk, DecoysLookAlmostLikeVolumes) {
  const Disk& k = d();
  std::set<aixfix::DecoyKind> kinds;
  for (const auto& dc : k.m.decoys) {
    SCOPED_TRACE(dc.reason);
    kinds.insert(dc.kind);
    // For a decoy without a control block, start is the aggregate's byte 0, so the superblock is
    // at the same distance as for the others.
    const Bytes b = k.read(dc.start, 32768 + 512);
    const std::uint8_t* sb = b.data() + 32768;
    EXPECT_FALSE(is_volume_start(b.data()));
    const bool cb = has(b.data(), 0, "AIX LVCB"), jfs2 = has(b.data(), 10, "jfs2");
    const bool magic = has(sb, 0, "J2FS"), valid = magic && valid_superblock(sb);
    switch (dc.kind) {
      case aixfix::DecoyKind::JfsType:
        // The zero at byte 13 is what tells "jfs" from "jfs2", as the text comparison alone
        // accepts both.
        EXPECT_TRUE(cb && has(b.data(), 10, "jfs") && b[13] == 0 && valid);
        break;
      case aixfix::DecoyKind::NoSuperblock:
        EXPECT_TRUE(cb && jfs2 && !magic);
        break;
      case aixfix::DecoyKind::BadSuperblock:
        EXPECT_TRUE(cb && jfs2 && magic && !valid);
        break;
      case aixfix::DecoyKind::NoControlBlock:
        EXPECT_TRUE(!cb && valid);
        break;
    }
  }
  // The checks above run only for decoys that exist, so this makes sure that each of the four
  // kinds was met.
  EXPECT_EQ(kinds.size(), 4u);
}

TEST_P(AixDisk, StraysPassAndNearMissesFailExactlyOneCondition) {
  const Disk& k = d();
  EXPECT_FALSE(k.m.strays.empty());
  for (const auto& s : k.m.strays) {
    const auto failed = failed_conditions(k.read(s.offset, 512).data());
    // The message is evaluated only when the expectation fails, so front() is never called on an
    // empty list.
    EXPECT_TRUE(failed.empty()) << s.offset << " " << aixfix::to_string(s.form) << " fails " << failed.front();
  }
  std::set<std::string> conditions;
  for (const auto& n : k.m.near_misses) {
    const auto failed = failed_conditions(k.read(n.offset, 512).data());
    // Comparing whole lists refuses both a sector that passes and one that fails a second
    // condition.
    EXPECT_EQ(failed, std::vector<std::string>{n.condition}) << n.offset << " " << n.detail;
    conditions.insert(n.condition);
  }
  // Equals the number of names failed_conditions can report; a condition added there needs a near
  // miss and a new count here.
  EXPECT_EQ(conditions.size(), 17u);  // every way of failing
}

// A sector-by-sector sweep of the whole disk in 1 MiB chunks that carry 36 KiB of
// the next chunk: the volume starts found are the manifest's, and the inode-like
// sectors outside every volume and decoy are exactly its strays.
TEST_P(AixDisk, SweepFindsExactlyTheManifestsVolumesAndStrays) {
  const Disk& k = d();
  // Half-open byte ranges: the sector right after a volume or decoy already counts as free space.
  std::vector<std::pair<std::uint64_t, std::uint64_t>> taken;
  for (const auto& v : k.m.volumes) taken.push_back({v.start, v.start + v.length});
  for (const auto& dc : k.m.decoys) taken.push_back({dc.start, dc.start + dc.length});
  auto inside = [&](std::uint64_t at) {
    for (const auto& [a, b] : taken)
      if (at >= a && at < b) return true;
    return false;
  };
  std::vector<std::uint64_t> starts, strays, expect_starts, expect_strays;
  for (std::uint64_t c = 0; c * MiB < k.m.disk_bytes; ++c) {
    // The overlap lets the chunk's last sector be tested as a control block, which needs the bytes
    // 32768 further on.
    const Bytes b = k.read(c * MiB, MiB + 36 * 1024);
    for (std::uint64_t o = 0; o < MiB && c * MiB + o < k.m.disk_bytes; o += 512) {
      const std::uint8_t* s = b.data() + o;
      // Starts are not filtered by the taken ranges, so a decoy has to fail the volume test by
      // itself.
      if (is_volume_start(s)) starts.push_back(c * MiB + o);
      else if (s[240] && failed_conditions(s).empty() && !inside(c * MiB + o)) strays.push_back(c * MiB + o);
    }
  }
  for (const auto& v : k.m.volumes) expect_starts.push_back(v.start);
  for (const auto& s : k.m.strays) expect_strays.push_back(s.offset);
  // Order counts in this comparison: the sweep goes upwards, so the manifest must list its volumes
  // and strays by rising offset.
  EXPECT_EQ(starts, expect_starts);
  EXPECT_EQ(strays, expect_strays);
  // Near misses must lie in free space; inside a taken range the sweep would skip them whatever
  // their contents.
  for (const auto& n : k.m.near_misses) EXPECT_FALSE(inside(n.offset)) << n.offset;
}

TEST_P(AixDisk, FirstSectorIsNoPartitionTable) {
  const Bytes b = d().read(0, 1024);
  EXPECT_FALSE(b[510] == 0x55 && b[511] == 0xAA);
  EXPECT_FALSE(has(b.data(), 0, "ER"));
  EXPECT_FALSE(has(b.data(), 512, "LABELONE"));
}

INSTANTIATE_TEST_SUITE_P(Presets, AixDisk, testing::ValuesIn(kCases),
                         [](const testing::TestParamInfo<Case>& i) { return std::string(i.param.name); });

TEST(AixDiskBuild, DiskTooSmallForItsVolumesIsRefused) {
  aixfix::DiskParams p = aixfix::preset_small(3, 1);
  // Replaces the preset's automatic size, which would otherwise grow to fit the volumes.
  p.size_bytes = 8 * MiB;
  EXPECT_THROW(aixfix::build(p, "/dev/null"), std::invalid_argument);
}

// Group plans that the standard format or the striping cannot hold are
// refused before a byte is written, each for its own reason.
TEST(AixDiskBuild, GroupPlansTheMapCannotHoldAreRefused) {
  const struct {
    const char* what;
    // A part of the expected message, so that a plan refused for some other reason does not pass.
    const char* reason;
    // Lambdas without captures convert to this plain function pointer. Each spoils the plan in one
    // respect: a factor of 16, for example, allows 32 / 16 = 2 PVs and the group has three.
    void (*change)(aixfix::VgGroupParams&);
  } cases[] = {
      {"two copies of three columns on three disks", "each column of each on a PV of its own",
       [](aixfix::VgGroupParams& p) { p.lvs[0].copies = 2; }},
      {"a width of 1", "stripes over 2 PVs or more", [](aixfix::VgGroupParams& p) { p.lvs[0].stripe_width = 1; }},
      {"stripes of 2^11 bytes", "of 2^12 to 2^30 bytes", [](aixfix::VgGroupParams& p) { p.lvs[0].stripe_log2 = 11; }},
      {"stripes of 2^31 bytes", "of 2^12 to 2^30 bytes", [](aixfix::VgGroupParams& p) { p.lvs[0].stripe_log2 = 31; }},
      {"columns of 256 KiB in stripes of 1 MiB", "a column that ends inside a stripe unit",
       [](aixfix::VgGroupParams& p) { p.lvs[0].stripe_log2 = 20; }},
      {"a factor of 0", "a factor of 1 to 16", [](aixfix::VgGroupParams& p) { p.factor = 0; }},
      {"a factor of 17", "a factor of 1 to 16", [](aixfix::VgGroupParams& p) { p.factor = 17; }},
      {"three disks with a factor of 16", "2 to 32 / factor PVs", [](aixfix::VgGroupParams& p) { p.factor = 16; }},
      {"room for two disks of three", "in room for as many", [](aixfix::VgGroupParams& p) { p.vgda_pvs = 2; }},
      {"1100 PPs on a disk with a factor of 1", "more than 1016 * factor PPs on a PV",
       [](aixfix::VgGroupParams& p) {
         p.pp_log2 = 12;
         // Keeps only the striped volume, so that the refusal can come from no other one.
         p.lvs = {p.lvs[0]};
         // Spread over two columns, 2200 LPs put 1100 PPs on each disk, above the 1016 that a
         // factor of 1 allows.
         p.lvs[0].lps = 2200;
         p.lvs[0].stripe_width = 2;
       }},
  };
  for (const auto& c : cases) {
    // Each case starts from a fresh preset, so the changes do not add up.
    aixfix::VgGroupParams p = aixfix::preset_vg_striped(1, 3);
    // The changes address the volume by index, so they mean what they say only while the striped
    // one comes first.
    ASSERT_EQ(p.lvs[0].name, "stripelv");
    c.change(p);
    try {
      aixfix::build_vg_group(p, {"/dev/null", "/dev/null", "/dev/null"});
      // Reached only when nothing was thrown. EXPECT_THROW would check the type alone, and the
      // message matters here too.
      ADD_FAILURE() << c.what << ": built";
    } catch (const std::invalid_argument& e) {
      EXPECT_NE(std::string(e.what()).find(c.reason), std::string::npos) << c.what << ": " << e.what();
    }
  }
}

}  // namespace
