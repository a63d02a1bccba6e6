// The device grammar of the command line read into a DeviceSpec, and the
// texts it turns away before anything is opened.
#include <gtest/gtest.h>

#include "open/device_spec.h"

namespace tamsor {
namespace {

TEST(DeviceSpecParse, ReadsEachFormIntoItsFields) {
  DeviceSpec s;
  ASSERT_TRUE(ParseDeviceSpec("/evidence/disk.E01", s));
  EXPECT_EQ(s.kind, DeviceSpecKind::Path);
  EXPECT_EQ(s.path, "/evidence/disk.E01");

  ASSERT_TRUE(ParseDeviceSpec("drive:3", s));
  EXPECT_EQ(s.kind, DeviceSpecKind::Drive);
  EXPECT_EQ(s.drive, 3u);

  ASSERT_TRUE(ParseDeviceSpec("raid:a.tmd:m0.img,!m1.img,m2.img", s));
  EXPECT_EQ(s.kind, DeviceSpecKind::Raid);
  EXPECT_EQ(s.path, "a.tmd");
  ASSERT_EQ(s.members.size(), 3u);
  EXPECT_EQ(s.members[1].path, "m1.img");
  EXPECT_TRUE(s.members[1].missing);
  EXPECT_FALSE(s.members[0].missing || s.members[2].missing);

  // A path may hold '@' and '+': the last of each splits the piece.
  ASSERT_TRUE(ParseDeviceSpec("lv:x@y+z.img@512+1024,b.img@+4096", s));
  EXPECT_EQ(s.kind, DeviceSpecKind::LogicVolume);
  ASSERT_EQ(s.pieces.size(), 2u);
  EXPECT_EQ(s.pieces[0].path, "x@y+z.img");
  EXPECT_EQ(s.pieces[0].start, "512");
  EXPECT_EQ(s.pieces[0].size, "1024");
  EXPECT_EQ(s.pieces[1].start, "");

  ASSERT_TRUE(ParseDeviceSpec("aixlv:fslv00:hdisk1.img,hdisk2.img", s));
  EXPECT_EQ(s.kind, DeviceSpecKind::AixLogicalVolume);
  EXPECT_EQ(s.lvName, "fslv00");
  EXPECT_EQ(s.pvs, (std::vector<std::string>{"hdisk1.img", "hdisk2.img"}));
}

TEST(DeviceSpecParse, TurnsAwayTextsNotOfTheGrammar) {
  for (const char* text : {"raid:no-members", "lv:a.img", "lv:a.img+5@0", "aixlv:name", "aixlv::pv.img",
                           "aixlv:name:", "drive:", "drive:x", "drive:-1"}) {
    DeviceSpec s;
    EXPECT_FALSE(ParseDeviceSpec(text, s)) << text;
  }
}

}  // namespace
}  // namespace tamsor
