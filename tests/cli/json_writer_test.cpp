// The node listing's JSON writer gives the bytes the JSON library gives for
// the same values: every escape, and damaged UTF-8 replaced the same way.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "cli/json_writer.h"

namespace tamsor::cli {
namespace {

std::string Library(const std::string& text) {
  return nlohmann::ordered_json(text).dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
}

TEST(JsonWriter, StringsAreWrittenAsTheLibraryWritesThem) {
  std::string every_byte;
  for (int c = 1; c < 256; ++c) every_byte += static_cast<char>(c);
  const std::string cases[] = {
      "", "plain/path.txt", "quote\" and back\\slash", std::string("nul\0in", 6), "\b\f\n\r\t\x01\x1f\x7f",
      "caf\xc3\xa9 \xe6\x97\xa5\xe6\x9c\xac \xf0\x9f\x98\x80",     // two-, three- and four-byte forms
      "\xc3", "\xe6\x97", "\xf0\x9f\x98",                          // cut short at the end
      "\xc0\xaf", "\xe0\x80\xaf", "\xed\xa0\x80", "\xf4\x90\x80\x80",  // overlong, surrogate, past U+10FFFF
      "\x80\xbf", "a\xffz", "\xfe\xfe\xff", every_byte,
  };
  for (const std::string& text : cases) {
    std::string mine;
    AppendJsonString(mine, text);
    EXPECT_EQ(mine, Library(text)) << nlohmann::ordered_json(text).dump(-1, ' ', true,
                                                                       nlohmann::ordered_json::error_handler_t::replace);
  }
}

TEST(JsonWriter, AnObjectIsCompactWithItsMembersInOrder) {
  std::string out;
  {
    JsonObjectWriter j(out);
    j.String("path", "Root/a \"b\"");
    j.Number("size", UINT64_MAX);
    j.Number("kind", 0);
    j.True("deleted");
    j.Strings("names", {"Root/x", "Root/y\n"});
  }
  const nlohmann::ordered_json library = {{"path", "Root/a \"b\""},
                                          {"size", UINT64_MAX},
                                          {"kind", 0},
                                          {"deleted", true},
                                          {"names", {"Root/x", "Root/y\n"}}};
  EXPECT_EQ(out, library.dump(-1));
}

}  // namespace
}  // namespace tamsor::cli
