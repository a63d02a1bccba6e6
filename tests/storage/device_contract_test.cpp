// One contract for every kind of device: whatever stands behind a device
// record, reads through it give the bytes a reference copy holds, stop at its
// end and say so, fail where the storage fails and say where, and two open
// accesses (or several threads on one) never disturb each other. A plan of
// scattered reads gives what the reads one by one give, from a cold cache
// as from a warm one.
//
// Failed reads come from libbad_sectors.so, preloaded into this test program
// (see CMakeLists.txt): setting TAMSOR_BAD_FILE and TAMSOR_BAD_RANGES makes
// the kernel-level reads of one backing file fail with EIO there.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <random>
#include <thread>

#include <unistd.h>

#include "platform/file_handle.h"
#include "raid_members.h"
#include "storage/device.h"
#include "open/disks.h"
#include "open/image_files.h"
#include "storage/read_plan.h"
#include "open/virtual_raids.h"
#include "support/fixtures.h"

// In a sanitized build the bad-sector library is preloaded ahead of the
// sanitizer's runtime, which would otherwise refuse to start.
extern "C" const char* __asan_default_options() { return "verify_asan_link_order=0"; }
// The packaged libewf leaks the buffer of a chunk whose read fails; the leak
// is the library's, not ours.
extern "C" const char* __lsan_default_suppressions() { return "leak:libewf_chunk_data_initialize\n"; }

namespace tamsor {
namespace {

using test::RandomBytes;

// A device under test and what reads through it must give.
struct Subject {
  test::TempDir dir;
  std::unique_ptr<test::ReadOnlyLoop> loop;
  DeviceList devices;
  DeviceRecord* device = nullptr;
  std::vector<uint8_t> reference;  // every byte of the device
  // A range of one backing file that the storage fails, and the first byte
  // of the device that can then not be read (none: parity rebuilds it).
  std::string badFile;
  uint64_t badFrom = 0, badTo = 0;
  std::optional<uint64_t> firstBad;
  std::string skip;  // why this kind cannot be set up here
};

constexpr uint64_t kImageBytes = (3 << 20) + 1536;

std::string MakeImage(Subject& s, const std::string& name, uint32_t seed, std::vector<uint8_t>* bytes = nullptr) {
  const std::string path = s.dir.File(name);
  const auto data = RandomBytes(kImageBytes, seed);
  test::WriteAt(path, 0, data);
  if (bytes != nullptr) *bytes = data;
  return path;
}

void Image(Subject& s) {
  const std::string path = MakeImage(s, "a.img", 1, &s.reference);
  EXPECT_TRUE(OpenImageFile(path, s.devices));
  s.device = &s.devices.back();
  s.badFile = path;
  s.badFrom = 1 << 20;
  s.badTo = s.badFrom + 4096;
  s.firstBad = s.badFrom;
}

void BlockDevice(Subject& s) {
  if (::geteuid() != 0 || !test::HaveTool("losetup")) {
    s.skip = "needs root and losetup";
    return;
  }
  const std::string path = MakeImage(s, "a.img", 2, &s.reference);
  s.loop = std::make_unique<test::ReadOnlyLoop>(path);
  if (s.loop->device().empty()) {
    s.skip = "no loop device could be attached";
    return;
  }
  EXPECT_TRUE(OpenDiskPath(s.loop->device(), s.devices));
  s.device = &s.devices.back();
  s.badFile = s.loop->device();
  s.badFrom = (2 << 20) + 512;
  s.badTo = s.badFrom + 1024;
  s.firstBad = s.badFrom;
}

// An array with rotating parity and 4 KiB blocks, cut from random bytes:
// four members with P, or five with P and Q. `lost` names the missing
// members by what each holds in stripe row 20: "data" (a data member other
// than member 1), "P" or "Q". Member 1 holds data in row 20, and its bad
// block there is rebuilt from the rest of the row while the row has parity
// enough (P, Q, or both for two lost data blocks).
struct ArrayShape {
  RaidForm form;
  uint64_t block = 4096, start = 8192;
};

void Array(Subject& s, bool with_q, const std::vector<std::string>& lost) {
  ArrayShape a;
  const int members = with_q ? 5 : 4;
  for (int i = 0; i < members; ++i)
    a.form.members.push_back({"m" + std::to_string(i), s.dir.File("m" + std::to_string(i)), "", 0, false});
  a.form.level = with_q ? 3 : 2;
  a.form.blockSizeIndex = 3;
  a.form.startText = std::to_string(a.start);
  RegenerateRaidLayout(a.form);
  const std::string source = s.dir.File("source.img");
  test::WriteAt(source, 0, RandomBytes(kImageBytes, 3));
  std::vector<std::string> paths;
  for (const RaidMember& m : a.form.members) paths.push_back(m.path);
  raidfix::CutMembers(source, {a.form.grid.rows, a.block, a.start}, paths);
  for (RaidMember& m : a.form.members) m.size = std::filesystem::file_size(m.path);

  const uint64_t row = 20;
  const auto& grid = a.form.grid.rows;
  const auto& cells = grid[row % grid.size()];
  auto parity = [](const std::string& cell) { return cell == "P" || cell == "Q"; };
  ASSERT_FALSE(parity(cells[1]));
  std::vector<int> gone;
  for (const std::string& holds : lost)
    for (int m = 0; m < members; ++m)
      if (m != 1 && !a.form.members[m].missing && (parity(cells[m]) ? cells[m] : "data") == holds) {
        a.form.members[m].missing = true;
        gone.push_back(m);
        break;
      }
  ASSERT_EQ(gone.size(), lost.size());
  DeviceRecord& raid = NewVirtualRaid(s.devices);
  EXPECT_TRUE(BuildVirtualRaid(&raid, a.form, nullptr));
  s.device = &raid;
  s.reference = test::ReadAt(source, 0, kImageBytes);
  s.reference.resize(raid.Size, 0);  // the last stripe rows hold zeros past the source

  // Member 1's block in stripe row 20.
  s.badFile = a.form.members[1].path;
  s.badFrom = a.start + row * a.block;
  s.badTo = s.badFrom + a.block;
  // Row 20 lacks the missing members' blocks and member 1's: with more of
  // them than the row has parity blocks, the first lost data block in device
  // order is where reads fail. Block numbers come from the layout's own cells.
  gone.push_back(1);
  if (gone.size() <= (with_q ? 2u : 1u)) return;
  uint64_t data_per_cycle = 0;
  for (const auto& r : grid)
    for (const auto& c : r) data_per_cycle += !parity(c);
  for (int member : gone) {
    if (parity(cells[member])) continue;
    const uint64_t number = (row / grid.size()) * data_per_cycle + std::stoull(cells[member]);
    const uint64_t at = number * a.block;
    if (!s.firstBad || at < *s.firstBad) s.firstBad = at;
  }
}

// Pieces of two images, out of order; with `raid`, an array's first bytes too.
void LogicVolume(Subject& s, bool raid) {
  std::vector<uint8_t> x, y;
  const std::string xp = MakeImage(s, "x.img", 4, &x), yp = MakeImage(s, "y.img", 5, &y);
  EXPECT_TRUE(OpenImageFile(xp, s.devices));
  DeviceRecord* xd = &s.devices.back();
  EXPECT_TRUE(OpenImageFile(yp, s.devices));
  DeviceRecord* yd = &s.devices.back();
  struct Part {
    DeviceRecord* device;
    const std::vector<uint8_t>* bytes;
    uint64_t start, size;
  };
  std::vector<Part> parts = {{yd, &y, 1 << 20, 700000}, {xd, &x, 4096, 1 << 20}, {yd, &y, 0, 333333}};
  std::vector<uint8_t> array_bytes;
  if (raid) {
    Array(s, false, {});
    array_bytes = std::move(s.reference);
    s.reference.clear();
    parts.insert(parts.begin() + 1, {s.device, &array_bytes, 65536, 500000});
  }
  DeviceRecord lv;
  lv.Kind = DeviceKind::LogicVolume;
  lv.Path = lv.DisplayName = "Logic Volume0";
  for (const Part& p : parts) {
    lv.Volume.Pieces.push_back({p.device, p.start, p.size});
    s.reference.insert(s.reference.end(), p.bytes->begin() + static_cast<ptrdiff_t>(p.start),
                       p.bytes->begin() + static_cast<ptrdiff_t>(p.start + p.size));
    if (p.device == xd) {
      // x's bytes at 300000 are bad: the piece from x holds them.
      s.firstBad = s.reference.size() - p.size + (300000 - p.start);
    }
  }
  lv.Size = s.reference.size();
  s.devices.push_back(std::move(lv));
  s.device = &s.devices.back();
  s.badFile = xp;
  s.badFrom = 300000;
  s.badTo = 300000 + 512;
}

// Evidence containers made by the real tools from random bytes. The bad
// range lies in a file of the container where the media bytes at `media`
// are stored as they are, so the read of that byte must fail.
void Container(Subject& s, const std::string& tool, const std::string& make, const std::string& opened,
               const std::string& bad_file) {
  if (!test::HaveTool(tool)) {
    s.skip = tool + " is not installed";
    return;
  }
  const std::string source = MakeImage(s, "a.img", 6, &s.reference);
  ASSERT_EQ(test::Shell("cd " + s.dir.path() + " && " + make), 0) << make;
  std::string why;
  ASSERT_TRUE(OpenImageFile(s.dir.File(opened), s.devices, &why)) << why;
  s.device = &s.devices.back();
  s.reference.resize(s.device->Size, 0);  // a VHD rounds the disk up to whole cylinders
  const uint64_t media = 1 << 20;
  s.badFile = s.dir.File(bad_file);
  const auto file = test::ReadAt(s.badFile, 0, std::filesystem::file_size(s.badFile));
  const auto found = std::search(file.begin(), file.end(), s.reference.begin() + media, s.reference.begin() + media + 64);
  ASSERT_NE(found, file.end());
  s.badFrom = static_cast<uint64_t>(found - file.begin());
  s.badTo = s.badFrom + 512;
  s.firstBad = media;
}

struct Kind {
  const char* name;
  std::function<void(Subject&)> make;
};
void PrintTo(const Kind& kind, std::ostream* os) { *os << kind.name; }

const Kind kKinds[] = {
    {"Image", Image},
    {"BlockDevice", BlockDevice},
    {"Raid", [](Subject& s) { Array(s, false, {}); }},
    {"RaidWithALostMember", [](Subject& s) { Array(s, false, {"data"}); }},
    {"RaidWithPAndQ", [](Subject& s) { Array(s, true, {}); }},
    {"RaidWithPAndQAndALostMember", [](Subject& s) { Array(s, true, {"data"}); }},
    {"RaidWithPAndQAndItsPLost", [](Subject& s) { Array(s, true, {"P"}); }},
    {"RaidWithPAndQAndTwoLostMembers", [](Subject& s) { Array(s, true, {"data", "data"}); }},
    {"RaidWithPAndQAndPLostWithADataMember", [](Subject& s) { Array(s, true, {"P", "data"}); }},
    {"RaidWithPAndQBothLost", [](Subject& s) { Array(s, true, {"P", "Q"}); }},
    {"LogicVolume", [](Subject& s) { LogicVolume(s, false); }},
    {"LogicVolumeOverARaid", [](Subject& s) { LogicVolume(s, true); }},
    {"Ewf", [](Subject& s) { Container(s, "ewfacquirestream", "ewfacquirestream -q -c none -t e < a.img", "e.E01", "e.E01"); }},
    {"SplitRaw", [](Subject& s) { Container(s, "split", "split -d -a 3 --numeric-suffixes=1 -b 1M a.img s.", "s.001", "s.002"); }},
    {"EwfCompressedInSegments", [](Subject& s) {
       Container(s, "ewfacquirestream", "ewfacquirestream -q -c fast -S 1048576 -t e < a.img", "e.E01", "e.E02");
     }},
    {"VmdkSparse", [](Subject& s) {
       Container(s, "qemu-img", "qemu-img convert -f raw -O vmdk -o subformat=monolithicSparse a.img d.vmdk", "d.vmdk", "d.vmdk");
     }},
    {"VmdkSplitSparse", [](Subject& s) {
       Container(s, "qemu-img", "qemu-img convert -f raw -O vmdk -o subformat=twoGbMaxExtentSparse a.img d.vmdk", "d.vmdk",
                 "d-s001.vmdk");
     }},
    {"VmdkStreamOptimised", [](Subject& s) {
       // Random grains do not deflate: the stream keeps them as stored blocks.
       Container(s, "qemu-img", "qemu-img convert -f raw -O vmdk -o subformat=streamOptimized a.img d.vmdk", "d.vmdk", "d.vmdk");
     }},
    {"VhdFixed", [](Subject& s) {
       Container(s, "qemu-img", "qemu-img convert -f raw -O vpc -o subformat=fixed a.img d.vhd", "d.vhd", "d.vhd");
     }},
    {"VhdDynamic", [](Subject& s) {
       Container(s, "qemu-img", "qemu-img convert -f raw -O vpc -o subformat=dynamic a.img d.vhd", "d.vhd", "d.vhd");
     }},
    {"Vhdx", [](Subject& s) { Container(s, "qemu-img", "qemu-img convert -f raw -O vhdx a.img d.vhdx", "d.vhdx", "d.vhdx"); }},
    {"Qcow2", [](Subject& s) { Container(s, "qemu-img", "qemu-img convert -f raw -O qcow2 a.img d.qcow2", "d.qcow2", "d.qcow2"); }},
    {"Qcow2Compressed", [](Subject& s) {
       Container(s, "qemu-img", "qemu-img convert -f raw -O qcow2 -c a.img d.qcow2", "d.qcow2", "d.qcow2");
     }},
};

class DeviceContract : public testing::TestWithParam<Kind> {
 protected:
  void SetUp() override {
    GetParam().make(s);
    if (!s.skip.empty()) GTEST_SKIP() << s.skip;
    ASSERT_NE(s.device, nullptr);
    ASSERT_EQ(s.device->Size, s.reference.size());
  }

  std::vector<uint8_t> Expected(uint64_t at, uint64_t n) const {
    return {s.reference.begin() + static_cast<ptrdiff_t>(at), s.reference.begin() + static_cast<ptrdiff_t>(at + n)};
  }

  Subject s;
};

// The bad range of the backing file, for the scope only.
struct BadSectors {
  BadSectors(const std::string& file, uint64_t from, uint64_t to) {
    ::setenv("TAMSOR_BAD_FILE", std::filesystem::canonical(file).c_str(), 1);
    ::setenv("TAMSOR_BAD_RANGES", (std::to_string(from) + "-" + std::to_string(to)).c_str(), 1);
  }
  ~BadSectors() {
    ::unsetenv("TAMSOR_BAD_FILE");
    ::unsetenv("TAMSOR_BAD_RANGES");
  }
};

TEST_P(DeviceContract, RandomReadsGiveTheReferenceBytes) {
  DeviceAccess access{s.device};
  ASSERT_TRUE(OpenDevice(access));
  std::mt19937_64 rng(7);
  std::vector<uint8_t> buffer;
  for (int i = 0; i < 300; ++i) {
    const uint64_t at = rng() % s.reference.size();
    const auto n = static_cast<uint32_t>(std::min<uint64_t>(1 + rng() % 200000, s.reference.size() - at));
    buffer.assign(n, 0xEE);
    ReadFailure why;
    ASSERT_EQ(ReadDevice(access, buffer.data(), n, at, &why), n) << at << "+" << n << ": " << why.Describe();
    EXPECT_EQ(why.kind, ReadFailure::Kind::None);
    ASSERT_EQ(buffer, Expected(at, n)) << at << "+" << n;
  }
  // One read of everything: every member, piece and segment in one request.
  buffer.assign(s.reference.size(), 0xEE);
  ASSERT_EQ(ReadDevice(access, buffer.data(), static_cast<uint32_t>(buffer.size()), 0), buffer.size());
  ASSERT_TRUE(buffer == s.reference);
}

TEST_P(DeviceContract, AReadAcrossTheEndStopsThereAndSaysSo) {
  DeviceAccess access{s.device};
  ASSERT_TRUE(OpenDevice(access));
  const uint64_t size = s.reference.size();
  std::vector<uint8_t> buffer(8192);
  ReadFailure why;
  ASSERT_EQ(ReadDevice(access, buffer.data(), 8192, size - 1000, &why), 1000u);
  buffer.resize(1000);
  EXPECT_EQ(buffer, Expected(size - 1000, 1000));
  EXPECT_EQ(why.kind, ReadFailure::Kind::PastEnd);
  EXPECT_EQ(why.at, size);
  EXPECT_EQ(ReadDevice(access, buffer.data(), 512, size + 4096, &why), 0u);
  EXPECT_EQ(why.kind, ReadFailure::Kind::PastEnd) << why.Describe();
}

TEST_P(DeviceContract, AFailedReadSaysWhereAndWhy) {
  DeviceAccess access{s.device};
  ASSERT_TRUE(OpenDevice(access));
  const BadSectors sectors(s.badFile, s.badFrom, s.badTo);
  std::vector<uint8_t> buffer;
  if (!s.firstBad) {
    // Parity rebuilds the failed block: the read delivers every byte.
    buffer.resize(1 << 20);
    ReadFailure why;
    ASSERT_EQ(ReadDevice(access, buffer.data(), 1 << 20, 0, &why), 1u << 20) << why.Describe();
    EXPECT_EQ(buffer, Expected(0, 1 << 20));
    return;
  }
  const uint64_t bad = *s.firstBad, from = bad - 5000;
  buffer.resize(20000);
  ReadFailure why;
  const uint32_t got = ReadDevice(access, buffer.data(), 20000, from, &why);
  ASSERT_LT(got, bad - from + 1);
  buffer.resize(got);
  EXPECT_EQ(buffer, Expected(from, got));
  EXPECT_EQ(why.kind, ReadFailure::Kind::Failed) << why.Describe();
  EXPECT_GE(why.at, from + got);
  EXPECT_LE(why.at, bad);
  EXPECT_NE(why.Describe().find("failed at offset " + std::to_string(why.at)), std::string::npos) << why.Describe();

  buffer.resize(512);
  EXPECT_EQ(ReadDevice(access, buffer.data(), 512, bad, &why), 0u);
  EXPECT_EQ(why.kind, ReadFailure::Kind::Failed);
  // The bytes before the bad range still come.
  ASSERT_EQ(ReadDevice(access, buffer.data(), 512, from, &why), 512u);
  EXPECT_EQ(buffer, Expected(from, 512));
}

TEST_P(DeviceContract, AccessesAndThreadsDoNotDisturbEachOther) {
  DeviceAccess first{s.device}, second{s.device};
  ASSERT_TRUE(OpenDevice(first));
  ASSERT_TRUE(OpenDevice(second));
  std::vector<uint8_t> buffer(65536);
  ASSERT_EQ(ReadDevice(second, buffer.data(), 65536, 12345), 65536u);
  EXPECT_TRUE(CloseDevice(second));
  ASSERT_EQ(ReadDevice(first, buffer.data(), 65536, 54321), 65536u);
  EXPECT_EQ(buffer, Expected(54321, 65536));
  EXPECT_EQ(ReadDevice(second, buffer.data(), 512, 0), 0u);  // closed

  std::vector<std::thread> threads;
  std::vector<int> wrong(4, 0);
  for (int t = 0; t < 4; ++t)
    threads.emplace_back([&, t] {
      std::mt19937_64 rng(100 + t);
      std::vector<uint8_t> b;
      for (int i = 0; i < 100; ++i) {
        const uint64_t at = rng() % (s.reference.size() - 70000);
        const auto n = static_cast<uint32_t>(1 + rng() % 70000);
        b.resize(n);
        if (ReadDevice(first, b.data(), n, at) != n || b != Expected(at, n)) ++wrong[t];
      }
    });
  for (auto& t : threads) t.join();
  EXPECT_EQ(wrong, std::vector<int>(4, 0));
}

// Scattered reads as an analysis makes them: unsorted, some touching, some
// overlapping, some a few KiB apart, one running past the device's end.
std::vector<PlannedRead> ScatteredReads(uint64_t size, std::vector<std::vector<uint8_t>>& buffers) {
  std::mt19937_64 rng(11);
  std::vector<std::pair<uint64_t, uint32_t>> ranges;
  for (int i = 0; i < 200; ++i) {
    const uint64_t at = rng() % (size - 70000);
    const auto n = static_cast<uint32_t>(1 + rng() % 70000);
    ranges.emplace_back(at, n);
    if (i % 5 == 0) ranges.emplace_back(at + n, 4096);                        // touching
    if (i % 7 == 0) ranges.emplace_back(at + n / 2, n);                        // overlapping
    if (i % 3 == 0) ranges.emplace_back(at + n + 3000 + rng() % 9000, 512);   // near
  }
  ranges.emplace_back(size - 1000, 8192);
  std::vector<PlannedRead> reads;
  buffers.resize(ranges.size());
  for (size_t i = 0; i < ranges.size(); ++i) {
    buffers[i].assign(ranges[i].second, 0xEE);
    reads.push_back({ranges[i].first, ranges[i].second, buffers[i].data()});
  }
  return reads;
}

// Every file the subject is made of leaves the OS's cache; true when any did.
bool EvictBackingFiles(const Subject& s) {
  bool evicted = false;
  for (const auto& entry : std::filesystem::directory_iterator(s.dir.path()))
    if (entry.is_regular_file()) evicted = test::EvictFromCache(entry.path().string()) || evicted;
  return evicted;
}

TEST_P(DeviceContract, PlannedReadsGiveWhatReadsOneByOneGive) {
  DeviceAccess access{s.device};
  ASSERT_TRUE(OpenDevice(access));
  const uint64_t size = s.reference.size();
  for (const bool cold : {false, true}) {
    const bool evicted = cold && EvictBackingFiles(s);
    std::vector<std::vector<uint8_t>> buffers;
    std::vector<PlannedRead> reads = ScatteredReads(size, buffers);
    ReadTally tally;
    const bool waited = ReadPlanned(access, reads, ReadPlanSettings{}, &tally);
    if (evicted && std::string_view(GetParam().name) == "Image") {
      EXPECT_TRUE(waited) << "the cold pass found the image cached";
    }
    for (size_t i = 0; i < reads.size(); ++i) {
      const PlannedRead& r = reads[i];
      if (r.offset + r.length > size) {
        EXPECT_FALSE(r.ok) << "past the end";
        continue;
      }
      ASSERT_TRUE(r.ok) << (cold ? "cold " : "warm ") << r.offset << "+" << r.length;
      ASSERT_EQ(buffers[i], Expected(r.offset, r.length)) << r.offset << "+" << r.length;
    }
    // Sorted and merged: fewer requests than reads, none of them backwards.
    EXPECT_LT(tally.Counts().requests, reads.size());
    EXPECT_EQ(tally.Counts().backwardSeeks, 0u);
  }
}

TEST_P(DeviceContract, APlannedReadOverABadSectorIsLeftToTheCaller) {
  DeviceAccess access{s.device};
  ASSERT_TRUE(OpenDevice(access));
  EvictBackingFiles(s);
  const BadSectors sectors(s.badFile, s.badFrom, s.badTo);
  std::vector<std::vector<uint8_t>> buffers;
  std::vector<PlannedRead> reads = ScatteredReads(s.reference.size(), buffers);
  if (s.firstBad) {
    buffers.emplace_back(4096, 0xEE);
    reads.push_back({*s.firstBad - 1000, 4096, buffers.back().data()});
  }
  // Small requests, so that most of them miss the bad sector.
  ReadPlanSettings small;
  small.maxRequest = 128 << 10;
  ReadPlanned(access, reads, small);
  size_t delivered = 0;
  for (size_t i = 0; i < reads.size(); ++i) {
    const PlannedRead& r = reads[i];
    const bool over_bad = s.firstBad && r.offset <= *s.firstBad && *s.firstBad < r.offset + r.length;
    if (over_bad) {
      EXPECT_FALSE(r.ok) << r.offset << "+" << r.length;
    }
    if (!r.ok) continue;
    ++delivered;
    ASSERT_EQ(buffers[i], Expected(r.offset, r.length)) << r.offset << "+" << r.length;
  }
  // Reads of other requests still come; where parity rebuilds the bad
  // block, every read inside the device does.
  if (s.firstBad) {
    EXPECT_GT(delivered, reads.size() / 2);
  } else {
    const auto past_end = std::count_if(reads.begin(), reads.end(), [&](const PlannedRead& r) {
      return r.offset + r.length > s.reference.size();
    });
    EXPECT_EQ(delivered, reads.size() - static_cast<size_t>(past_end));  // all but those past the end
  }
}

// A read past the OS's cache gives the device's bytes, or leaves the read to
// the usual path (0) where the reader cannot; over a bad sector it never
// gives a byte that was not read. A plain image read cold goes past the cache.
TEST_P(DeviceContract, AReadPastTheCacheGivesTheDevicesBytesOrLeavesTheRead) {
  DeviceAccess access{s.device};
  ASSERT_TRUE(OpenDevice(access));
  const uint64_t size = s.reference.size(), last = size - size % kUncachedAlignment;
  constexpr uint32_t kLength = 256 << 10;
  std::vector<uint8_t> storage(kLength + kUncachedAlignment);
  uint8_t* const buffer = storage.data() + (kUncachedAlignment - reinterpret_cast<uintptr_t>(storage.data()) %
                                                                     kUncachedAlignment) % kUncachedAlignment;
  for (const bool bad : {false, true}) {
    const bool evicted = EvictBackingFiles(s) && std::string_view(GetParam().name) == "Image";
    std::optional<BadSectors> sectors;
    if (bad) sectors.emplace(s.badFile, s.badFrom, s.badTo);
    uint64_t delivered = 0;
    for (const uint64_t at : {uint64_t{0}, uint64_t{1} << 20, last - 2 * kUncachedAlignment, last, size - 512}) {
      const auto n = static_cast<uint32_t>(std::min<uint64_t>(kLength, size - at));
      std::fill(buffer, buffer + kLength, 0xEE);
      const uint32_t got = access.Reader->ReadPastCache(buffer, n, at);
      ASSERT_LE(got, n) << at;
      if (bad && s.firstBad && at <= *s.firstBad && *s.firstBad < at + n) {
        EXPECT_LE(got, *s.firstBad - at) << at;
      }
      ASSERT_EQ(std::vector<uint8_t>(buffer, buffer + got), Expected(at, got)) << at;
      delivered += got;
    }
    if (evicted && !bad) {
      EXPECT_GT(delivered, 0u);
    }
  }
}

INSTANTIATE_TEST_SUITE_P(EveryKind, DeviceContract, testing::ValuesIn(kKinds),
                         [](const testing::TestParamInfo<Kind>& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace tamsor
