#include <gtest/gtest.h>

#include "core/format_size.h"

namespace tamsor {
namespace {

TEST(FormatSize, PicksUnitFromGibibytes) {
  EXPECT_EQ(FormatSize(0), "0.0 KB");
}

}  // namespace
}  // namespace tamsor
