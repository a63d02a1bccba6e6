// The scans over AIX disks whose tables are gone, regions, and the
// scan-information file.
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <fstream>

#include "aix_disk.h"
#include "core/format_size.h"
#include "core/job_flags.h"
#include "scan/deep_scan.h"
#include "scan/quick_scan.h"
#include "scan/region_range.h"
#include "scan/scan_info.h"
#include "open/image_files.h"
#include "support/fixtures.h"

namespace tamsor {
namespace {

// An image opened as a device, with an engine on it.
struct Scanned {
  test::TempDir dir;
  std::string path = dir.File("disk.img");
  DeviceList devices;
  CollectingLogSink log;
  JfsEngine engine;

  void Open() {
    ASSERT_TRUE(OpenImageFile(path, devices));
    engine.Run.Output = &log;
    engine.Volume.Device = &devices.back();
  }
  std::vector<PartitionRecord> Found() const {
    std::vector<PartitionRecord> out;
    for (const auto& p : engine.Volume.Device->Partitions)
      if (p.State == 8) out.push_back(p);
    return out;
  }
  size_t Lines(const std::string& caption) const {
    return std::count_if(log.lines.begin(), log.lines.end(), [&](const auto& l) { return l.caption == caption; });
  }
};

class RecordingProgress : public ProgressSink {
 public:
  void SetRange(uint32_t r) override { range = r; }
  void SetPosition(uint32_t p) override { positions.push_back(p); }
  uint32_t range = 0;
  std::vector<uint32_t> positions;
};

class RecordingMap : public ScanMapSink {
 public:
  void Start(const ScanMapRange& r) override {
    cells = r.cells;
    range = r;
  }
  void Step(uint64_t written) override {
    steps.push_back(written);
    if (cancel_after && steps.size() == cancel_after) stop.store(1);
  }
  uint32_t cells = 99;
  ScanMapRange range;
  size_t cancel_after = 0;
  std::atomic<int> stop{0};
  std::vector<uint64_t> steps;
};

TEST(QuickScan, FindsEveryLogicalVolumeAndNoDecoyOnce) {
  Scanned s;
  const aixfix::DiskManifest m = aixfix::build(aixfix::preset_small(4, 3), s.path);
  s.Open();
  const size_t before = s.engine.Volume.Device->Partitions.size();  // the whole-device "Unknown"
  QuickScan(s.engine);
  const auto found = s.Found();
  ASSERT_EQ(found.size(), m.volumes.size());
  for (size_t i = 0; i < found.size(); ++i) {
    EXPECT_EQ(found[i].Start, m.volumes[i].start) << i;
    EXPECT_EQ(found[i].Length, m.volumes[i].length) << i;
    EXPECT_EQ(found[i].Label, m.volumes[i].label) << i;
    EXPECT_EQ(found[i].FsType, "JFS");
    EXPECT_EQ(found[i].DataOrigin, m.volumes[i].word84);
    EXPECT_EQ(found[i].Name, "Partition" + std::to_string(before + i));
    EXPECT_EQ(found[i].DevicePath, s.path);
  }
  EXPECT_TRUE(std::any_of(m.volumes.begin(), m.volumes.end(), [](const auto& v) { return v.straddles; }));
  ASSERT_EQ(s.Lines("Scan partition"), found.size());
  EXPECT_EQ(s.log.lines[0].message, LogLeadIn(10076) + ": " + FormatSize(static_cast<int64_t>(found[0].Start)) + " " +
                                         FormatSize(static_cast<int64_t>(found[0].Length)));
  EXPECT_EQ(s.log.lines[0].kind, LogKind::Good);

  QuickScan(s.engine);  // again: nothing new, no new line
  EXPECT_EQ(s.Found().size(), found.size());
  EXPECT_EQ(s.Lines("Scan partition"), found.size());
}

// The scans read several chunks at a time, from the cache or past it; a
// volume whose control block ends one such read and whose superblock begins
// the next, or whose control block opens a read, is found as any other.
TEST(QuickScan, AVolumeWhereOneReadEndsAndTheNextBeginsIsFound) {
  Scanned original;
  const aixfix::DiskManifest m = aixfix::build(aixfix::preset_small(3, 5), original.path);
  const aixfix::VolumeRecord& last = m.volumes.back();
  const uint64_t block = uint64_t{kBlockChunks} * kScanChunk;
  const uint64_t boundary = (last.start / block + 1) * block;
  const std::vector<uint8_t> disk = test::ReadAt(original.path, 0, m.disk_bytes);
  for (const uint64_t target : {boundary - 512, boundary, boundary - aixfix::kSuperblockDistance}) {
    ASSERT_GE(target, last.start) << "the disk can only be shifted forward";
    for (const bool cold : {false, true}) {
      Scanned s;
      const uint64_t shift = target - last.start;
      test::WriteAt(s.path, shift, disk);  // the disk behind `shift` zero bytes
      if (cold) test::EvictFromCache(s.path);
      s.Open();
      QuickScan(s.engine);
      const auto found = s.Found();
      ASSERT_EQ(found.size(), m.volumes.size()) << "control block at " << target << (cold ? ", cold" : "");
      for (size_t i = 0; i < found.size(); ++i) {
        EXPECT_EQ(found[i].Start, m.volumes[i].start + shift) << i;
        EXPECT_EQ(found[i].Length, m.volumes[i].length) << i;
      }
    }
  }
}

TEST(QuickScan, ScansOnlyThePartitionAndReportsChunks) {
  Scanned s;
  const aixfix::DiskManifest m = aixfix::build(aixfix::preset_small(3, 5), s.path);
  s.Open();
  const auto& second = m.volumes[1];
  PartitionRecord range;
  range.Start = second.start - 4096;
  range.Length = second.length + 8192;
  RecordingProgress progress;
  s.engine.Volume.Partition = &range;
  s.engine.Run.Progress = &progress;
  QuickScan(s.engine);
  ASSERT_EQ(s.Found().size(), 1u);
  EXPECT_EQ(s.Found()[0].Start, second.start);
  EXPECT_EQ(progress.range, range.Length >> 20);
  ASSERT_EQ(progress.positions.size(), progress.range);
  for (uint32_t i = 0; i < progress.range; ++i) EXPECT_EQ(progress.positions[i], i);
}

// A control block and its superblock written by hand at a byte offset.
void PlaceVolume(const std::string& path, uint64_t at, const char* type = "jfs2") {
  std::vector<uint8_t> cb(512, 0);
  test::PutText(cb, 0, "AIX LVCB");
  test::PutText(cb, 10, type);
  test::WriteAt(path, at, cb);
  std::vector<uint8_t> sb(512, 0);
  test::PutText(sb, 0, "J2FS");
  test::PutBe32(sb, 4, 1);
  test::PutText(sb, 30, "hand");
  test::PutBe64(sb, 56, 8192);
  test::PutBe32(sb, 64, 4096);
  test::PutBe32(sb, 68, 12);
  test::PutBe32(sb, 72, 512);
  test::PutBe32(sb, 76, 9);
  test::WriteAt(path, at + 32768, sb);
}

TEST(QuickScan, TheLastPieceOfTheRangeIsScannedAndTinyDevicesWork) {
  Scanned s;
  test::MakeSparseFile(s.path, 3 * 1048576 + 524288);  // 3.5 MiB
  PlaceVolume(s.path, 3 * 1048576 + 1024);
  s.Open();
  RecordingProgress progress;
  s.engine.Run.Progress = &progress;
  QuickScan(s.engine);
  EXPECT_EQ(progress.range, 3u);
  EXPECT_EQ(progress.positions, (std::vector<uint32_t>{0, 1, 2}));
  ASSERT_EQ(s.Found().size(), 1u);
  EXPECT_EQ(s.Found()[0].Start, 3u * 1048576 + 1024);

  Scanned tiny;
  test::MakeSparseFile(tiny.path, 10 * 1024);
  tiny.Open();
  QuickScan(tiny.engine);
  EXPECT_TRUE(tiny.Found().empty());
  EXPECT_TRUE(tiny.log.lines.empty());
}

TEST(DeepScan, WritesExactlyTheInodeLikeSectorsAndDrawsTheMap) {
  Scanned s;
  const aixfix::DiskManifest m = aixfix::build(aixfix::preset_small(3, 9), s.path);
  s.Open();
  RecordingMap map;
  s.engine.Run.ScanMap = &map;
  const std::string sectors = s.dir.File("sectors.tmscn");
  DeepScan(s.engine, sectors, 0, m.disk_bytes);
  EXPECT_EQ(s.Found().size(), m.volumes.size());
  // Read past the OS's cache, the scan writes the same file.
  const std::string cold_sectors = s.dir.File("cold.tmscn");
  test::EvictFromCache(s.path);
  JfsEngine cold;
  cold.Volume.Device = s.engine.Volume.Device;
  cold.Run.Output = &s.log;
  DeepScan(cold, cold_sectors, 0, m.disk_bytes);

  // The expected file, by the builder's own test over every sector that is not a control block.
  std::string want;
  std::ifstream disk(s.path, std::ios::binary);
  std::vector<char> sector(512);
  uint64_t count = 0;
  for (uint64_t at = 0; at < m.disk_bytes; at += 512) {
    disk.read(sector.data(), 512);
    const auto* b = reinterpret_cast<const uint8_t*>(sector.data());
    if (std::memcmp(b, "AIX LVCB", 8) == 0 && std::memcmp(b + 10, "jfs2", 4) == 0) continue;
    if (aixfix::looks_like_fileset_inode(b)) {
      want.append(sector.data(), 512);
      ++count;
    }
  }
  std::ifstream got_file(sectors, std::ios::binary);
  const std::string got((std::istreambuf_iterator<char>(got_file)), std::istreambuf_iterator<char>());
  EXPECT_EQ(got.size(), want.size());
  EXPECT_TRUE(got == want);
  std::ifstream cold_file(cold_sectors, std::ios::binary);
  EXPECT_TRUE(std::string(std::istreambuf_iterator<char>(cold_file), std::istreambuf_iterator<char>()) == want);
  for (const auto& stray : m.strays) {
    std::vector<uint8_t> b = test::ReadAt(s.path, stray.offset, 512);
    EXPECT_NE(got.find(std::string(b.begin(), b.end())), std::string::npos) << stray.offset;
  }
  EXPECT_EQ(map.cells, (m.disk_bytes + (100 << 20) - 1) / (100 << 20));  // a shorter last cell counts too
  uint64_t total = 0;
  for (uint64_t w : map.steps) total += w;
  EXPECT_EQ(total, count);
}

TEST(DeepScan, MapMessagesPerHundredMebibytesAndCancel) {
  Scanned s;
  test::MakeSparseFile(s.path, 250ull << 20);
  PlaceVolume(s.path, 10ull << 20);
  PlaceVolume(s.path, 150ull << 20);
  s.Open();
  RecordingMap map;
  s.engine.Run.ScanMap = &map;
  DeepScan(s.engine, s.dir.File("a.sec"), 0, 250ull << 20);
  EXPECT_EQ(map.cells, 3u);  // two of 100 MiB and the last 50 MiB
  EXPECT_EQ(map.steps.size(), 3u);
  EXPECT_EQ(map.range.firstByte, 0u);
  EXPECT_EQ(map.range.cellBytes, 100ull << 20);
  EXPECT_EQ(map.range.lastByte, 250ull << 20);
  EXPECT_FALSE(map.range.volumes);
  EXPECT_EQ(s.Found().size(), 2u);

  Scanned c;
  test::MakeSparseFile(c.path, 250ull << 20);
  PlaceVolume(c.path, 10ull << 20);
  PlaceVolume(c.path, 150ull << 20);
  c.Open();
  RecordingMap stop;
  stop.cancel_after = 1;
  c.engine.Run.ScanMap = &stop;
  c.engine.Run.Cancel.flag = &stop.stop;
  DeepScan(c.engine, c.dir.File("b.sec"), 0, 250ull << 20);
  EXPECT_EQ(c.Found().size(), 1u);  // the first 100 MiB only
  EXPECT_EQ(stop.steps.size(), 1u);  // nothing was scanned after the step that cancelled
}

// The quick scan marks each 100 MiB it read on the map, with the volumes
// found there; a cancel leaves the cells after it unread.
TEST(QuickScan, MarksEveryCellItReadWithTheVolumesFound) {
  Scanned s;
  test::MakeSparseFile(s.path, 250ull << 20);
  PlaceVolume(s.path, 150ull << 20);
  PlaceVolume(s.path, 160ull << 20);
  s.Open();
  RecordingMap map;
  RecordingProgress bar;
  s.engine.Run.ScanMap = &map;
  s.engine.Run.Progress = &bar;
  QuickScan(s.engine);
  EXPECT_EQ(map.cells, 3u);
  EXPECT_TRUE(map.range.volumes);
  EXPECT_EQ(map.range.lastByte, 250ull << 20);
  EXPECT_EQ(map.steps, (std::vector<uint64_t>{0, 2, 0}));
  EXPECT_TRUE(bar.positions.empty());  // the map moves the bar, not the chunks

  Scanned c;
  test::MakeSparseFile(c.path, 250ull << 20);
  PlaceVolume(c.path, 150ull << 20);
  c.Open();
  RecordingMap stop;
  stop.cancel_after = 1;
  c.engine.Run.ScanMap = &stop;
  c.engine.Run.Cancel.flag = &stop.stop;
  QuickScan(c.engine);
  EXPECT_EQ(stop.steps, (std::vector<uint64_t>{0}));
  EXPECT_TRUE(c.Found().empty());
}

TEST(DeepScan, FailuresAreLoggedAndScanningGoesOn) {
  Scanned s;
  test::MakeSparseFile(s.path, 3ull << 20);
  PlaceVolume(s.path, 1ull << 20);
  s.Open();
  // A sector file that cannot be created: its line and the reason, nothing scanned.
  EXPECT_FALSE(DeepScan(s.engine, s.dir.File("no/such/dir/x.sec"), 0, 3ull << 20));
  ASSERT_EQ(s.log.lines.size(), 2u);
  EXPECT_EQ(s.log.lines[0].message, LogLeadIn(10074) + ":" + s.dir.File("no/such/dir/x.sec"));
  EXPECT_EQ(s.log.lines[1].message, s.dir.File("no/such/dir/x.sec") + ": " + s.dir.File("no/such/dir") +
                                        ": No such file or directory");
  EXPECT_TRUE(s.Found().empty());
  // A range past the end of the device: the chunks that cannot be read are
  // logged, the rest is scanned.
  s.log.lines.clear();
  DeepScan(s.engine, s.dir.File("x.sec"), 0, 6ull << 20);
  EXPECT_EQ(s.Found().size(), 1u);
  EXPECT_EQ(s.Lines("error"), 3u);
  EXPECT_EQ(s.log.lines.back().message, LogLeadIn(10075) + " " + s.engine.Volume.Device->DisplayName + "," +
                                            std::to_string(5ull << 20));
}

TEST(LooksLikeFilesetInode, TheTestsOfEachForm) {
  auto inode = [](uint8_t type, uint8_t flag, uint64_t size, uint64_t blocks) {
    std::vector<uint8_t> s(512, 0);
    test::PutBe64(s, 0, 77);
    test::PutBe32(s, 12, 16);
    test::PutBe64(s, 32, size);
    test::PutBe64(s, 40, blocks);
    s[62] = static_cast<uint8_t>(type << 4);
    s[240] = flag;
    return s;
  };
  auto dir = inode(4, 0x83, 256, 0);
  dir[241] = 2, dir[248] = 1, dir[249] = 2;
  auto big_dir = dir;
  test::PutBe64(big_dir, 32, 4096);
  auto bad_index = dir;
  bad_index[249] = 9;
  auto paged = inode(4, 0x85, 4096, 1);
  paged[241] = 1, paged[248] = 1;
  auto file = inode(8, 0x83, 10000, 3);
  file[243] = 3;
  auto file_next = file;
  file_next[243] = 11;
  auto fileset = inode(8, 0x40, 100, 0);
  test::PutBe32(fileset, 12, 1);
  const struct { const char* what; std::vector<uint8_t> s; bool like; } cases[] = {
      {"inline directory", dir, true},
      {"inline directory of 4096 bytes", big_dir, false},
      {"index byte above 8", bad_index, false},
      {"paged directory", paged, true},
      {"file with extents", file, true},
      {"next index 11", file_next, false},
      {"inline file of 288 bytes", inode(8, 0x40, 288, 0), true},
      {"inline file of 289 bytes", inode(8, 0x40, 289, 0), false},
      {"inline directory flag 0x40", inode(4, 0x40, 256, 0), false},
      {"aggregate inode", fileset, false},
      {"symbolic link", inode(0xA, 0x40, 10, 0), false},
  };
  for (const auto& c : cases) EXPECT_EQ(LooksLikeFilesetInode(c.s, kAixByteOrder), c.like) << c.what;
}

TEST(CreateRegion, TakesTheAggregateOrTheTypedRange) {
  Scanned s;
  test::MakeSparseFile(s.path, 16ull << 20);
  PlaceVolume(s.path, 4ull << 20);
  s.Open();
  const size_t before = s.engine.Volume.Device->Partitions.size();
  ASSERT_TRUE(CreateRegion(s.engine, 4ull << 20, 123456));
  const PartitionRecord jfs = s.engine.Volume.Device->Partitions.back();
  EXPECT_EQ(jfs.Name, "Region" + std::to_string(before + 1) + " On " + s.path);
  EXPECT_EQ(jfs.FsType, "JFS");
  EXPECT_EQ(jfs.Label, "Region");
  EXPECT_EQ(jfs.Length, 8192u * 512);  // the aggregate's size, not the typed one
  EXPECT_EQ(jfs.State, 0);

  ASSERT_TRUE(CreateRegion(s.engine, 1ull << 20, 5000));
  const PartitionRecord plain = s.engine.Volume.Device->Partitions.back();
  EXPECT_EQ(plain.Name, "Region" + std::to_string(before + 2) + " On " + s.path);
  EXPECT_EQ(plain.FsType, "Unknown");
  EXPECT_EQ(plain.Length, 5000u);
  EXPECT_EQ(plain.SectorSize, 512u);
  EXPECT_EQ(plain.MetaOffset1, 0u);
  EXPECT_EQ(plain.MetaOffset2, kNoMetaOffset);

  s.engine.Volume.Device->Path = s.dir.File("gone.img");
  EXPECT_FALSE(CreateRegion(s.engine, 0, 10));
  EXPECT_EQ(s.log.lines.back().message, LogLeadIn(10074) + ":" + s.engine.Volume.Device->DisplayName);
}

TEST(RegionRange, UnitsAndTheAcceptanceRule) {
  const uint64_t total = 10737418240ull;  // 10 GiB
  EXPECT_EQ(RegionSizeLine(total, 512), "size: 10.0 GB(20971520 sectors)");
  EXPECT_FALSE(AcceptRegionRange(0, RegionValue("10", RegionUnit::GB, 512), total));
  EXPECT_TRUE(AcceptRegionRange(0, RegionValue("10737418239", RegionUnit::Bytes, 512), total));
  EXPECT_EQ(RegionValue("1", RegionUnit::Sectors, 512), 512u);
  EXPECT_EQ(RegionValue("1", RegionUnit::KB, 512), 1024u);
  EXPECT_EQ(RegionValue("abc", RegionUnit::MB, 512), 0u);
  EXPECT_EQ(RegionValue("4294967297", RegionUnit::TB, 512), 1099511627776ull);  // the low 32 bits: 1
  EXPECT_FALSE(AcceptRegionRange(5, 0, total));
  // Ranges whose end would wrap past 2^64 are refused.
  EXPECT_FALSE(AcceptRegionRange(~uint64_t{0} - 10, 100, total));
  EXPECT_FALSE(AcceptRegionRange(100, ~uint64_t{0} - 10, total));
  EXPECT_FALSE(AcceptRegionRange(0, RegionValue("-1", RegionUnit::Bytes, 512), total));
  EXPECT_FALSE(AcceptRegionRange(0, RegionValue("99999999999", RegionUnit::TB, 512), total));  // saturates
  EXPECT_EQ(RegionUnitName(RegionUnit::Sectors), std::string("Sectors"));
}

// The deep scan's range keeps the region rule but may reach the device's end.
TEST(RegionRange, TheDeepScanRangeMayEndAtTheEnd) {
  const uint64_t total = 10737418240ull;
  struct Case {
    uint64_t start, size;
    bool accepted;
  } const cases[] = {
      {0, total, true},                 // the whole device, the dialog's first range
      {total - 1, 1, true},             // the last byte
      {total - 1, 2, false},            // one past the end
      {total, 1, false},                // starts at the end
      {5, 0, false},                    // nothing to scan
      {~uint64_t{0} - 10, 100, false},  // would wrap past 2^64
      {100, ~uint64_t{0} - 10, false},
  };
  for (const Case& c : cases)
    EXPECT_EQ(AcceptScanRange(c.start, c.size, total), c.accepted) << c.start << "+" << c.size;
}

std::string ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

TEST(ScanInformation, SavedRecordsReloadExactlyOntoAFreshDevice) {
  Scanned s;
  test::MakeSparseFile(s.path, 1 << 20);
  s.Open();
  Scanned fresh;
  test::MakeSparseFile(fresh.path, 1ull << 41);  // records must lie on the device they name
  PartitionRecord a;
  a.DevicePath = fresh.path;
  a.Name = "Partition7";
  a.Label = "donn\xC3\xA9" "es;fin";  // non-ASCII, and a ";" that must not shift the fields
  a.FsType = "JFS";
  a.Flag = 3;
  a.State = 8;
  a.MetaSize = 1, a.BlockSize = 4096, a.MetaLength1 = 7, a.SectorSize = 512, a.MetaLength2 = 4294967295u;
  a.DataOrigin = 0x7FFFFFFFFFFFFFFFull, a.Start = 123456789012ull, a.Length = 1ull << 40;
  a.MetaOffset1 = 11;  // MetaOffset2 stays all ones: written as -1
  PartitionRecord b = a;
  b.Name = "Partition8";
  b.Label = "";
  s.engine.Volume.Device->Partitions.push_back(a);
  s.engine.Volume.Device->Partitions.push_back(b);
  const std::string file = s.dir.File("saved.tmscn");
  SaveScanInformation(s.engine, file);

  fresh.Open();
  EXPECT_TRUE(OpenScanInformation(fresh.engine, file));
  EXPECT_TRUE(fresh.log.lines.empty());
  auto found = fresh.Found();
  ASSERT_EQ(found.size(), 2u);
  a.Label = "donn\xC3\xA9" "es,fin";
  for (const auto& [got, want] : {std::pair{found[0], a}, std::pair{found[1], b}}) {
    EXPECT_EQ(got.DevicePath, want.DevicePath);
    EXPECT_EQ(got.Name, want.Name);
    EXPECT_EQ(got.Label, want.Label);
    EXPECT_EQ(got.FsType, want.FsType);
    EXPECT_EQ(got.Flag, want.Flag);
    EXPECT_EQ(got.MetaLength2, want.MetaLength2);
    EXPECT_EQ(got.DataOrigin, want.DataOrigin);
    EXPECT_EQ(got.Start, want.Start);
    EXPECT_EQ(got.Length, want.Length);
    EXPECT_EQ(got.MetaOffset1, want.MetaOffset1);
    EXPECT_EQ(got.MetaOffset2, kNoMetaOffset);
  }
  OpenScanInformation(fresh.engine, file);  // again: nothing added
  EXPECT_EQ(fresh.Found().size(), 2u);

  // The header is "ENY;<key>;DNE" scrambled with the fixed constant; the rest with the key.
  const std::string bytes = ReadFile(file);
  std::string header;
  for (size_t i = 0; i < bytes.size(); i += 2) {
    const char c = static_cast<char>(bytes[i] ^ bytes[1]);  // the high byte of "E" is 0 before scrambling
    header.push_back(c);
    if (header.size() >= 4 && header.substr(header.size() - 4) == ";DNE") break;
  }
  ASSERT_EQ(header.substr(0, 4), "ENY;");
  const int key = std::stoi(header.substr(4));
  EXPECT_GE(key, 128);
  EXPECT_LE(key, 186);
}

TEST(ScanInformation, BadFilesLoadNothingOrKeepWhatWasWhole) {
  Scanned s;
  test::MakeSparseFile(s.path, 1 << 20);
  s.Open();
  PartitionRecord r;
  r.DevicePath = s.path, r.Name = "Partition1", r.FsType = "JFS", r.State = 8, r.Start = 4096, r.BlockSize = 4096;
  r.SectorSize = 512;
  s.engine.Volume.Device->Partitions.push_back(r);
  r.Name = "Partition2", r.Start = 8192;
  s.engine.Volume.Device->Partitions.push_back(r);
  const std::string good = s.dir.File("good.tmscn");
  SaveScanInformation(s.engine, good);
  const std::string bytes = ReadFile(good);

  // An empty device writes exactly the header, "TAP;" and "DNE".
  Scanned empty;
  test::MakeSparseFile(empty.path, 1 << 20);
  empty.Open();
  SaveScanInformation(empty.engine, empty.dir.File("e.tmscn"));
  const std::string e = ReadFile(empty.dir.File("e.tmscn"));
  EXPECT_EQ(e.size(), 2 * (std::string("ENY;123;DNE").size() + 7));

  auto load = [&](const std::string& content) {
    Scanned t;
    t.path = s.path;  // the device the records name, opened afresh
    t.Open();
    std::ofstream(t.dir.File("f.tmscn"), std::ios::binary) << content;
    OpenScanInformation(t.engine, t.dir.File("f.tmscn"));
    return std::pair{t.Found().size(), t.Lines("error")};
  };
  EXPECT_EQ(load(bytes), (std::pair<size_t, size_t>{2, 0}));
  EXPECT_EQ(load(""), (std::pair<size_t, size_t>{0, 0}));  // no header: silently nothing
  std::string other = bytes;
  for (size_t i = 0; i < 22; ++i) other[i] = static_cast<char>(other[i] ^ 0x5A);  // another header constant
  EXPECT_EQ(load(other), (std::pair<size_t, size_t>{0, 0}));
  // Cut inside the second record: the first stays, the cut one is not added, one error line.
  const size_t second = bytes.size() - 6 - 40;
  EXPECT_EQ(load(bytes.substr(0, second)), (std::pair<size_t, size_t>{1, 1}));
  // Cut before "DNE": both records, but no section ended.
  EXPECT_EQ(load(bytes.substr(0, bytes.size() - 6)), (std::pair<size_t, size_t>{2, 1}));
  // A second section, scrambled with the file's key, adds its own record.
  const std::string key_text = [&] {
    std::string h;
    for (size_t i = 8; i < 14; i += 2) h.push_back(static_cast<char>(bytes[i] ^ bytes[1]));
    return h;
  }();
  const auto key = static_cast<uint8_t>(std::stoi(key_text));
  std::string section;
  for (char c : std::string("TAP;") + s.path + ";Partition3;;JFS;0;8;0;4096;0;512;0;0;12288;0;-1;-1;DNE") {
    section.push_back(static_cast<char>(c ^ key));
    section.push_back(static_cast<char>(key));
  }
  EXPECT_EQ(load(bytes + section), (std::pair<size_t, size_t>{3, 0}));

  // Records that do not lie on the device are refused, each with a line naming the value.
  auto section_of = [&](const std::string& records) {
    std::string out;
    for (char c : std::string("TAP;") + records + "DNE") {
      out.push_back(static_cast<char>(c ^ key));
      out.push_back(static_cast<char>(key));
    }
    return out;
  };
  const std::string past_end = s.path + ";P4;;JFS;0;8;0;4096;0;512;0;0;1048576;4096;-1;-1;";
  const std::string no_blocks = s.path + ";P5;;JFS;0;8;0;0;0;512;0;0;8192;4096;-1;-1;";
  const std::string wraps = s.path + ";P6;;JFS;0;8;0;4096;0;512;0;0;4096;-1;-1;-1;";
  EXPECT_EQ(load(bytes + section_of(past_end + no_blocks + wraps)), (std::pair<size_t, size_t>{2, 3}));

  const std::string missing = s.dir.File("none/x.tmscn");
  EXPECT_FALSE(SaveScanInformation(s.engine, missing));
  EXPECT_EQ(s.log.lines.end()[-2].message, LogLeadIn(10074) + ":" + missing);
  EXPECT_FALSE(OpenScanInformation(s.engine, s.dir.File("absent.tmscn")));
  EXPECT_EQ(s.log.lines.back().message, LogLeadIn(10074) + ":" + s.dir.File("absent.tmscn"));
}

// Each record is checked against the device it is loaded onto: one that
// names another device, reaches past its end or holds a value no volume has
// is refused with one line naming it, and the good record beside it is
// still loaded.
TEST(ScanInformation, RecordsThatDoNotFitTheDeviceAreRefusedOneLineEach) {
  test::TempDir dir;
  const std::string disk = dir.File("disk.img");
  test::MakeSparseFile(disk, 1 << 20);
  auto units = [](const std::string& ascii, uint8_t key) {
    std::string out;
    for (char c : ascii) out += {static_cast<char>(c ^ key), static_cast<char>(key)};
    return out;
  };
  // Name, device, FsType, block size, sector size, start, length, and a
  // Flag field: the rest as a scan writes them.
  struct Case {
    std::string device, fs, block, sector, start, length, flag;
    std::string refusal;  // "" when the record is loaded
  };
  const std::string same = dir.path() + "/./disk.img";
  const std::vector<Case> cases = {
      {disk, "JFS", "4096", "512", "4096", "1044480", "0", ""},  // ends at the device's last byte
      {same, "JFS", "1024", "1024", "0", "4096", "3", ""},       // the same file, named another way
      {disk, "Unknown", "0", "512", "0", "1048576", "0", ""},    // a region of no file system
      {"/etc/shadow", "JFS", "4096", "512", "0", "4096", "0", "belongs to the device /etc/shadow"},
      {"/dev/zero", "JFS", "4096", "512", "0", "4096", "0", "belongs to the device /dev/zero"},
      {disk, "JFS", "4096", "512", "4096", "1073741824", "0", "ends past the device's 1048576 bytes"},
      {disk, "JFS", "4096", "512", "1048576", "4096", "0", "starts at byte 1048576"},
      {disk, "JFS", "4096", "512", "4096", "-1", "0", "is beyond any device"},
      {disk, "JFS", "3", "512", "0", "4096", "0", "its block size is 3"},
      {disk, "JFS", "8192", "512", "0", "8192", "0", "its block size is 8192"},
      {disk, "JFS", "256", "256", "0", "4096", "0", "its sector size is 256"},
      {disk, "JFS", "0", "512", "0", "4096", "0", "its block size is 0"},
      {disk, "JFS", "512", "1024", "0", "4096", "0", "smaller than its sector size"},
      {disk, "JFS", "4096", "520", "0", "4096", "0", "its sector size is 520"},
      {disk, "JFS", "4096", "0", "0", "4096", "0", "its sector size is 0"},
      {disk, "JFS", "4096", "512", "0", "4096", "256", "its Flag \"256\""},
      {disk, "JFS", "4096", "512", "0x10", "4096", "0", "its Start \"0x10\""},
      {disk, "JFS", "40 96", "512", "0", "4096", "0", "its BlockSize \"40 96\""},
  };
  for (const Case& c : cases) {
    const std::string good = disk + ";Good;;JFS;0;8;0;4096;0;512;0;0;8192;4096;-1;-1;";
    const std::string odd = c.device + ";Odd;;" + c.fs + ";" + c.flag + ";8;0;" + c.block + ";0;" + c.sector +
                            ";0;0;" + c.start + ";" + c.length + ";-1;-1;";
    const std::string file = dir.File("f.tmscn");
    std::filesystem::remove(file);
    std::ofstream(file, std::ios::binary) << units("ENY;0;DNE", 0xA7) + units("TAP;" + good + odd + "DNE", 0);
    Scanned t;
    t.path = disk;
    t.Open();
    EXPECT_TRUE(OpenScanInformation(t.engine, file)) << odd;
    std::vector<std::string> names, errors;
    for (const auto& p : t.Found()) names.push_back(p.Name);
    for (const auto& l : t.log.lines)
      if (l.kind == LogKind::Error) errors.push_back(l.message);
    if (c.refusal.empty()) {
      EXPECT_EQ(names, (std::vector<std::string>{"Good", "Odd"})) << odd;
      EXPECT_TRUE(errors.empty()) << odd << "\n" << (errors.empty() ? "" : errors[0]);
    } else {
      EXPECT_EQ(names, std::vector<std::string>{"Good"}) << odd;
      ASSERT_EQ(errors.size(), 1u) << odd;
      EXPECT_EQ(errors[0].rfind(file + ": record Odd refused: ", 0), 0u) << errors[0];
      EXPECT_NE(errors[0].find(c.refusal), std::string::npos) << errors[0];
    }
  }
}

// A file of 20,000 empty sections before the one with a record: reads that
// start small and grow still find the record behind them (the time this
// takes is measured by no test).
TEST(ScanInformation, AFileOfManySmallSectionsKeepsTheRecordBehindThem) {
  Scanned t;
  test::MakeSparseFile(t.path, 1 << 20);
  t.Open();
  auto units = [](const std::string& ascii, uint8_t key) {
    std::string out;
    for (char c : ascii) out += {static_cast<char>(c ^ key), static_cast<char>(key)};
    return out;
  };
  std::string file = units("ENY;0;DNE", 0xA7);  // key 0: the sections are plain UTF-16LE
  for (int i = 0; i < 20000; ++i) file += units("TAP;DNE", 0);
  file += units("TAP;" + t.path + ";Partition1;;JFS;0;8;0;4096;0;512;0;0;65536;983040;-1;-1;DNE", 0);
  std::ofstream(t.dir.File("many.tmscn"), std::ios::binary) << file;
  OpenScanInformation(t.engine, t.dir.File("many.tmscn"));
  ASSERT_EQ(t.Found().size(), 1u);
  EXPECT_EQ(t.Found()[0].Start, 65536u);
  EXPECT_EQ(t.Lines("error"), 0u);
}

}  // namespace
}  // namespace tamsor
