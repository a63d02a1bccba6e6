// The device grammar of the command line read into a DeviceDescription, and the
// texts it turns away before anything is opened.
#include "open/device_description.h"

#include <gtest/gtest.h>

#include <vector>

#include "aix_vg.h"
#include "open/image_files.h"
#include "open/logic_volumes.h"
#include "open/virtual_raids.h"
#include "support/fixtures.h"

namespace tamsor {
namespace {

TEST(DeviceDescriptionParse, ReadsEachFormIntoItsFields) {
  DeviceDescription s;
  ASSERT_TRUE(ParseDeviceDescription("/evidence/disk.E01", s));
  EXPECT_EQ(s.kind, DescribedKind::Path);
  EXPECT_EQ(s.path, "/evidence/disk.E01");

  ASSERT_TRUE(ParseDeviceDescription("drive:3", s));
  EXPECT_EQ(s.kind, DescribedKind::Drive);
  EXPECT_EQ(s.drive, 3u);

  ASSERT_TRUE(ParseDeviceDescription("raid:a.tmd:m0.img,!m1.img,m2.img", s));
  EXPECT_EQ(s.kind, DescribedKind::Raid);
  EXPECT_EQ(s.path, "a.tmd");
  ASSERT_EQ(s.members.size(), 3u);
  EXPECT_EQ(s.members[1].path, "m1.img");
  EXPECT_TRUE(s.members[1].missing);
  EXPECT_FALSE(s.members[0].missing || s.members[2].missing);

  // A path may hold '@' and '+': the last of each splits the piece.
  ASSERT_TRUE(ParseDeviceDescription("lv:x@y+z.img@512+1024,b.img@+4096", s));
  EXPECT_EQ(s.kind, DescribedKind::LogicVolume);
  ASSERT_EQ(s.pieces.size(), 2u);
  EXPECT_EQ(s.pieces[0].path, "x@y+z.img");
  EXPECT_EQ(s.pieces[0].start, "512");
  EXPECT_EQ(s.pieces[0].size, "1024");
  EXPECT_EQ(s.pieces[1].start, "");

  ASSERT_TRUE(ParseDeviceDescription("aixlv:fslv00:hdisk1.img,hdisk2.img", s));
  EXPECT_EQ(s.kind, DescribedKind::AixLogicalVolume);
  EXPECT_EQ(s.lvName, "fslv00");
  EXPECT_EQ(s.pvs, (std::vector<std::string>{"hdisk1.img", "hdisk2.img"}));
}

TEST(DeviceDescriptionParse, TurnsAwayTextsNotOfTheGrammar) {
  for (const char* text : {"raid:no-members", "lv:a.img", "lv:a.img+5@0", "aixlv:name", "aixlv::pv.img",
                           "aixlv:name:", "drive:", "drive:x", "drive:-1"}) {
    DeviceDescription s;
    EXPECT_FALSE(ParseDeviceDescription(text, s)) << text;
  }
}

// Every `stride` bytes of the device, 4 KiB: enough to tell two devices apart.
std::vector<uint8_t> Samples(DeviceRecord& device, uint64_t stride) {
  DeviceAccess access{&device};
  EXPECT_TRUE(OpenDevice(access));
  std::vector<uint8_t> all, buffer(4096);
  for (uint64_t at = 0; at < device.Size; at += stride) {
    const uint32_t got = ReadDevice(access, buffer.data(), 4096, at);
    all.insert(all.end(), buffer.begin(), buffer.begin() + got);
  }
  return all;
}

// A device described for another program opens there as the same device:
// text, parsed, opened in a list of its own, reads the same bytes.
TEST(DescribeDevice, OpensAgainAsTheSameDevice) {
  test::TempDir dir;
  const aixfix::VgManifest m = aixfix::build_vg(aixfix::preset_vg(5), dir.File("pv.img"));
  test::WriteAt(dir.File("other.img"), 0, test::RandomBytes(3 << 20, 4));
  DeviceList devices;
  ASSERT_TRUE(OpenImageFile(dir.File("pv.img"), devices));
  ASSERT_TRUE(OpenImageFile(dir.File("other.img"), devices));
  DeviceRecord* lv = BuildLogicVolume(
      devices, {{dir.File("other.img"), "4096", "1048576"}, {dir.File("pv.img"), "0", "8192"}}, nullptr);
  ASSERT_NE(lv, nullptr);

  std::vector<DeviceRecord*> described = {&devices.front(), lv};
  for (DeviceRecord& d : devices)
    if (d.Detail.rfind("AIX LV", 0) == 0) described.push_back(&d);
  ASSERT_GT(described.size(), 2u) << "the volume group brings its logical volumes";
  for (DeviceRecord* d : described) {
    SCOPED_TRACE(d->DisplayName);
    const auto described = DescribeDevice(*d);
    ASSERT_TRUE(described.has_value());
    DeviceDescription parsed;
    ASSERT_TRUE(ParseDeviceDescription(FormatDeviceDescription(*described), parsed))
        << FormatDeviceDescription(*described);
    DeviceList elsewhere;
    DeviceRecord* again = OpenDescribedDevice(parsed, elsewhere, nullptr);
    ASSERT_NE(again, nullptr) << FormatDeviceDescription(*described);
    EXPECT_EQ(again->Size, d->Size);
    EXPECT_EQ(Samples(*again, 65536), Samples(*d, 65536));
  }

  // A virtual RAID keeps its layout in the form: no text names it.
  DeviceRecord& raid = NewVirtualRaid(devices);
  EXPECT_FALSE(DescribeDevice(raid).has_value());
  DeviceRecord comma;
  comma.Path = dir.File("a,b.img");
  EXPECT_FALSE(DescribeDevice(comma).has_value());
}

}  // namespace
}  // namespace tamsor
