/*
 * Checks the superblock code on byte buffers built in memory, and the read path on a small image
 * file. Superblock writes a block from chosen field values, which the first two tests feed to the
 * validity check and the label reader. The other two wire a JfsEngine by hand: the partition
 * record is filled first, the geometry is decoded from it, and a collecting log shows what was
 * reported. The engine holds pointers to local records, so those must outlive its use.
 */
#include <gtest/gtest.h>

#include "jfs2/engine.h"
#include "jfs2/superblock.h"
#include "support/fixtures.h"

namespace tamsor {
namespace {

using test::PutBe32;
using test::PutBe64;

// The numbers are stored big-endian. Both log2 values are signed so that a case can pass a
// negative one: -1 goes into the block as 0xFFFFFFFF.
std::vector<uint8_t> Superblock(uint32_t version, uint64_t size, uint32_t bs, int32_t l2bs, uint32_t pbs,
                                int32_t l2pbs) {
  std::vector<uint8_t> sb(512, 0);
  test::PutText(sb, 0, "J2FS");
  PutBe32(sb, 4, version);
  PutBe64(sb, 56, size);
  PutBe32(sb, 64, bs);
  PutBe32(sb, 68, static_cast<uint32_t>(l2bs));
  PutBe32(sb, 72, pbs);
  PutBe32(sb, 76, static_cast<uint32_t>(l2pbs));
  return sb;
}

TEST(Jfs2Superblock, ValidityRules) {
  // Some rows guard against arithmetic slips. 1ull << 32 has a low half of zero, so a check that
  // read just 32 bits of the size would wrongly refuse it. Block size 0 and log2 32 would seem to
  // agree if 1 << 32 were cut to 32 bits, yet that row must fail.
  const struct { const char* what; std::vector<uint8_t> sb; bool valid; } cases[] = {
      {"typical", Superblock(1, 1 << 21, 4096, 12, 512, 9), true},
      {"version 0", Superblock(0, 1 << 21, 4096, 12, 512, 9), true},
      {"version 10", Superblock(10, 1 << 21, 4096, 12, 512, 9), true},
      {"version 11", Superblock(11, 1 << 21, 4096, 12, 512, 9), false},
      {"physical 256", Superblock(1, 1 << 21, 4096, 12, 256, 8), false},
      {"physical 0", Superblock(1, 1 << 21, 4096, 12, 0, 0), false},
      {"physical 1024", Superblock(1, 1 << 21, 4096, 12, 1024, 10), true},
      {"physical 2048", Superblock(1, 1 << 21, 4096, 12, 2048, 11), true},
      {"physical 4096", Superblock(1, 1 << 21, 4096, 12, 4096, 12), true},
      {"physical log2 wrong", Superblock(1, 1 << 21, 4096, 12, 1024, 9), false},
      {"physical 1536", Superblock(1, 1 << 21, 4096, 12, 1536, 10), false},
      {"block log2 11", Superblock(1, 1 << 21, 4096, 11, 512, 9), false},
      {"block log2 negative", Superblock(1, 1 << 21, 4096, -1, 512, 9), false},
      {"block log2 32", Superblock(1, 1 << 21, 0, 32, 512, 9), false},
      {"block 0", Superblock(1, 1 << 21, 0, 0, 512, 9), false},
      {"size 1", Superblock(1, 1, 4096, 12, 512, 9), false},
      {"size high half set", Superblock(1, 1ull << 32, 4096, 12, 512, 9), true},
      {"size exactly one block", Superblock(1, 4096, 4096, 12, 512, 9), true},
  };
  for (const auto& c : cases) EXPECT_EQ(IsValidJfs2Superblock(c.sb), c.valid) << c.what;
  EXPECT_FALSE(IsValidJfs2Superblock(std::vector<uint8_t>(100, 0)));
}

TEST(Jfs2Superblock, VolumeNameEndsAtItsZeroOrAtByte511) {
  auto sb = Superblock(1, 1 << 21, 4096, 12, 512, 9);
  std::fill(sb.begin() + 30, sb.end(), 'n');  // no terminator before the end of the first 512 bytes
  // The bytes from 512 on are 'x', so a label that ran past the first 512 bytes would contain one.
  // It starts at byte 30 and must stop at 512, which makes 482 characters.
  sb.resize(1024, 'x');
  PartitionRecord r;
  ApplyJfs2Superblock(r, sb);
  EXPECT_EQ(r.Label.size(), 512u - 30);
  EXPECT_EQ(r.Label.find('x'), std::string::npos);
}

// A volume whose device (or own length) ends inside its superblock is said
// once; one that holds every byte the readers take of it is not. AIX
// readers take the first 512 bytes, Linux ones the first 168.
TEST(Jfs2Superblock, AVolumeCutInsideItsSuperblockIsSaid) {
  // The superblock lies 32768 bytes after the partition start. With a start of 1 << 20 that is
  // 1048576 + 32768 = 1081344, so a device that ends 511 bytes further on leaves 511 bytes. A
  // known device size that ends before the superblock must give 0 bytes, not a wrapped difference.
  const struct {
    const char* what;
    uint64_t device_size, start, length;
    const char* family;
    const char* says;  // "" when nothing is said
  } cases[] = {
      {"whole", 4 << 20, 0, 4 << 20, "AIX", ""},
      {"cut 100 bytes in", 32768 + 100, 0, 4 << 20, "AIX", "only 100 of the 512 bytes"},
      {"cut at its start", 32768, 0, 4 << 20, "AIX", "only 0 of the 512 bytes"},
      {"cut before it", 4096, 0, 4 << 20, "AIX", "only 0 of the 512 bytes"},
      {"cut at its 512th byte", 32768 + 512, 0, 4 << 20, "AIX", ""},
      {"behind a partition start", (1 << 20) + 32768 + 511, 1 << 20, 4 << 20, "AIX",
       "only 511 of the 512 bytes read of the superblock at byte 1081344"},
      {"a volume shorter than its superblock", 4 << 20, 0, 32768 + 64, "AIX", "only 64 of the 512"},
      {"Linux, 168 bytes there", 32768 + 168, 0, 4 << 20, "Linux", ""},
      {"Linux, 100 bytes there", 32768 + 100, 0, 4 << 20, "Linux", "only 100 of the 168 bytes"},
      {"size unknown", 0, 0, 4 << 20, "AIX", ""},
  };
  for (const auto& c : cases) {
    DeviceRecord device;
    device.DisplayName = "disk.img";
    device.Size = c.device_size;
    PartitionRecord part;
    part.Name = "Partition0";
    part.FsType = "JFS";
    part.JfsFamily = c.family;
    part.BlockSize = 4096;
    part.SectorSize = 512;
    part.Start = c.start;
    part.Length = c.length;
    CollectingLogSink log;
    JfsEngine engine;
    engine.Run.Output = &log;
    engine.Volume.Device = &device;
    engine.Volume.Partition = &part;
    engine.Volume.Geometry = DecodeJfs2Geometry(part);
    const bool whole = CheckSuperblockOnDevice(engine);
    if (*c.says == '\0') {
      EXPECT_TRUE(whole) << c.what;
      EXPECT_TRUE(log.lines.empty()) << c.what;
      continue;
    }
    EXPECT_FALSE(whole) << c.what;
    ASSERT_EQ(log.lines.size(), 1u) << c.what;
    EXPECT_EQ(log.lines[0].kind, LogKind::Error) << c.what;
    EXPECT_EQ(log.lines[0].message.rfind("disk.img: Partition0: ", 0), 0u) << log.lines[0].message;
    EXPECT_NE(log.lines[0].message.find(c.says), std::string::npos) << c.what << ": " << log.lines[0].message;
  }
}

// ReadAggregate widens reads to whole physical blocks; a read that fails
// names the offset it tried, which shows where each read went.
TEST(ReadAggregate, AlignsToPhysicalBlocksAndLogsTheOffsetRead) {
  test::TempDir dir;
  std::vector<uint8_t> data(8192);
  // i * 7 alone repeats every 256 bytes. Adding i / 256 shifts each 256-byte run by one more, so
  // data taken from a wrong block does not compare equal: byte 0 is 0 and byte 512 is 2.
  for (size_t i = 0; i < data.size(); ++i) data[i] = static_cast<uint8_t>(i * 7 + i / 256);
  test::WriteAt(dir.File("a.img"), 0, data);
  DeviceRecord device;
  device.Kind = DeviceKind::ImageFile;
  device.Path = device.DisplayName = dir.File("a.img");
  PartitionRecord part;
  part.SectorSize = 512;
  CollectingLogSink log;
  JfsEngine engine;
  engine.Run.Output = &log;
  engine.Volume.Device = &device;
  engine.Volume.Partition = &part;
  engine.Volume.Geometry = DecodeJfs2Geometry(part);
  DeviceAccess access{&device};
  ASSERT_TRUE(OpenDevice(access));

  // The first range lies inside one 512-byte block, the second is already aligned, and the third
  // covers bytes 100 to 611 and so touches two blocks. The caller must get exactly the bytes asked
  // for, without the widening.
  const struct { uint64_t offset; uint32_t length; } reads[] = {{1000, 10}, {512, 1024}, {100, 512}, {0, 8192}};
  for (const auto& r : reads) {
    std::vector<uint8_t> out(r.length, 0xEE);
    ASSERT_TRUE(ReadAggregate(engine, access, r.offset, out.data(), r.length));
    EXPECT_TRUE(std::equal(out.begin(), out.end(), data.begin() + r.offset)) << r.offset;
  }
  EXPECT_TRUE(log.lines.empty());

  part.Start = 1 << 20;  // past the end of the image: every read fails
  // The logged offset is the partition start plus the request rounded down to 512: 1000 becomes
  // 512, giving 1049088, while 100 becomes 0, giving 1048576.
  const struct { uint64_t offset; uint32_t length; uint64_t logged; } failing[] = {
      {1000, 10, (1 << 20) + 512}, {512, 1024, (1 << 20) + 512}, {100, 512, 1 << 20}};
  for (const auto& r : failing) {
    std::vector<uint8_t> out(r.length, 0xEE);
    EXPECT_FALSE(ReadAggregate(engine, access, r.offset, out.data(), r.length));
    EXPECT_EQ(out, std::vector<uint8_t>(r.length, 0xEE));  // left as it was
    ASSERT_FALSE(log.lines.empty());
    EXPECT_EQ(log.lines.back().caption, "error");
    EXPECT_EQ(log.lines.back().kind, LogKind::Error);
    EXPECT_EQ(log.lines.back().message, LogLeadIn(10075) + " " + device.DisplayName + "," + std::to_string(r.logged));
  }
  CloseDevice(access);
}

}  // namespace
}  // namespace tamsor
