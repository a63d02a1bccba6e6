// The journal readers over the logs the Linux kernel wrote in
// tests/data/kernel-jfs (the journal and journal-dirty scenarios): every
// record as jfs_logdump -a dumped it when the volume was made (and as it
// dumps it now, where it is installed), the events against the operations
// the guest listed, and damage patched into copies of a real log.
#include "jfs2/journal.h"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <nlohmann/json.hpp>
#include <regex>
#include <set>
#include <sstream>
#include <tuple>

#include "jfs2/analysis.h"
#include "jfs2/geometry.h"
#include "jfs2/journal_events.h"
#include "jfs2/tree_walk.h"
#include "open/image_files.h"
#include "open/volume_groups.h"
#include "support/fixtures.h"

namespace tamsor {
namespace {

const std::string kData = TAMSOR_KERNEL_JFS_DIR;
constexpr const char* kLogdump = "/usr/sbin/jfs_logdump";

// One record as jfs_logdump prints it. A field it does not print stays unset.
struct DumpedRecord {
  uint32_t address = 0, previous = 0, backchain = 0;
  std::optional<uint32_t> type, tid, aggregate, length, fileset, inode, dataType, lineSize, nxd, pxdLength, pxdOffset,
      sync, iag, extentIndex;
};

struct Dump {
  uint32_t magic = 0, version = 0, serial = 0, size = 0, bsize = 0, state = 0, end = 0;
  std::vector<DumpedRecord> records;
};

uint32_t Number(const std::string& base, const std::string& digits) {
  return static_cast<uint32_t>(std::stoul(digits, nullptr, base == "x" ? 16 : 10));
}

Dump ParseDump(const std::string& path) {
  Dump d;
  std::ifstream in(path);
  std::string line;
  const std::regex head(
      R"(logrec d \d+\s+Logaddr= x ([0-9a-f]+)\s+Nextaddr= x ([0-9a-f]+)\s+Backchain = x ([0-9a-f]+))");
  const std::regex kind(R"(LOG_\w+\s*\(type = d (\d+)\)\s+logtid = d (\d+)\s+aggregate = d (\d+))");
  const std::regex field(R"(([A-Za-z][A-Za-z0-9 ]*?)\s*[:=] ([dxt]) ([0-9a-f]+))");
  std::smatch m;
  while (std::getline(in, line)) {
    if (std::regex_search(line, m, head)) {
      DumpedRecord r;
      r.address = Number("x", m[1]);
      r.previous = Number("x", m[2]);
      r.backchain = Number("x", m[3]);
      d.records.push_back(r);
      continue;
    }
    if (line.rfind("    0x", 0) == 0) continue;  // the hex dump of a record's data
    if (std::regex_search(line, m, kind) && !d.records.empty()) {
      DumpedRecord& r = d.records.back();
      r.type = Number("d", m[1]);
      r.tid = Number("d", m[2]);
      r.aggregate = Number("d", m[3]);
      continue;
    }
    for (auto it = std::sregex_iterator(line.begin(), line.end(), field); it != std::sregex_iterator(); ++it) {
      const std::string name = (*it)[1];
      const uint32_t value = Number((*it)[2], (*it)[3]);
      if (d.records.empty()) {
        if (name == "magic number") d.magic = value;
        if (name == "version") d.version = value;
        if (name == "serial") d.serial = value;
        if (name == "size") d.size = value;
        if (name == "bsize") d.bsize = value;
        if (name == "state") d.state = value;
        if (name == "end") d.end = value;
        continue;
      }
      DumpedRecord& r = d.records.back();
      if (name == "data length") r.length = value;
      if (name == "fileset") r.fileset = value;
      if (name == "inode") r.inode = value;
      if (name == "type") r.dataType = value;
      if (name == "l2linesize") r.lineSize = value;
      if (name == "nxd") r.nxd = value;
      if (name == "pxd length") r.pxdLength = value;
      if (name == "phys offset") r.pxdOffset = value;
      if (name == "sync") r.sync = value;
      if (name == "iag number") r.iag = value;
      if (name == "extent index") r.extentIndex = value;
    }
  }
  return d;
}

// A kernel volume unpacked and opened, its journal read.
struct KernelJournal {
  test::TempDir dir;
  std::string image;
  DeviceList devices;
  CollectingLogSink log;
  JfsEngine engine;
  Journal journal;
  bool read = false;

  explicit KernelJournal(const std::string& scenario) : image(dir.File(scenario + ".img")) {
    if (test::Shell("xz -dc " + kData + "/" + scenario + ".img.xz > " + image) != 0) return;
    if (!OpenImageFile(image, devices) || devices.front().Partitions.size() != 1) return;
    engine.Run.Output = &log;
    engine.Volume.Device = &devices.front();
    engine.Volume.Partition = &devices.front().Partitions.front();
    engine.Volume.Geometry = DecodeJfs2Geometry(*engine.Volume.Partition);
    read = ReadJournal(engine, nullptr, journal);
  }

  size_t Errors() const {
    return std::count_if(log.lines.begin(), log.lines.end(),
                         [](const LogLineRecord& l) { return l.kind == LogKind::Error; });
  }
};

void ExpectSameRecords(const Dump& dump, const Journal& j) {
  EXPECT_EQ(j.Superblock.Magic, dump.magic);
  EXPECT_EQ(j.Superblock.Version, dump.version);
  EXPECT_EQ(j.Superblock.Serial, dump.serial);
  EXPECT_EQ(j.Superblock.Size, dump.size);
  EXPECT_EQ(j.Superblock.BlockSize, dump.bsize);
  EXPECT_EQ(j.Superblock.State, dump.state);
  EXPECT_EQ(j.Superblock.End, dump.end);
  const std::vector<LogRecord>& ours = j.Reading.Records;
  ASSERT_EQ(ours.size(), dump.records.size());
  for (size_t i = 0; i < ours.size(); ++i) {
    const LogRecord& r = ours[i];
    const DumpedRecord& d = dump.records[i];
    SCOPED_TRACE(fmt::format("record {} at {:#x}", i, d.address));
    EXPECT_EQ(r.Address, d.address);
    EXPECT_EQ(r.Previous, d.previous);
    EXPECT_EQ(r.Backchain, d.backchain);
    // The oldest record is listed by address alone: jfs_logdump stops at the
    // page before it, where no record ends.
    if (!d.type) {
      EXPECT_EQ(i, ours.size() - 1);
      continue;
    }
    EXPECT_EQ(r.Type, *d.type);
    EXPECT_EQ(r.Tid, *d.tid);
    // jfs_logdump prints 0 as a mount record's aggregate; the kernel stores
    // the device number there (0xfe00, the guest's /dev/vda), as read.
    if (r.Type != kLogMount) {
      EXPECT_EQ(r.Aggregate, *d.aggregate);
    }
    EXPECT_EQ(r.Length, d.length.value_or(0));
    if (d.fileset) {
      EXPECT_EQ(r.Fileset, *d.fileset);
    }
    if (d.inode) {
      EXPECT_EQ(r.Inode, *d.inode);
    }
    if (d.dataType) {
      EXPECT_EQ(r.DataType, *d.dataType);
    }
    if (d.lineSize) {
      EXPECT_EQ(r.LineSize, *d.lineSize);
    }
    if (d.nxd) {
      EXPECT_EQ(r.LineSize, *d.nxd);
    }
    if (d.pxdLength) {
      EXPECT_EQ(r.Extent.Length, *d.pxdLength);
    }
    if (d.pxdOffset) {
      EXPECT_EQ(r.Extent.Address, *d.pxdOffset);
    }
    if (d.sync) {
      EXPECT_EQ(r.Sync, *d.sync);
    }
    if (d.iag) {
      EXPECT_EQ(r.AllocationPage, *d.iag);
    }
    if (d.extentIndex) {
      EXPECT_EQ(r.ExtentIndex, *d.extentIndex);
    }
  }
}

class KernelJournalTest : public testing::TestWithParam<std::string> {};

TEST_P(KernelJournalTest, EveryRecordAsJfsLogdumpDumpedIt) {
  KernelJournal k(GetParam());
  ASSERT_TRUE(k.read);
  EXPECT_EQ(k.Errors(), 0u);
  const Dump dump = ParseDump(kData + "/" + GetParam() + ".logdump.txt");
  ASSERT_GT(dump.records.size(), 100u);
  ExpectSameRecords(dump, k.journal);
}

TEST_P(KernelJournalTest, EveryRecordAsJfsLogdumpDumpsItNow) {
  if (!std::filesystem::exists(kLogdump)) GTEST_SKIP() << kLogdump << " is not installed";
  KernelJournal k(GetParam());
  ASSERT_TRUE(k.read);
  ASSERT_EQ(test::Shell("cd " + k.dir.File("") + " && " + kLogdump + " -a " + k.image + " > /dev/null 2>&1"), 0);
  ExpectSameRecords(ParseDump(k.dir.File("jfslog.dmp")), k.journal);
}

// One row of the guest's operation list.
struct Operation {
  std::string op, path, newPath;
  uint32_t inode = 0;
};

std::vector<Operation> ReadOperations(const std::string& path) {
  std::vector<Operation> ops;
  std::ifstream in(path);
  std::string line;
  while (std::getline(in, line)) {
    if (line.empty() || line[0] == '#') continue;
    std::stringstream fields(line);
    Operation o;
    std::string inode;
    std::getline(fields, o.op, '\t');
    std::getline(fields, o.path, '\t');
    std::getline(fields, o.newPath, '\t');
    std::getline(fields, inode, '\t');
    o.inode = static_cast<uint32_t>(std::stoul(inode));
    ops.push_back(o);
  }
  return ops;
}

std::string BaseName(const std::string& path) { return path.substr(path.rfind('/') + 1); }

bool Matches(const Operation& o, const JournalEvent& e) {
  if (o.inode != e.Inode) return false;
  if (o.op == "create") return e.Kind == JournalEventKind::Created && e.Name == BaseName(o.path);
  if (o.op == "delete") return e.Kind == JournalEventKind::Deleted && e.Name == BaseName(o.path);
  return e.Kind == JournalEventKind::Renamed && e.Name == BaseName(o.newPath) && e.OldName == BaseName(o.path);
}

TEST_P(KernelJournalTest, EventsAgainstTheOperationList) {
  KernelJournal k(GetParam());
  ASSERT_TRUE(k.read);
  const std::vector<Operation> ops = ReadOperations(kData + "/" + GetParam() + ".operations.tsv");
  ASSERT_GT(ops.size(), 20u);
  const JournalEvents events = ReconstructJournalEvents(k.journal.Reading.Records, k.journal.Image.Order);
  // Each operation takes the first event that matches it and that no
  // earlier operation took; the events come oldest first, as the operations.
  std::vector<bool> taken(events.Events.size(), false);
  size_t found = 0, last = 0;
  bool in_order = true;
  for (const Operation& o : ops) {
    for (size_t i = 0; i < events.Events.size(); ++i) {
      if (taken[i] || !Matches(o, events.Events[i])) continue;
      taken[i] = true;
      ++found;
      in_order = in_order && i >= last;
      last = i;
      break;
    }
  }
  const double recall = static_cast<double>(found) / ops.size();
  const double precision = events.Events.empty() ? 0 : static_cast<double>(found) / events.Events.size();
  std::printf("%s: %zu operations, %zu events, %zu matched: recall %.3f, precision %.3f\n", GetParam().c_str(),
              ops.size(), events.Events.size(), found, recall, precision);
  EXPECT_GE(recall, 0.90);
  EXPECT_GE(precision, 0.95);
  EXPECT_TRUE(in_order);
  // Every event of a named inode has the time of its inode's image.
  for (const JournalEvent& e : events.Events) EXPECT_TRUE(e.Time.has_value()) << e.Name;
}

INSTANTIATE_TEST_SUITE_P(Scenarios, KernelJournalTest, testing::Values("journal", "journal-dirty"));

TEST(KernelJournalEnd, ADirtyLogIsReadFromWhereItsPagesEnd) {
  KernelJournal clean("journal"), dirty("journal-dirty");
  ASSERT_TRUE(clean.read && dirty.read);
  EXPECT_EQ(clean.journal.Superblock.State, static_cast<uint32_t>(LogState::RedoDone));
  EXPECT_FALSE(clean.journal.EndFromPages);
  EXPECT_EQ(clean.journal.PagesEnd, clean.journal.Superblock.End);

  // Powered off mounted: the superblock still says the end it had at mount.
  const Journal& j = dirty.journal;
  EXPECT_EQ(j.Superblock.State, static_cast<uint32_t>(LogState::Mounted));
  ASSERT_TRUE(j.PagesEnd.has_value());
  EXPECT_TRUE(j.EndFromPages);
  EXPECT_EQ(j.End, *j.PagesEnd);
  EXPECT_NE(j.End, j.Superblock.End);
  const Dump dump = ParseDump(kData + "/journal-dirty.logdump.txt");
  EXPECT_EQ(j.End, dump.records.front().address);
  // The superblock's end is the oldest record: the whole log came after it.
  EXPECT_EQ(j.Reading.Records.back().Address, j.Superblock.End);
  const bool said = std::any_of(dirty.log.lines.begin(), dirty.log.lines.end(), [](const LogLineRecord& l) {
    return l.message.find("the pages' end") != std::string::npos;
  });
  EXPECT_TRUE(said);
}

// With the journal, the guest's own operations name the tree's leftovers.
// Each removed name stands in its folder with the inode it had when it last
// left (by a removal, or a rename that took the name away): the inference
// from the folder's order alone put some of them on another removed file.
// The files no folder names take the name they last had.
TEST(KernelJournalNames, RemovedNamesAndNamelessNodesAgreeWithTheOperations) {
  for (const std::string scenario : {"journal", "journal-dirty"}) {
    SCOPED_TRACE(scenario);
    KernelJournal k(scenario);
    ASSERT_TRUE(k.read);
    std::map<std::string, uint32_t> left;    // "Root/inbox/a.txt" -> the inode it left with
    std::map<uint32_t, std::string> latest;  // inode -> the last name it was given
    for (const Operation& o : ReadOperations(kData + "/" + scenario + ".operations.tsv")) {
      const std::string at = "Root" + o.path, to = "Root" + o.newPath;
      const std::string name = (o.op == "rename" ? to : at).substr((o.op == "rename" ? to : at).rfind('/') + 1);
      if (o.op == "delete" || o.op == "rename") left[at] = o.inode;
      if (o.op == "create" || o.op == "rename") {
        left.erase(o.op == "rename" ? to : at);
        latest[o.inode] = name;
      }
    }
    k.engine.NamesFromJournal = true;
    AnalyseAndMount(k.engine);
    size_t removed_names = 0, named = 0;
    ForEachNodeDepthFirst(k.engine.Nodes, [&](FileNode& n, const std::string& path) {
      if (n.deletedName) {
        const auto it = left.find(path);
        ASSERT_NE(it, left.end()) << path << " never left its folder";
        EXPECT_TRUE(n.journalInode) << path;
        EXPECT_EQ(n.inode, it->second) << path;
        ++removed_names;
      }
      if (path.rfind("Extra Found Files/#Folder1/", 0) == 0) {
        EXPECT_TRUE(n.journalName) << path;
        EXPECT_EQ(n.name, latest[n.inode]) << path;
        ++named;
      }
    });
    EXPECT_GE(removed_names, 2u);
    EXPECT_GE(named, 1u);
  }
}

// ---- the same log in big-endian order (as an AIX log device holds it) ---

// Reverses the bytes of one field in place.
void Reverse(std::vector<uint8_t>& bytes, size_t at, size_t width) {
  std::reverse(bytes.begin() + static_cast<std::ptrdiff_t>(at),
               bytes.begin() + static_cast<std::ptrdiff_t>(at + width));
}

// The byte `back` bytes before log address `address` in the record stream,
// which skips each page's header and trailer and goes from page 2 round to
// the last page.
size_t StreamByte(const LogImage& log, uint32_t address, uint32_t back) {
  uint32_t page = address / kLogPageBytes, offset = address % kLogPageBytes;
  if (offset < kLogPage.DataStart) {
    page = log.PageBefore(page);
    offset = kLogPage.DataEnd;
  }
  while (back > offset - kLogPage.DataStart) {
    back -= offset - kLogPage.DataStart;
    page = log.PageBefore(page);
    offset = kLogPage.DataEnd;
  }
  return size_t{page} * kLogPageBytes + offset - back;
}

// Reverses a field of `width` bytes whose first byte lies `back` bytes
// before `address` in the stream; its bytes may lie on two pages.
void ReverseInStream(const LogImage& log, std::vector<uint8_t>& bytes, uint32_t address, uint32_t back, size_t width) {
  std::vector<size_t> at;
  for (size_t i = 0; i < width; ++i) at.push_back(StreamByte(log, address, back - static_cast<uint32_t>(i)));
  for (size_t i = 0; i < width / 2; ++i) std::swap(bytes[at[i]], bytes[at[width - 1 - i]]);
}

// The kernel's log with every field the reader reads turned to big-endian:
// the superblock, each page's header and trailer, each record's descriptor
// and the line vectors of its data.
LogImage BigEndianCopy(const Journal& j) {
  const LogImage& le = j.Image;
  LogImage be = le;
  be.Order = ByteOrder::Big;
  std::vector<uint8_t>& b = be.Bytes;
  const size_t sb = size_t{kLogSuperblockPage} * kLogPageBytes;
  for (const FieldPlace f : {kLogSuperblock.Magic, kLogSuperblock.Version, kLogSuperblock.Serial, kLogSuperblock.Size,
                             kLogSuperblock.BlockSize, kLogSuperblock.Log2BlockSize, kLogSuperblock.Flag,
                             kLogSuperblock.State, kLogSuperblock.End})
    Reverse(b, sb + f.Offset, f.Width);
  for (uint32_t page = kLogFirstRecordPage; page < le.Pages; ++page)
    for (const FieldPlace f : {kLogPage.HeaderNumber, kLogPage.HeaderEnd, kLogPage.TrailerNumber, kLogPage.TrailerEnd})
      Reverse(b, size_t{page} * kLogPageBytes + f.Offset, f.Width);
  for (const LogRecord& r : j.Reading.Records) {
    std::vector<FieldPlace> fields = {kLogRecord.Tid, kLogRecord.Backchain, kLogRecord.Type, kLogRecord.Length,
                                      kLogRecord.Aggregate};
    const FieldPlace length = kExtentDescriptor.Length, high = kExtentDescriptor.AddressHigh,
                     low = kExtentDescriptor.AddressLow;
    auto extent = [&](size_t at) {
      for (const FieldPlace f : {length, high, low}) fields.push_back({at + f.Offset, f.Width});
    };
    if (r.Type == kLogSyncPoint) fields.push_back(kLogRecord.Sync);
    if (r.Type == kLogRedoPage || r.Type == kLogNoRedoPage || r.Type == kLogUpdateMap || r.Type == kLogNoRedoFile) {
      fields.insert(fields.end(), {kLogRecord.Fileset, kLogRecord.Inode, kLogRecord.DataType, kLogRecord.LineSize});
      extent(kLogRecord.Extent);
    }
    if (r.Type == kLogNoRedoInodeExtent) {
      fields.insert(fields.end(), {kLogRecord.Fileset, kLogRecord.AllocationPage, kLogRecord.ExtentIndex});
      extent(kLogRecord.InodeExtent);
    }
    for (const FieldPlace f : fields)
      ReverseInStream(le, b, r.Address, kLogRecord.Bytes - static_cast<uint32_t>(f.Offset), f.Width);
    if (r.Type != kLogRedoPage) continue;
    // The vectors, from the last: each follows the run of lines it names.
    const uint32_t data_end = kLogRecord.Bytes;  // back from the address
    uint32_t back = data_end;
    while (back < data_end + r.Length) {
      const uint32_t vector = back + kLogVector.Bytes;
      const uint32_t lines =
          r.Data[r.Length - (back - data_end) - kLogVector.Bytes + kLogVector.Lines.Offset] |
          uint32_t{r.Data[r.Length - (back - data_end) - kLogVector.Bytes + kLogVector.Lines.Offset + 1]} << 8;
      for (const FieldPlace f : {kLogVector.Offset, kLogVector.Lines})
        ReverseInStream(le, b, r.Address, vector - static_cast<uint32_t>(f.Offset), f.Width);
      back = vector + (lines << r.LineSize);
    }
  }
  return be;
}

// The reader takes its byte order as a parameter everywhere: the kernel's
// log turned big-endian reads as the same superblock, end, records and line
// runs. (Whether an AIX log keeps every field where the kernel's does is not
// settled without one; the journal command says so for an AIX volume.)
TEST(BigEndianJournal, TheKernelsLogTurnedBigEndianReadsTheSame) {
  KernelJournal k("journal");
  ASSERT_TRUE(k.read);
  const LogImage be = BigEndianCopy(k.journal);
  const Bytes sb = be.PageBytes(kLogSuperblockPage);
  ASSERT_TRUE(HasLogMagic(sb, ByteOrder::Big));
  EXPECT_FALSE(HasLogMagic(sb, ByteOrder::Little));
  const LogSuperblock super = ReadLogSuperblock(sb, ByteOrder::Big);
  EXPECT_EQ(super.Size, k.journal.Superblock.Size);
  EXPECT_EQ(super.End, k.journal.Superblock.End);
  EXPECT_EQ(super.State, k.journal.Superblock.State);
  EXPECT_EQ(FindEndFromPages(be).Address, k.journal.PagesEnd);
  EXPECT_EQ(DescribeTornPages(be), DescribeTornPages(k.journal.Image));
  const LogReading reading = ReadLogRecords(be, super.End);
  EXPECT_TRUE(reading.Faults.empty());
  const std::vector<LogRecord>& le = k.journal.Reading.Records;
  ASSERT_EQ(reading.Records.size(), le.size());
  size_t runs = 0;
  for (size_t i = 0; i < le.size(); ++i) {
    const LogRecord &a = le[i], &b = reading.Records[i];
    SCOPED_TRACE(fmt::format("record {} at {:#x}", i, a.Address));
    EXPECT_EQ(std::tie(b.Address, b.Previous, b.Type, b.Tid, b.Backchain, b.Aggregate, b.Length),
              std::tie(a.Address, a.Previous, a.Type, a.Tid, a.Backchain, a.Aggregate, a.Length));
    EXPECT_EQ(std::tie(b.Fileset, b.Inode, b.DataType, b.LineSize, b.Sync, b.AllocationPage, b.ExtentIndex),
              std::tie(a.Fileset, a.Inode, a.DataType, a.LineSize, a.Sync, a.AllocationPage, a.ExtentIndex));
    EXPECT_EQ(std::tie(b.Extent.Address, b.Extent.Length), std::tie(a.Extent.Address, a.Extent.Length));
    if (a.Type != kLogRedoPage) continue;
    std::string fault_le, fault_be;
    const std::vector<LogLines> lines_le = SplitLogLines(a, ByteOrder::Little, fault_le);
    const std::vector<LogLines> lines_be = SplitLogLines(b, ByteOrder::Big, fault_be);
    EXPECT_EQ(fault_be, fault_le);
    ASSERT_EQ(lines_be.size(), lines_le.size());
    for (size_t l = 0; l < lines_le.size(); ++l) {
      EXPECT_EQ(lines_be[l].Offset, lines_le[l].Offset);
      EXPECT_TRUE(std::equal(lines_be[l].Data.begin(), lines_be[l].Data.end(), lines_le[l].Data.begin(),
                             lines_le[l].Data.end()));
      ++runs;
    }
  }
  EXPECT_GT(runs, 100u);

  // Given as a log device, it is read by its magic's order and said to be
  // read with the kernel's layout.
  const std::string device = k.dir.File("big-endian.log");
  std::ofstream(device, std::ios::binary)
      .write(reinterpret_cast<const char*>(be.Bytes.data()), static_cast<std::streamsize>(be.Bytes.size()));
  ASSERT_TRUE(OpenImageFile(device, k.devices));
  Journal from_device;
  k.log.lines.clear();
  ASSERT_TRUE(ReadJournal(k.engine, &k.devices.back(), from_device));
  EXPECT_EQ(from_device.Image.Order, ByteOrder::Big);
  EXPECT_EQ(from_device.Reading.Records.size(), le.size());
  EXPECT_TRUE(std::any_of(k.log.lines.begin(), k.log.lines.end(), [](const LogLineRecord& l) {
    return l.message.find("not confirmed on an AIX-written log") != std::string::npos;
  }));
}

// An AIX aggregate on an LV of a volume group, its log (the kernel's, turned
// big-endian) first at the aggregate's end, then also on the group's 1 MiB
// log LV hd8: the journal is read from where it is found by what it holds,
// the log LV first, and the output says how it was found.
TEST(BigEndianJournal, AnAixVolumesLogIsFoundWhereItLiesByWhatItHolds) {
  KernelJournal k("journal");
  ASSERT_TRUE(k.read);
  const LogImage be = BigEndianCopy(k.journal);
  const std::string disk = k.dir.File("vg.img");
  ASSERT_EQ(test::Shell(test::BinPath("make-aix-disk") + " '" + disk + "' --preset vg >/dev/null"), 0);
  auto find = [](DeviceList& list, const std::string& name) -> DeviceRecord* {
    for (DeviceRecord& d : list)
      if (d.DisplayName == name) return &d;
    return nullptr;
  };
  // First in the aggregate's last MiB but one, as an in-line log lies: found
  // there by its superblock, and said to be.
  {
    DeviceList devices;
    ASSERT_TRUE(OpenImageFile(disk, devices));
    const DeviceRecord* usr = find(devices, "hd2");
    ASSERT_NE(usr, nullptr);
    uint64_t at = usr->Size - be.Bytes.size() - (64 << 10), written = 0;
    for (const VolumePiece& p : usr->Volume.Pieces) {
      if (at >= p.PieceSize) {
        at -= p.PieceSize;
        continue;
      }
      const uint64_t n = std::min<uint64_t>(p.PieceSize - at, be.Bytes.size() - written);
      test::WriteAt(disk, p.Start + at,
                    std::vector<uint8_t>(be.Bytes.begin() + static_cast<std::ptrdiff_t>(written),
                                         be.Bytes.begin() + static_cast<std::ptrdiff_t>(written + n)));
      written += n;
      at = 0;
      if (written == be.Bytes.size()) break;
    }
    ASSERT_EQ(written, be.Bytes.size());
  }
  const test::CliResult inline_log = test::RunCli("journal --records --json --quiet aixlv:hd2:" + disk);
  ASSERT_EQ(inline_log.status, 0) << inline_log.err;
  EXPECT_EQ(nlohmann::json::parse(inline_log.out)["records"].size(), k.journal.Reading.Records.size());
  EXPECT_NE(inline_log.out.find("found by its superblock at the aggregate's end"), std::string::npos);

  {
    DeviceList devices;
    ASSERT_TRUE(OpenImageFile(disk, devices));
    const DeviceRecord* log = find(devices, "hd8");
    ASSERT_NE(log, nullptr);
    ASSERT_EQ(log->Size, be.Bytes.size());
    ASSERT_EQ(log->Volume.Pieces.size(), 1u);
    test::WriteAt(disk, log->Volume.Pieces.front().Start, be.Bytes);
  }
  DeviceList devices;
  ASSERT_TRUE(OpenImageFile(disk, devices));
  CollectingLogSink said;
  EXPECT_EQ(FindAixLogVolume(devices, *find(devices, "hd2"), &said), find(devices, "hd8"));
  ASSERT_EQ(said.lines.size(), 1u);
  EXPECT_NE(said.lines.front().message.find("hd8, the only other LV"), std::string::npos);

  // The command line reads the same records from it, with no --log.
  const test::CliResult r = test::RunCli("journal --records --json --quiet aixlv:hd2:" + disk);
  ASSERT_EQ(r.status, 0) << r.err;
  const auto doc = nlohmann::json::parse(r.out);
  EXPECT_EQ(doc["records"].size(), k.journal.Reading.Records.size());
  EXPECT_EQ(doc["journal"]["end"], k.journal.Superblock.End);
}

// ---- damage patched into a copy of a real log --------------------------

void Put32(LogImage& log, size_t at, uint32_t v) {
  for (int i = 0; i < 4; ++i) log.Bytes[at + i] = static_cast<uint8_t>(v >> (8 * i));
}
void Put16(LogImage& log, size_t at, uint16_t v) {
  log.Bytes[at] = static_cast<uint8_t>(v);
  log.Bytes[at + 1] = static_cast<uint8_t>(v >> 8);
}
size_t PageAt(uint32_t page) { return size_t{page} * kLogPageBytes; }
// The byte of a descriptor field of the record at `address`, whose
// descriptor lies whole in its page.
size_t DescriptorField(uint32_t address, FieldPlace f) { return address - kLogRecord.Bytes + f.Offset; }

struct Damage {
  const char* name;
  // Patches the log; returns the end to read from.
  std::function<uint32_t(LogImage&, const std::vector<LogRecord>&, uint32_t end)> patch;
  // What the reading must give: records read (of the whole log's), and a
  // text that a fault, a note or a torn-page line holds.
  std::function<size_t(size_t all, const std::vector<LogRecord>&)> records;
  const char* says;
  bool fault;
};

// A record of the given type whose descriptor lies whole inside one page.
size_t Pick(const std::vector<LogRecord>& records, uint16_t type, size_t from) {
  for (size_t i = from; i < records.size(); ++i)
    if (records[i].Type == type && records[i].Address % kLogPageBytes >= kLogPage.DataStart + kLogRecord.Bytes)
      return i;
  return records.size();
}

TEST(JournalDamage, ATableOfPatchedLogs) {
  KernelJournal k("journal");
  ASSERT_TRUE(k.read);
  const std::vector<LogRecord>& all = k.journal.Reading.Records;
  ASSERT_EQ(all.size(), 360u);
  const size_t commit = Pick(all, kLogCommit, 100);
  ASSERT_LT(commit, all.size());

  const Damage cases[] = {
      {"a torn page: its trailer says another sequence",
       [](LogImage& log, const std::vector<LogRecord>&, uint32_t end) {
         Put32(log, PageAt(5) + kLogPage.TrailerNumber.Offset, 99999);
         return end;
       },
       [](size_t n, const std::vector<LogRecord>&) { return n; }, "log page 5 is torn", false},
      {"a torn page: its trailer's end is short of the header's, which the newest record needs",
       [](LogImage& log, const std::vector<LogRecord>&, uint32_t end) {
         Put16(log, PageAt(end / kLogPageBytes) + kLogPage.TrailerEnd.Offset, 200);
         return end;
       },
       [](size_t, const std::vector<LogRecord>&) { return size_t{0}; }, "lies past the last record end", true},
      {"a record claiming more data than a record holds",
       [commit](LogImage& log, const std::vector<LogRecord>& r, uint32_t end) {
         Put16(log, DescriptorField(r[commit].Address, kLogRecord.Length), 0x7ff0);
         return end;
       },
       [commit](size_t, const std::vector<LogRecord>&) { return commit; }, "more than a record holds", true},
      {"a record whose data would run into a page of another pass",
       [commit](LogImage& log, const std::vector<LogRecord>& r, uint32_t end) {
         const uint32_t page = r[commit].Address / kLogPageBytes;
         Put32(log, PageAt(page - 1) + kLogPage.HeaderNumber.Offset, 7);
         Put32(log, PageAt(page - 1) + kLogPage.TrailerNumber.Offset, 7);
         Put16(log, DescriptorField(r[commit].Address, kLogRecord.Length), 4096);
         return end;
       },
       [commit](size_t, const std::vector<LogRecord>&) { return commit; }, "of another pass", false},
      {"a back-chain that points at its own record",
       [commit](LogImage& log, const std::vector<LogRecord>& r, uint32_t end) {
         Put32(log, DescriptorField(r[commit].Address, kLogRecord.Backchain), r[commit].Address);
         return end;
       },
       [](size_t n, const std::vector<LogRecord>&) { return n; }, "the chain loops", true},
      {"a descriptor of no record type",
       [commit](LogImage& log, const std::vector<LogRecord>& r, uint32_t end) {
         Put16(log, DescriptorField(r[commit].Address, kLogRecord.Type), 0x1234);
         return end;
       },
       [commit](size_t, const std::vector<LogRecord>&) { return commit; }, "of no record type", true},
      {"an end outside the record pages",
       [](LogImage& log, const std::vector<LogRecord>&, uint32_t) { return LogAddress(log.Pages + 3, 100); },
       [](size_t, const std::vector<LogRecord>&) { return size_t{0}; }, "outside the log's record pages", true},
      {"a log whose oldest page was written over by a later pass",
       [](LogImage& log, const std::vector<LogRecord>&, uint32_t end) {
         const uint32_t newer = log.Page(2).Number + log.Pages - 2;
         Put32(log, PageAt(2) + kLogPage.HeaderNumber.Offset, newer);
         Put32(log, PageAt(2) + kLogPage.TrailerNumber.Offset, newer);
         return end;
       },
       [](size_t, const std::vector<LogRecord>& r) {
         // Every record whose bytes lie on page 3 or later; one that begins
         // with page 3 ends its predecessor on page 2.
         return static_cast<size_t>(std::count_if(r.begin(), r.end(), [](const LogRecord& x) {
           return x.Address / kLogPageBytes >= 3 &&
                  (x.Previous / kLogPageBytes >= 3 || x.Previous == LogAddress(2, kLogPage.DataEnd));
         }));
       },
       "overwritten when the log wrapped", false},
  };
  for (const Damage& c : cases) {
    SCOPED_TRACE(c.name);
    LogImage log = k.journal.Image;
    const uint32_t end = c.patch(log, all, k.journal.End);
    const LogReading reading = ReadLogRecords(log, end);
    EXPECT_EQ(reading.Records.size(), c.records(all.size(), all));
    std::vector<std::string> lines = c.fault ? reading.Faults : reading.Notes;
    if (!c.fault) {
      const std::vector<std::string> torn = DescribeTornPages(log);
      lines.insert(lines.end(), torn.begin(), torn.end());
    }
    const bool said = std::any_of(lines.begin(), lines.end(),
                                  [&](const std::string& l) { return l.find(c.says) != std::string::npos; });
    EXPECT_TRUE(said) << "no line says \"" << c.says << "\"";
    // What was read before the damage is the real log's.
    for (size_t i = 0; i < std::min(reading.Records.size(), all.size()); ++i)
      if (reading.Records[i].Address != all[i].Address) {
        ADD_FAILURE() << "record " << i << " differs";
        break;
      }
  }
}

// The log turned round its ring so that it runs from page 200 over the last
// page to page 2 and on: a log that wrapped is read across the wrap, record
// for record the same.
TEST(JournalDamage, ALogThatWrappedIsReadAcrossTheWrap) {
  KernelJournal k("journal");
  ASSERT_TRUE(k.read);
  const LogImage& plain = k.journal.Image;
  const uint32_t ring = plain.Pages - kLogFirstRecordPage, shift = 200;
  LogImage turned = plain;
  auto moved = [&](uint32_t page) { return (page - kLogFirstRecordPage + shift) % ring + kLogFirstRecordPage; };
  for (uint32_t p = kLogFirstRecordPage; p < plain.Pages; ++p)
    std::copy_n(plain.Bytes.begin() + PageAt(p), kLogPageBytes, turned.Bytes.begin() + PageAt(moved(p)));
  const uint32_t end = LogAddress(moved(k.journal.End / kLogPageBytes), k.journal.End % kLogPageBytes);
  const LogReading reading = ReadLogRecords(turned, end);
  EXPECT_TRUE(reading.Faults.empty());
  const std::vector<LogRecord>& all = k.journal.Reading.Records;
  ASSERT_EQ(reading.Records.size(), all.size());
  for (size_t i = 0; i < all.size(); ++i) {
    EXPECT_EQ(reading.Records[i].Address % kLogPageBytes, all[i].Address % kLogPageBytes);
    EXPECT_EQ(reading.Records[i].Type, all[i].Type);
    EXPECT_EQ(reading.Records[i].Tid, all[i].Tid);
    EXPECT_EQ(reading.Records[i].Data, all[i].Data);
  }
}

}  // namespace
}  // namespace tamsor
