// Virtual RAIDs and logic volumes: layouts, builds, definitions, and reads
// through arrays whose members were cut from a source image.
#include <gtest/gtest.h>

#include <fmt/format.h>
#include <sys/stat.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <random>
#include <set>
#include <tuple>

#include "raid_members.h"
#include "open/image_files.h"
#include "open/logic_volumes.h"
#include "open/virtual_raids.h"
#include "storage/raid6_syndrome.h"
#include "support/fixtures.h"

namespace tamsor {
namespace {

using test::RandomBytes;

using Rows = std::vector<std::vector<std::string>>;

RaidForm Form(int members, int level, int rotation, const std::string& delay = "16") {
  RaidForm f;
  for (int i = 0; i < members; ++i) f.members.push_back({"m" + std::to_string(i), "", "", 0, false});
  f.level = level;
  f.rotation = rotation;
  f.delayText = delay;
  RegenerateRaidLayout(f);
  return f;
}

TEST(RaidLayout, GeneratorsFollowTheirTables) {
  EXPECT_EQ(Form(3, 2, 0).grid.rows, (Rows{{"0", "1", "P"}, {"3", "P", "2"}, {"P", "4", "5"}}));
  EXPECT_EQ(Form(3, 2, 1).grid.rows, (Rows{{"0", "1", "P"}, {"2", "P", "3"}, {"P", "4", "5"}}));
  EXPECT_EQ(Form(3, 2, 2).grid.rows, (Rows{{"P", "0", "1"}, {"3", "P", "2"}, {"4", "5", "P"}}));
  EXPECT_EQ(Form(3, 2, 3).grid.rows, (Rows{{"P", "0", "1"}, {"2", "P", "3"}, {"4", "5", "P"}}));
  EXPECT_EQ(Form(3, 1, 0).grid.rows, (Rows{{"0", "1", "P"}, {"2", "3", "P"}, {"4", "5", "P"}}));
  EXPECT_EQ(Form(4, 3, 0).grid.rows,
            (Rows{{"0", "1", "P", "Q"}, {"3", "P", "Q", "2"}, {"P", "Q", "4", "5"}, {"Q", "6", "7", "P"}}));
  EXPECT_EQ(Form(4, 3, 2).grid.rows,
            (Rows{{"P", "Q", "0", "1"}, {"3", "P", "Q", "2"}, {"4", "5", "P", "Q"}, {"Q", "6", "7", "P"}}));
  const RaidForm striped = Form(4, 0, 0);
  ASSERT_EQ(striped.grid.rows.size(), 4u);
  for (int i = 0; i < 16; ++i) EXPECT_EQ(striped.grid.rows[i / 4][i % 4], std::to_string(i));
  const RaidForm delayed = Form(4, 4, 0, "2");
  ASSERT_EQ(delayed.grid.rows.size(), 8u);
  for (int r = 0; r < 8; ++r) EXPECT_EQ(delayed.grid.rows[r][3 - r / 2], "P") << r;
  EXPECT_EQ(delayed.grid.rows[1], (std::vector<std::string>{"3", "4", "5", "P"}));
  // Too few members for the level: the placeholders stay.
  EXPECT_EQ(Form(2, 2, 0).grid.rows, (Rows{{"D", "D"}, {"D", "D"}}));
  EXPECT_EQ(Form(1, 0, 0).grid.rows, (Rows{{"D"}}));
  EXPECT_TRUE(Form(0, 2, 0).grid.rows.empty());
  // A delay past 4096, or one giving more rows than the rows' 16-bit numbers
  // count, is no delay: one row per member.
  EXPECT_EQ(Form(3, 4, 0, "4097").grid.rows.size(), 3u);
  EXPECT_EQ(Form(32, 4, 0, "2048").grid.rows.size(), 65536u);
  EXPECT_EQ(Form(32, 4, 0, "2049").grid.rows.size(), 32u);
}

// The product of GF(2^8) by shifts and adds, one bit of b at a time, reduced
// by x^8 + x^4 + x^3 + x^2 + 1: slow, but plainly the field's definition.
uint8_t SlowProduct(uint8_t a, uint8_t b) {
  unsigned x = a, product = 0;
  for (; b != 0; b >>= 1) {
    if (b & 1) product ^= x;
    x <<= 1;
    if (x & 0x100) x ^= 0x11D;
  }
  return static_cast<uint8_t>(product);
}

TEST(GaloisField, ProductsPowersAndInverses) {
  for (unsigned a = 0; a < 256; ++a)
    for (unsigned b = 0; b < 256; ++b)
      ASSERT_EQ(GfMul(static_cast<uint8_t>(a), static_cast<uint8_t>(b)),
                SlowProduct(static_cast<uint8_t>(a), static_cast<uint8_t>(b)))
          << a << " x " << b;
  // x^8 reduces to x^4 + x^3 + x^2 + 1.
  EXPECT_EQ(GfMul(0x80, 2), 0x1D);
  EXPECT_EQ(GfPowerOfTwo(8), 0x1D);
  // 2 generates the field: its first 255 powers are the 255 nonzero
  // elements, and g^255 = 1 starts them again.
  std::set<uint8_t> powers;
  for (uint32_t i = 0; i < 255; ++i) powers.insert(GfPowerOfTwo(i));
  EXPECT_EQ(powers.size(), 255u);
  EXPECT_EQ(powers.count(0), 0u);
  EXPECT_EQ(GfPowerOfTwo(255), 1);
  EXPECT_EQ(GfPowerOfTwo(300), GfPowerOfTwo(45));
  for (uint32_t i = 0; i < 255; ++i) EXPECT_EQ(GfMul(GfPowerOfTwo(i), 2), GfPowerOfTwo(i + 1)) << i;
  for (unsigned a = 1; a < 256; ++a) EXPECT_EQ(GfMul(static_cast<uint8_t>(a), GfInverse(static_cast<uint8_t>(a))), 1) << a;
  EXPECT_EQ(GfInverse(0), 0);
  // A field: products distribute over XOR, and 0 and 1 act as they must.
  for (unsigned a = 0; a < 256; ++a)
    for (unsigned b = 0; b < 256; b += 7) {
      const auto x = static_cast<uint8_t>(a), y = static_cast<uint8_t>(b);
      ASSERT_EQ(GfMul(x, y ^ 0x5A), GfMul(x, y) ^ GfMul(x, 0x5A)) << a << " " << b;
      ASSERT_EQ(GfMul(GfMul(x, y), 0xC3), GfMul(x, GfMul(y, 0xC3))) << a << " " << b;
    }
  EXPECT_EQ(GfMul(0xB7, 1), 0xB7);
  EXPECT_EQ(GfMul(0xB7, 0), 0);
}

// The block operations, over a length that leaves a tail past the last
// eight bytes: each byte as the field's own products make it.
TEST(GaloisField, BlockOperationsAreBytewiseProducts) {
  const auto in = RandomBytes(1001, 5), start = RandomBytes(1001, 6);
  auto times_power = [](uint8_t x, uint32_t times) {
    for (uint32_t t = 0; t < times; ++t) x = SlowProduct(x, 2);
    return x;
  };
  for (const uint8_t c : {0, 1, 2, 0x1D, 0x8E, 0xFF}) {
    std::vector<uint8_t> scaled = start, combined = start;
    GfScale(scaled.data(), scaled.size(), c);
    GfCombine(combined.data(), c, in.data(), 0x53, in.size());
    for (size_t k = 0; k < in.size(); ++k) {
      ASSERT_EQ(scaled[k], SlowProduct(c, start[k])) << int{c} << " at " << k;
      ASSERT_EQ(combined[k], SlowProduct(c, start[k]) ^ SlowProduct(0x53, in[k])) << int{c} << " at " << k;
    }
  }
  for (const uint32_t steps : {0u, 1u, 2u, 7u, 254u, 255u, 256u}) {
    std::vector<uint8_t> powered = start, stepped = start;
    GfTimesPowerOfTwo(powered.data(), powered.size(), steps);
    GfHornerStep(stepped.data(), in.data(), in.size(), steps);
    for (size_t k = 0; k < in.size(); ++k) {
      ASSERT_EQ(powered[k], times_power(start[k], steps % 255)) << steps << " at " << k;
      ASSERT_EQ(stepped[k], times_power(start[k], steps % 255) ^ in[k]) << steps << " at " << k;
    }
  }
}

TEST(RaidMembers, MovingAMissingMemberKeepsItsMark) {
  RaidForm f = Form(4, 2, 0);
  f.members[2].missing = true;
  MoveRaidMemberUp(f, 2);
  EXPECT_EQ(f.members[1].displayName, "m2");
  EXPECT_TRUE(f.members[1].missing);
  EXPECT_FALSE(f.members[2].missing);
  MoveRaidMemberUp(f, 0);    // the first row stays
  MoveRaidMemberDown(f, 3);  // so does the last
  MoveRaidMemberDown(f, 1);
  EXPECT_EQ(f.members[2].displayName, "m2");
  RemoveRaidMembers(f, {0, 2, 2});
  ASSERT_EQ(f.members.size(), 2u);
  EXPECT_EQ(f.members[0].displayName, "m1");
  EXPECT_EQ(f.members[1].displayName, "m3");
}

// A source image cut into members by the form's layout, and the array built from them.
struct Array {
  test::TempDir dir;
  std::vector<uint8_t> source;
  DeviceList devices;
  CollectingLogSink log;
  RaidForm form;
  DeviceRecord* raid = nullptr;

  Array(int members, int level, int rotation, int block_index, uint64_t start, size_t cycles = 3) {
    form = Form(members, level, rotation, "2");
    form.blockSizeIndex = block_index;
    form.startText = std::to_string(start);
    const uint64_t block = uint64_t{512} << block_index;
    size_t data_cells = 0;
    for (const auto& row : form.grid.rows)
      for (const auto& c : row) data_cells += c[0] != 'P' && c[0] != 'Q';
    source = RandomBytes(data_cells * block * cycles - block / 2, static_cast<uint32_t>(level * 10 + rotation));
    test::WriteAt(dir.File("source.img"), 0, source);
    std::vector<std::string> paths;
    for (int i = 0; i < members; ++i) {
      paths.push_back(dir.File("m" + std::to_string(i)));
      form.members[i].path = paths.back();
    }
    raidfix::CutMembers(dir.File("source.img"), {form.grid.rows, block, start}, paths);
    for (int i = 0; i < members; ++i) form.members[i].size = std::ifstream(paths[i], std::ios::ate).tellg();
    raid = &NewVirtualRaid(devices);
  }

  std::vector<uint8_t> Read(uint64_t at, uint32_t n, uint32_t* got = nullptr, LogSink* read_log = nullptr) {
    DeviceAccess a{raid, read_log};
    EXPECT_TRUE(OpenDevice(a));
    std::vector<uint8_t> out(n);
    const uint32_t g = ReadDevice(a, out.data(), n, at);
    CloseDevice(a);
    if (got) *got = g;
    out.resize(g);
    return out;
  }
  std::vector<uint8_t> Source(size_t at, size_t n) const {
    n = std::min(n, source.size() - at);
    return {source.begin() + at, source.begin() + at + n};
  }

  // Cuts the member's last `blocks` blocks off its file; with `tell` the form
  // learns its new size too.
  void Shorten(int member, uint64_t blocks, bool tell = true) {
    const uint64_t size = form.members[member].size - blocks * block();
    std::filesystem::resize_file(form.members[member].path, size);
    if (tell) form.members[member].size = size;
  }
  uint64_t block() const { return uint64_t{512} << form.blockSizeIndex; }
  // The source with the data blocks that members `gone` hold from stripe row `from_row` on read as zeros.
  std::vector<uint8_t> SourceWithout(const std::set<int>& gone, uint64_t from_row) const {
    std::vector<uint8_t> want = source;
    const auto& rows = form.grid.rows;
    const uint64_t d =
        std::count_if(rows[0].begin(), rows[0].end(), [](const std::string& c) { return c[0] != 'P' && c[0] != 'Q'; });
    for (uint64_t i = from_row; i * d * block() < source.size(); ++i)
      for (int c : gone) {
        const std::string& cell = rows[i % rows.size()][c];
        if (cell[0] == 'P' || cell[0] == 'Q') continue;
        const uint64_t at = (i * d + std::stoull(cell) % d) * block();
        if (at < want.size()) std::fill_n(want.begin() + at, std::min(block(), want.size() - at), 0);
      }
    return want;
  }
};

TEST(VirtualRaid, ReadsGiveTheSourceBackForEveryLevelAndRotation) {
  for (int level = 0; level < kRaidLevels; ++level)
    for (int rotation = 0; rotation < kRaidRotations; ++rotation)
      for (uint64_t start : {uint64_t{0}, uint64_t{65536}}) {
        Array a(4, level, rotation, 3, start);
        ASSERT_TRUE(BuildVirtualRaid(a.raid, a.form, &a.log)) << level << "/" << rotation;
        const uint64_t block = 4096;
        EXPECT_EQ(a.Read(0, static_cast<uint32_t>(a.source.size())), a.source) << level << "/" << rotation;
        EXPECT_EQ(a.Read(block - 7, static_cast<uint32_t>(3 * block)), a.Source(block - 7, 3 * block));
        EXPECT_EQ(a.raid->Raid.BlockSize, block);
        EXPECT_EQ(a.raid->Raid.DataStart, start);
      }
}

TEST(VirtualRaid, BlockSizesFromHalfAKilobyteToAMebibyte) {
  for (int index : {0, 4, 8, 11}) {
    Array a(3, 2, 0, index, 1536, 2);
    ASSERT_TRUE(BuildVirtualRaid(a.raid, a.form, &a.log));
    const uint64_t block = uint64_t{512} << index;
    EXPECT_EQ(a.raid->Raid.RowBytes, 2 * block);
    EXPECT_EQ(a.raid->Raid.CycleBytes, 6 * block);
    EXPECT_EQ(a.Read(0, static_cast<uint32_t>(a.source.size())), a.source) << block;
    // Virtual byte 2 x block + 10 lies in row 1, in the cell numbered 2: member 2.
    EXPECT_EQ(a.Read(2 * block + 10, 100), a.Source(2 * block + 10, 100));
  }
}

TEST(VirtualRaid, MissingMembersAreRebuiltFromParityOrReadShort) {
  Array one(4, 2, 0, 3, 0);
  one.form.members[1].missing = true;
  ASSERT_TRUE(BuildVirtualRaid(one.raid, one.form, &one.log));
  EXPECT_EQ(one.Read(0, static_cast<uint32_t>(one.source.size())), one.source);

  Array two(4, 2, 0, 3, 0);
  two.form.members[0].missing = true;
  two.form.members[1].missing = true;
  ASSERT_TRUE(BuildVirtualRaid(two.raid, two.form, &two.log));
  // Row 0 is (0, 1, 2, P): two data blocks lost, state 2; the read stops before the first.
  EXPECT_EQ(two.raid->Raid.Rows[0].State, 2);
  uint32_t got = 99;
  two.Read(0, 4096, &got);
  EXPECT_EQ(got, 0u);
  // Row 1 is (4, 5, P, 3): reading from block 3 (member 3) stops at block 4 (member 0).
  EXPECT_EQ(two.raid->Raid.Rows[1].State, 2);
  EXPECT_EQ(two.Read(3 * 4096 + 100, 8192, &got), two.Source(3 * 4096 + 100, 4096 - 100));
  // Rows 2 (8, P, 6, 7) and 3 (P, 9, 10, 11) lose P and one data block: state 3.
  EXPECT_EQ(two.raid->Raid.Rows[2].State, 3);
  EXPECT_EQ(two.raid->Raid.Rows[3].State, 3);

  Array three(4, 2, 0, 3, 0);
  for (int i = 0; i < 3; ++i) three.form.members[i].missing = true;
  EXPECT_FALSE(BuildVirtualRaid(three.raid, three.form, &three.log));
  EXPECT_EQ(three.log.lines.back().message, LogLeadIn(10080));
}

// One stripe row of three data blocks, P and Q, its bytes worked out by hand
// (Q = D0 ^ 2 D1 ^ 4 D2, the data blocks taken by their numbers, whatever
// their columns; 2 x 0x80 = 0x1D), so neither the member builder nor the
// reader's tables vouch for them. Any two lost members leave the row's data.
TEST(VirtualRaid, AHandWorkedRowComesBackFromAnyThreeOfItsBlocks) {
  test::TempDir dir;
  RaidForm f;
  f.level = 3;
  f.blockSizeIndex = 0;
  f.grid.columns = 5;
  f.grid.rows = {{"2", "Q", "0", "P", "1"}};
  // Bytes 0 to 2 of each member's block, by column; the rest are zeros.
  const uint8_t bytes[5][3] = {
      {0x80, 0x02, 0x80},  // D2
      {0x40, 0xF5, 0x27},  // Q
      {0x12, 0xFF, 0x00},  // D0
      {0xA6, 0xFC, 0x00},  // P
      {0x34, 0x01, 0x80},  // D1
  };
  for (int m = 0; m < 5; ++m) {
    std::vector<uint8_t> block(512, 0);
    std::copy(bytes[m], bytes[m] + 3, block.begin());
    const std::string path = dir.File("m" + std::to_string(m));
    test::WriteAt(path, 0, block);
    f.members.push_back({"m" + std::to_string(m), path, "", 512, false});
  }
  std::vector<uint8_t> want(3 * 512, 0);
  for (const auto& [column, number] : {std::pair{2, 0}, {4, 1}, {0, 2}})
    std::copy(bytes[column], bytes[column] + 3, want.begin() + number * 512);
  for (int x = 0; x < 5; ++x)
    for (int y = x; y < 5; ++y) {
      RaidForm lost = f;
      lost.members[x].missing = lost.members[y].missing = true;
      DeviceList devices;
      DeviceRecord& raid = NewVirtualRaid(devices);
      ASSERT_TRUE(BuildVirtualRaid(&raid, lost, nullptr));
      DeviceAccess a{&raid};
      ASSERT_TRUE(OpenDevice(a));
      std::vector<uint8_t> got(want.size());
      EXPECT_EQ(ReadDevice(a, got.data(), static_cast<uint32_t>(got.size()), 0), got.size());
      EXPECT_EQ(got, want) << "members " << x << " and " << y << " lost";
      CloseDevice(a);
    }
}

// Members the builder wrote with P and Q, five of them (three data blocks a
// row), over every rotation: with any one or two members lost, every row
// still gives its data, whether it lost two data blocks, a data block and P,
// a data block and Q, or P and Q; read whole, across blocks, and a block at
// a time (each lost block then rebuilt without its row's other one at hand).
TEST(VirtualRaid, PAndQRebuildAnyTwoLostMembers) {
  for (int rotation = 0; rotation < kRaidRotations; ++rotation) {
    std::set<std::string> row_losses;  // what the two lost members held in a row, over every row and pair
    for (int x = 0; x < 5; ++x)
      for (int y = x; y < 5; ++y) {
        Array a(5, 3, rotation, 3, static_cast<uint64_t>(rotation) * 1536);
        a.form.members[x].missing = a.form.members[y].missing = true;
        const auto holds = [](const std::string& cell) { return cell == "P" || cell == "Q" ? cell : "D"; };
        for (const auto& row : a.form.grid.rows) {
          std::string pair = holds(row[x]) + holds(row[y]);
          std::sort(pair.begin(), pair.end());
          if (x != y) row_losses.insert(pair);
        }
        const std::string lost = fmt::format("rotation {}, members {} and {} lost", rotation, x, y);
        ASSERT_TRUE(BuildVirtualRaid(a.raid, a.form, &a.log)) << lost;
        CollectingLogSink reads;
        EXPECT_EQ(a.Read(0, static_cast<uint32_t>(a.source.size()), nullptr, &reads), a.source) << lost;
        EXPECT_TRUE(reads.lines.empty()) << lost;
        const uint64_t block = a.block();
        EXPECT_EQ(a.Read(block - 7, static_cast<uint32_t>(3 * block)), a.Source(block - 7, 3 * block)) << lost;
        DeviceAccess access{a.raid};
        ASSERT_TRUE(OpenDevice(access));
        for (uint64_t at = 0; at < a.source.size(); at += block) {
          std::vector<uint8_t> one(std::min<uint64_t>(block, a.source.size() - at));
          ASSERT_EQ(ReadDevice(access, one.data(), static_cast<uint32_t>(one.size()), at), one.size()) << lost;
          ASSERT_EQ(one, a.Source(at, block)) << lost << " at " << at;
        }
        CloseDevice(access);
      }
    EXPECT_EQ(row_losses, (std::set<std::string>{"DD", "DP", "DQ", "PQ"})) << rotation;
  }
}


TEST(VirtualRaid, BuildFailures) {
  CollectingLogSink log;
  EXPECT_FALSE(BuildVirtualRaid(nullptr, Form(3, 2, 0), &log));
  EXPECT_EQ(log.lines.back().message, LogLeadIn(10081));

  Array a(3, 2, 0, 3, 0);
  RaidForm short_of_members = a.form;
  short_of_members.members.pop_back();  // the grid names a third member that is not there
  EXPECT_FALSE(BuildVirtualRaid(a.raid, short_of_members, &a.log));
  EXPECT_EQ(a.log.lines.back().message, LogLeadIn(10080));
  EXPECT_EQ(a.raid->Size, 0u);  // left reset

  RaidForm too_many_rows = a.form;  // row numbers are 16 bits: a longer grid would lose rows
  too_many_rows.grid.rows.resize(kMaxRaidRows + 1, a.form.grid.rows.front());
  EXPECT_FALSE(BuildVirtualRaid(a.raid, too_many_rows, &a.log));
  EXPECT_EQ(a.log.lines.back().message, LogLeadIn(10080));

  RaidForm unreadable = a.form;
  unreadable.members[2].path = a.dir.File("gone");
  const int before = test::OpenDescriptorCount();
  EXPECT_FALSE(BuildVirtualRaid(a.raid, unreadable, &a.log));
  EXPECT_EQ(a.log.lines.back().message, LogLeadIn(10074) + ":" + a.raid->DisplayName);
  EXPECT_EQ(test::OpenDescriptorCount(), before);
}

TEST(VirtualRaid, AnArrayOfADiskImageShowsItsVolumes) {
  test::TempDir dir;
  // A source holding an MBR and a FAT16 volume.
  const std::string src = dir.File("src.img");
  test::MakeSparseFile(src, 40 << 20);
  if (test::Shell("printf 'label: dos\\n1MiB,32MiB,6\\n' | sfdisk -q " + src) != 0 ||
      test::Shell("mkfs.vfat -F 16 -r 512 --offset 2048 -n ARRAYVOL " + src + " 32768") != 0)
    GTEST_SKIP() << "needs sfdisk and mkfs.vfat";
  RaidForm f = Form(3, 2, 0);
  f.blockSizeIndex = 7;
  std::vector<std::string> paths;
  for (int i = 0; i < 3; ++i) paths.push_back(dir.File("m" + std::to_string(i)));
  raidfix::CutMembers(src, {f.grid.rows, 65536, 0}, paths);
  for (int i = 0; i < 3; ++i) {
    f.members[i].path = paths[i];
    f.members[i].size = std::ifstream(paths[i], std::ios::ate).tellg();
  }
  f.members[0].missing = true;
  DeviceList devices;
  DeviceRecord& raid = NewVirtualRaid(devices);
  EXPECT_EQ(raid.DisplayName, "Virtual Raid 0");
  ASSERT_TRUE(BuildVirtualRaid(&raid, f, nullptr));
  ASSERT_EQ(raid.Partitions.size(), 1u);
  EXPECT_EQ(raid.Partitions[0].FsType, "FAT16");
  EXPECT_EQ(raid.Partitions[0].Label, "ARRAYVOL   ");
  EXPECT_EQ(raid.Partitions[0].Start, 1u << 20);
}

TEST(RaidDefinition, SavedAndReopenedExactly) {
  test::TempDir dir;
  RaidForm f = Form(3, 2, 0);
  f.blockSizeIndex = 9;
  f.startText = "4096";
  f.delayText = "7";
  f.grid.rows[1][2] = "17";
  std::string why;
  ASSERT_TRUE(SaveRaidDefinition(f, dir.File("a.tmd"), OutputMode::CreateNew, &why)) << why;
  std::ifstream in(dir.File("a.tmd"), std::ios::binary);
  const std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  std::string ascii;
  for (size_t i = 0; i < bytes.size(); i += 2) ascii.push_back(bytes[i]);
  EXPECT_EQ(ascii, "3\t2\t0\t9\t4096\t7\t;0\t1\tP\t;3\tP\t17\t;P\t4\t5\t;");

  RaidForm back;
  ASSERT_TRUE(OpenRaidDefinition(back, dir.File("a.tmd")));
  EXPECT_EQ(back.grid.columns, 3);
  EXPECT_EQ(back.grid.rows, f.grid.rows);
  EXPECT_EQ(back.level, 2);
  EXPECT_EQ(back.rotation, 0);
  EXPECT_EQ(back.blockSizeIndex, 9);
  EXPECT_EQ(back.startText, "4096");
  EXPECT_EQ(back.delayText, "7");
  EXPECT_EQ(RaidDefinitionDefaultName(0).size(), 19u);
}

// A whole array (.json): layout and members in column order, missing marks
// kept; read back exactly, and refused whole when any part is wrong.
TEST(RaidArray, SavedAndReopenedWithItsMembersOrRefusedWhole) {
  test::TempDir dir;
  RaidForm f = Form(3, 2, 0);
  f.blockSizeIndex = 8;
  f.startText = "1048576";
  f.members.resize(3);
  f.members[0].path = "/evidence/disk a.img";
  f.members[1].path = "/evidence/\"quoted\".img";
  f.members[2].missing = true;
  std::string why;
  ASSERT_TRUE(SaveRaidArray(f, dir.File("array.json"), OutputMode::CreateNew, &why)) << why;
  RaidForm back;
  ASSERT_TRUE(OpenRaidArray(back, dir.File("array.json"), &why)) << why;
  EXPECT_EQ(back.grid.rows, f.grid.rows);
  EXPECT_EQ(back.blockSizeIndex, 8);
  EXPECT_EQ(back.startText, "1048576");
  ASSERT_EQ(back.members.size(), 3u);
  for (size_t i = 0; i < 3; ++i) {
    EXPECT_EQ(back.members[i].path, f.members[i].path) << i;
    EXPECT_EQ(back.members[i].missing, f.members[i].missing) << i;
  }
  // A member that only the device list knows (a logic volume) has no path to keep.
  RaidForm through = f;
  through.members[0].path.clear();
  through.members[0].displayName = "Logic Volume 1";
  EXPECT_FALSE(SaveRaidArray(through, dir.File("other.json"), OutputMode::CreateNew, &why));
  EXPECT_NE(why.find("Logic Volume 1"), std::string::npos) << why;

  const std::string layout = R"("layout": "3\t2\t0\t7\t0\t16\t;0\t1\tP\t;3\tP\t2\t;P\t4\t5\t;")";
  const struct {
    std::string file;
    const char* why;
  } refused[] = {
      {"not json", "not JSON text of an object"},
      {"[1, 2]", "not JSON text of an object"},
      {R"({"members": []})", "no \"layout\" text"},
      {"{" + layout + "}", "no \"members\" list"},
      {"{" + layout + R"(, "members": [{"path": "a"}, {"path": "b"}]})", "2 members for a layout of 3 columns"},
      {"{" + layout + R"(, "members": [{"path": "a"}, {"path": 7}, {"path": "c"}]})", "member 2 is not"},
      {"{" + layout + R"(, "members": [{"path": "a"}, {"path": "b", "missing": "yes"}, {"path": "c"}]})", "member 2"},
      {"{" + layout + R"(, "members": [{"path": "a"}, {"path": ""}, {"path": "c"}]})", "member 2 has no path"},
      {R"({"layout": "3\t9\t0\t7\t0\t16\t;", "members": []})", "its layout: its level \"9\""},
  };
  for (const auto& t : refused) {
    std::ofstream(dir.File("bad.json"), std::ios::binary) << t.file;
    RaidForm untouched;
    untouched.startText = "untouched";
    EXPECT_FALSE(OpenRaidArray(untouched, dir.File("bad.json"), &why)) << t.file;
    EXPECT_NE(why.find(t.why), std::string::npos) << t.file << " -> " << why;
    EXPECT_EQ(untouched.startText, "untouched") << t.file;
  }
}

// A definition is taken whole or not at all: a file cut short, a number out
// of its range or a row of the wrong width is refused with the reason,
// naming the value, and the form is left as it was.
TEST(RaidDefinition, MalformedFilesAreRefusedNamingTheValue) {
  test::TempDir dir;
  auto open = [&](const std::string& ascii, bool odd = false) {
    std::string bytes;
    for (char c : ascii) bytes += std::string{c, '\0'};
    if (odd) bytes.push_back('x');
    std::ofstream(dir.File("d.tmd"), std::ios::binary) << bytes;
    RaidForm f;
    f.startText = "untouched";
    std::string why;
    const bool ok = OpenRaidDefinition(f, dir.File("d.tmd"), &why);
    return std::tuple{ok, f, why};
  };
  const std::string header = "3\t2\t0\t7\t0\t16\t;";
  const struct {
    std::string file;
    const char* why;  // a part of the reason
  } refused[] = {
      {"3\t2\t0\t7\t0\t16\t", "no \";\""},                         // cut before the header's end
      {";3\t2\t0\t7\t0\t16\t;", "header \"\" is cut short"},          // ";" first
      {"3\t2\t1\t;0\t1\tP\t;", "header \"3\t2\t1\t\" is cut short"},  // tabs run out
      {"3\t2\t0\t7\t0\t16;", "header \"3\t2\t0\t7\t0\t16\" is cut short"},
      {header + "0\t1\tP\t;2\t3\t", "no \";\""},                    // the last row cut short
      {header + "0\t1\tP\t;2\t3\tP;", "row 1 \"2\t3\tP\" is cut short"},
      {header + "0\t1\t;", "row 0 \"0\t1\t\" has 2 cells, not one for each of its 3 columns"},
      {header + "0\t1\tP\t9\t;", "row 0 \"0\t1\tP\t9\t\" has 4 cells"},  // more members than columns
      {"3\tx\t0\t7\t0\t16\t;0\t1\tP\t;", "level \"x\""},
      {"3\t-1\t0\t7\t0\t16\t;0\t1\tP\t;", "level \"-1\" is not 0 to 4"},
      {"3\t5\t0\t7\t0\t16\t;0\t1\tP\t;", "level \"5\""},
      {"3\t2\t-2\t7\t0\t16\t;0\t1\tP\t;", "rotation \"-2\""},
      {"3\t2\t0\t17\t0\t16\t;0\t1\tP\t;", "block size \"17\""},
      {"3\t2\t0\t7\t-512\t16\t;0\t1\tP\t;", "start \"-512\""},
      {"3\t2\t0\t7\t0\t-3\t;0\t1\tP\t;", "delay \"-3\""},
      {"3\t2\t0\t7\t0\t99999999999999999999\t;0\t1\tP\t;", "delay \"99999999999999999999\""},  // past 64 bits
      {"0\t2\t0\t7\t0\t16\t;", "columns \"0\" is not 1 to 1024"},
      {"1025\t2\t0\t7\t0\t16\t;", "columns \"1025\""},
      {"-3\t2\t0\t7\t0\t16\t;", "columns \"-3\""},
      {header + "0\t99999999999\tP\t;", "row 0, column 1 holds \"99999999999\", not a block number below 67108864"},
      {header + "0\t-1\tP\t;", "row 0, column 1 holds \"-1\""},
      {header + "0\t1\tX\t;", "column 2 holds \"X\""},
  };
  for (const auto& t : refused) {
    const auto [ok, form, why] = open(t.file);
    EXPECT_FALSE(ok) << t.file;
    EXPECT_NE(why.find(t.why), std::string::npos) << t.file << " -> " << why;
    EXPECT_EQ(form.startText, "untouched") << t.file;
    EXPECT_TRUE(form.grid.rows.empty()) << t.file;
  }
  const auto [odd_ok, odd_form, odd_why] = open(header + "0\t1\tP\t;", true);
  EXPECT_FALSE(odd_ok);
  EXPECT_EQ(odd_why, "it ends in half a character (43 bytes)");
  RaidForm untouched;
  std::string why;
  EXPECT_FALSE(OpenRaidDefinition(untouched, dir.File("none.tmd"), &why));
  EXPECT_EQ(why, "it cannot be opened");
  EXPECT_EQ(untouched.startText, "0");

  // What the form writes is taken as it stands: placeholders, cleared cells,
  // empty start and delay, block numbers past the grid's own, a line end after the last record.
  const auto [ok, form, none] = open("3\t4\t3\t16\t\t\t;D\t\tP\t;99\tQ\t0\t;\r\n");
  EXPECT_TRUE(ok) << none;
  EXPECT_EQ(form.grid.columns, 3);
  EXPECT_EQ(form.grid.rows, (Rows{{"D", "", "P"}, {"99", "Q", "0"}}));
  EXPECT_EQ(form.level, 4);
  EXPECT_EQ(form.rotation, 3);
  EXPECT_EQ(form.blockSizeIndex, 16);
  EXPECT_EQ(form.startText, "");
  EXPECT_EQ(form.delayText, "");
}

// A member shorter than the others: the array keeps the longest member's
// length and the build names the short one; its blocks past its end are
// rebuilt from parity where the row allows (with P, no other cell of the row
// lost there; with P and Q, one more), and read as zeros otherwise, told in
// one line per read.
TEST(VirtualRaid, AShortMemberKeepsTheArrayLong) {
  const struct {
    int level;
    std::set<int> short_members;
    std::set<int> zeroed;
    std::set<int> missing = {};
  } cases[] = {
      {2, {2}, {}},               // rotating parity restores the one short member
      {1, {3}, {}},               // so does fixed parity when P is the short one
      {0, {2}, {2}},              // striping has no parity
      {2, {1, 2}, {1, 2}},        // two short members in one row: neither is rebuilt
      {3, {1, 2}, {}},            // P and Q restore two
      {3, {2}, {}, {0}},          // or a short one and a missing one
      {3, {0, 1, 2}, {0, 1, 2}},  // but not three
  };
  for (const auto& t : cases) {
    Array a(4, t.level, 0, 3, 0);
    const uint64_t full = a.form.members[0].size, d = t.level == 0 ? 4 : t.level == 3 ? 2 : 3;
    for (int m : t.short_members) a.Shorten(m, 4);
    for (int m : t.missing) a.form.members[m].missing = true;
    ASSERT_TRUE(BuildVirtualRaid(a.raid, a.form, &a.log)) << t.level;
    EXPECT_EQ(a.raid->Size, d * full);
    ASSERT_FALSE(a.log.lines.empty());
    const LogLineRecord& told = a.log.lines.front();
    EXPECT_EQ(told.kind, LogKind::Warning);
    for (int m : t.short_members)
      EXPECT_NE(told.message.find(fmt::format("m{} ({} bytes)", m, full - 4 * 4096)), std::string::npos) << told.message;
    EXPECT_NE(told.message.find(std::to_string(full)), std::string::npos) << told.message;

    CollectingLogSink reads;
    uint32_t got = 0;
    const uint64_t cut_row = full / 4096 - 4;
    EXPECT_EQ(a.Read(0, static_cast<uint32_t>(a.source.size()), &got, &reads), a.SourceWithout(t.zeroed, cut_row))
        << t.level;
    EXPECT_EQ(got, a.source.size());
    if (t.zeroed.empty()) {
      EXPECT_TRUE(reads.lines.empty()) << reads.lines.front().message;
    } else {
      // One line for the whole read, naming the first member range it could not rebuild.
      ASSERT_EQ(reads.lines.size(), 1u);
      EXPECT_EQ(reads.lines[0].kind, LogKind::Error);
      const std::string first = a.form.members[*t.zeroed.begin()].path;
      EXPECT_EQ(reads.lines[0].message.rfind(first + ": bytes " + std::to_string(cut_row * 4096) + " to ", 0), 0u)
          << reads.lines[0].message;
      EXPECT_NE(reads.lines[0].message.find("read as zeros"), std::string::npos);
    }
  }
}

// A member that fails to deliver a block it should hold (here its file is
// shorter than the size the form was given): the row's parity rebuilds the
// block, and the read says which member bytes failed. Without parity the
// read stops before that block, as it always did.
TEST(VirtualRaid, ABlockAMemberFailsIsRebuiltFromParity) {
  Array a(4, 2, 0, 3, 65536);
  a.Shorten(1, 3, false);
  ASSERT_TRUE(BuildVirtualRaid(a.raid, a.form, &a.log));
  CollectingLogSink reads;
  EXPECT_EQ(a.Read(0, static_cast<uint32_t>(a.source.size()), nullptr, &reads), a.source);
  ASSERT_EQ(reads.lines.size(), 1u);
  EXPECT_EQ(reads.lines[0].kind, LogKind::Warning);
  const uint64_t lost = a.form.members[1].size - 3 * 4096;
  // Member 1 holds data in stripe rows 9 and 11 and P in row 10: two ranges, the first named.
  EXPECT_EQ(reads.lines[0].message,
            fmt::format("{}: bytes {} to {} could not be read: rebuilt from parity (and 1 more in this read)",
                        a.form.members[1].path, lost, lost + 4096 - 1));

  Array striped(4, 0, 0, 3, 0);
  striped.Shorten(1, 3, false);
  ASSERT_TRUE(BuildVirtualRaid(striped.raid, striped.form, &striped.log));
  // Stripe row 9 is the first that member 1 no longer holds; its data block there is block 9 x 4 + 1.
  const uint64_t stop = (9 * 4 + 1) * 4096;
  uint32_t got = 0;
  EXPECT_EQ(striped.Read(0, static_cast<uint32_t>(striped.source.size()), &got), striped.Source(0, stop));
  EXPECT_EQ(got, stop);

  // With P and Q, the row may lack another member as well: member 1's last
  // block (stripe row 11, "Q 6 7 P") fails while member 2 is missing, and
  // both data blocks of the row come from P and Q.
  Array pq(4, 3, 0, 3, 65536);
  pq.Shorten(1, 1, false);
  pq.form.members[2].missing = true;
  ASSERT_TRUE(BuildVirtualRaid(pq.raid, pq.form, &pq.log));
  ASSERT_EQ(pq.form.grid.rows[11 % 4], (std::vector<std::string>{"Q", "6", "7", "P"}));
  CollectingLogSink pq_reads;
  EXPECT_EQ(pq.Read(0, static_cast<uint32_t>(pq.source.size()), nullptr, &pq_reads), pq.source);
  ASSERT_EQ(pq_reads.lines.size(), 1u);
  const uint64_t last = pq.form.members[1].size - 4096;
  EXPECT_EQ(pq_reads.lines[0].message, fmt::format("{}: bytes {} to {} could not be read: rebuilt from parity",
                                                   pq.form.members[1].path, last, last + 4096 - 1));
}

// Striping has no parity: a missing member's block is not made up from the
// other members' blocks; the read ends before it.
TEST(VirtualRaid, StripingCannotRebuildAMissingMember) {
  Array striped(4, 0, 0, 3, 0);
  striped.form.members[2].missing = true;
  ASSERT_TRUE(BuildVirtualRaid(striped.raid, striped.form, &striped.log));
  uint32_t got = 0;
  EXPECT_EQ(striped.Read(0, 8 * 4096, &got), striped.Source(0, 2 * 4096));
  EXPECT_EQ(got, 2 * 4096u);
}

// Members cut from a mostly empty source leave its empty blocks as holes.
TEST(RaidMembers, MembersOfAMostlyEmptySourceAreSparse) {
  test::TempDir dir;
  constexpr uint64_t kSize = 64 << 20;
  const std::string src = dir.File("sparse.img");
  test::MakeSparseFile(src, kSize);
  std::vector<uint8_t> source(kSize, 0);
  for (uint64_t at : {uint64_t{0}, uint64_t{20 << 20} + 1234, kSize - 100000}) {
    const auto bytes = RandomBytes(70000, static_cast<uint32_t>(at));
    test::WriteAt(src, at, bytes);
    std::copy(bytes.begin(), bytes.end(), source.begin() + static_cast<ptrdiff_t>(at));
  }
  RaidForm f = Form(4, 2, 0);
  std::vector<std::string> paths;
  for (int i = 0; i < 4; ++i) paths.push_back(dir.File("m" + std::to_string(i)));
  raidfix::CutMembers(src, {f.grid.rows, 65536, 4096}, paths);
  for (int i = 0; i < 4; ++i) {
    struct stat st {};
    ASSERT_EQ(::stat(paths[i].c_str(), &st), 0);
    EXPECT_GE(static_cast<uint64_t>(st.st_size), kSize / 3);
    EXPECT_LT(static_cast<uint64_t>(st.st_blocks) * 512, uint64_t{1} << 20) << paths[i];
    f.members[i].path = paths[i];
    f.members[i].size = static_cast<uint64_t>(st.st_size);
  }
  f.startText = "4096";
  DeviceList devices;
  DeviceRecord& raid = NewVirtualRaid(devices);
  ASSERT_TRUE(BuildVirtualRaid(&raid, f, nullptr));
  DeviceAccess access{&raid};
  ASSERT_TRUE(OpenDevice(access));
  std::vector<uint8_t> back(kSize);
  EXPECT_EQ(ReadDevice(access, back.data(), static_cast<uint32_t>(kSize), 0), kSize);
  CloseDevice(access);
  EXPECT_TRUE(back == source);
}

TEST(VirtualRaid, AMemberIsReadThroughItsRecordWhenItIsALogicVolume) {
  Array a(3, 2, 0, 3, 0);
  // Member 1 as a logic volume over its whole file: the array reads the same.
  ASSERT_TRUE(OpenImageFile(a.form.members[1].path, a.devices));
  const DeviceRecord* lv = BuildLogicVolume(
      a.devices, {{a.devices.back().DisplayName, "0", std::to_string(a.form.members[1].size)}}, &a.log);
  ASSERT_NE(lv, nullptr);
  RaidForm through = a.form;
  through.members.erase(through.members.begin() + 1);
  AddRaidMember(through, *lv);
  std::rotate(through.members.begin() + 1, through.members.end() - 1, through.members.end());
  ASSERT_EQ(through.members[1].device, lv);
  ASSERT_TRUE(BuildVirtualRaid(a.raid, through, &a.log));
  EXPECT_EQ(a.Read(0, static_cast<uint32_t>(a.source.size())), a.source);
  // The logic volume stays while the array reads through it.
  EXPECT_FALSE(RemoveDevice(a.devices, *const_cast<DeviceRecord*>(lv), &a.log));

  // An array that reads through itself (its member a logic volume over the
  // array) is refused when opened, not followed without end.
  DeviceRecord& loop = NewVirtualRaid(a.devices);
  ASSERT_TRUE(BuildVirtualRaid(&loop, a.form, &a.log));
  const DeviceRecord* over = BuildLogicVolume(a.devices, {{loop.DisplayName, "0", "4096"}}, &a.log);
  ASSERT_NE(over, nullptr);
  RaidForm looped = a.form;
  looped.members[0] = {};
  AddRaidMember(looped, *over);
  std::swap(looped.members[0], looped.members.back());
  looped.members.pop_back();
  EXPECT_FALSE(BuildVirtualRaid(&loop, looped, &a.log));
}

std::string Image(test::TempDir& dir, const std::string& name, const std::vector<uint8_t>& bytes) {
  test::WriteAt(dir.File(name), 0, bytes);
  return dir.File(name);
}

TEST(LogicVolume, PiecesOfSeveralDevicesReadAsOne) {
  test::TempDir dir;
  const auto x = RandomBytes(3 << 20, 1), y = RandomBytes(3 << 20, 2);
  DeviceList devices;
  ASSERT_TRUE(OpenImageFile(Image(dir, "x.img", x), devices));
  ASSERT_TRUE(OpenImageFile(Image(dir, "y.img", y), devices));
  CollectingLogSink log;
  DeviceRecord* lv = BuildLogicVolume(devices,
                                      {{dir.File("x.img"), "", "1048576"},
                                       {dir.File("y.img"), "1048576", "1048576"},
                                       {dir.File("x.img"), "777", "5000"}},
                                      &log);
  ASSERT_NE(lv, nullptr);
  EXPECT_EQ(lv->DisplayName, "Logic Volume2");
  EXPECT_EQ(lv->Detail, "2");
  EXPECT_EQ(lv->Size, 2097152u + 5000);
  DeviceAccess a{lv};
  ASSERT_TRUE(OpenDevice(a));
  std::vector<uint8_t> got(100);
  ASSERT_EQ(ReadDevice(a, got.data(), 100, 1048576 - 50), 100u);
  EXPECT_TRUE(std::equal(got.begin(), got.begin() + 50, x.begin() + 1048576 - 50));
  EXPECT_TRUE(std::equal(got.begin() + 50, got.end(), y.begin() + 1048576));
  ASSERT_EQ(ReadDevice(a, got.data(), 100, 2097152 + 10), 100u);
  EXPECT_TRUE(std::equal(got.begin(), got.end(), x.begin() + 787));
  CloseDevice(a);

  // Built twice: two volumes with their own numbers. A logic volume inside another is not read.
  DeviceRecord* again = BuildLogicVolume(devices, {{lv->DisplayName, "0", "4096"}}, &log);
  ASSERT_NE(again, nullptr);
  EXPECT_EQ(again->DisplayName, "Logic Volume3");
  DeviceAccess inner{again};
  ASSERT_TRUE(OpenDevice(inner));
  EXPECT_EQ(ReadDevice(inner, got.data(), 100, 0), 0u);
  CloseDevice(inner);

  // The device under a logic volume cannot be removed.
  EXPECT_FALSE(RemoveDevice(devices, devices.front(), &log));
  EXPECT_EQ(log.lines.back().kind, LogKind::Warning);
  EXPECT_TRUE(RemoveDevice(devices, *again, &log));
  EXPECT_EQ(devices.size(), 3u);
}

// Many small pieces in reverse order (an LV grown a piece at a time): every
// byte lands where its piece says, also for reads across many pieces.
TEST(LogicVolume, ManyPiecesFoundByTheirOffsets) {
  test::TempDir dir;
  constexpr size_t kPieces = 20000, kPiece = 512;
  const auto x = RandomBytes(kPieces * kPiece, 9);
  DeviceList devices;
  ASSERT_TRUE(OpenImageFile(Image(dir, "x.img", x), devices));
  std::vector<LogicVolumePieceRow> rows;
  std::vector<uint8_t> want;
  for (size_t i = kPieces; i-- > 0;) {
    rows.push_back({dir.File("x.img"), std::to_string(i * kPiece), std::to_string(kPiece)});
    want.insert(want.end(), x.begin() + static_cast<long>(i * kPiece), x.begin() + static_cast<long>((i + 1) * kPiece));
  }
  CollectingLogSink log;
  DeviceRecord* lv = BuildLogicVolume(devices, rows, &log);
  ASSERT_NE(lv, nullptr);
  DeviceAccess a{lv};
  ASSERT_TRUE(OpenDevice(a));
  for (const auto& [at, n] : {std::pair<uint64_t, uint32_t>{0, 512}, {511, 2}, {1000, 70000}, {kPieces * kPiece - 700, 700},
                              {3 * 512, 512}, {0, kPieces * kPiece}}) {
    std::vector<uint8_t> got(n);
    ASSERT_EQ(ReadDevice(a, got.data(), n, at), n) << at;
    EXPECT_TRUE(std::equal(got.begin(), got.end(), want.begin() + static_cast<long>(at))) << at;
  }
  std::vector<uint8_t> past(10);
  EXPECT_EQ(ReadDevice(a, past.data(), 10, kPieces * kPiece), 0u);
  CloseDevice(a);
}

TEST(LogicVolume, ParameterLinesAndFailures) {
  test::TempDir dir;
  DeviceList devices;
  ASSERT_TRUE(OpenImageFile(Image(dir, "x.img", RandomBytes(4096, 3)), devices));
  CollectingLogSink log;
  EXPECT_FALSE(CheckLogicVolumePiece({"x", "0", ""}, &log));
  EXPECT_TRUE(CheckLogicVolumePiece({"x", "0", "10"}, &log));
  EXPECT_EQ(BuildLogicVolume(devices, {}, &log), nullptr);
  EXPECT_EQ(BuildLogicVolume(devices, {{"not a device", "0", "10"}}, &log), nullptr);
  devices.front().Path = dir.File("moved-away.img");
  EXPECT_EQ(BuildLogicVolume(devices, {{dir.File("x.img"), "0", "10"}}, &log), nullptr);
  ASSERT_EQ(log.lines.size(), 4u);
  EXPECT_EQ(log.lines[0].message, "Paramer error");
  EXPECT_EQ(log.lines[0].caption, "Logic Volume");
  EXPECT_EQ(log.lines[1].message, "No paramer");
  EXPECT_EQ(log.lines[2].message, LogLeadIn(10074) + ":Logic Volume1");
  EXPECT_EQ(log.lines[3].message, LogLeadIn(10074) + ":Logic Volume1");
  EXPECT_EQ(devices.size(), 1u);
}

}  // namespace
}  // namespace tamsor
