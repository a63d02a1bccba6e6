/*
 * Checks the core helpers for sizes, byte order, text, numbers and log lines against exact
 * expected results, mainly at the edges where a unit changes, a buffer ends, a sum overflows or
 * bytes stop being valid text. The tests call the helpers directly and touch no disk. CSV cells
 * are also decoded again by a small reader kept here, so that writing and reading back are checked
 * as a pair. The log tests gather lines in a collecting sink and compare them with the lead-ins
 * currently set, which outlive a single call, so a test that replaces one has to put it back.
 */
#include <gtest/gtest.h>

#include "core/byte_order.h"
#include "core/format_size.h"
#include "core/log.h"
#include "core/numbers.h"
#include "core/text.h"

namespace tamsor {
namespace {

TEST(FormatSize, PicksTheUnitFromTheSizeInGibibytes) {
  const struct {
    int64_t bytes;
    const char* text;
  } cases[] = {
      {0, "0.0 KB"},
      {100000, "97.7 KB"},
      {107374, "104.9 KB"},           // just below 0.0001 GiB
      {107375, "0.1 MB"},             // just above it
      {107374182, "102.4 MB"},        // just below 0.1 GiB
      {107374183, "0.1 GB"},
      {1099511627776, "1024.0 GB"},   // exactly 1 TiB is not above 1
      {1099511627777, "1.0 TB"},
      {5497558138880, "5.0 TB"},
      {-1024, "-1.0 KB"},
  };
  for (const auto& c : cases) EXPECT_EQ(FormatSize(c.bytes), c.text) << c.bytes;
}

TEST(ByteOrder, ReadsBothOrdersAndNothingOutsideTheBuffer) {
  const uint8_t raw[] = {0x01, 0x02, 0x03, 0x04, 0x05, 0x06, 0x07, 0x08};
  const Bytes b(raw);
  EXPECT_EQ(le16(b, 0), 0x0201);
  EXPECT_EQ(be16(b, 0), 0x0102);
  EXPECT_EQ(le32(b, 4), 0x08070605u);
  EXPECT_EQ(be24(b, 1), 0x020304u);
  EXPECT_EQ(be64(b, 0), 0x0102030405060708ull);
  EXPECT_EQ(le64(b, 0), 0x0807060504030201ull);
  // The braces give offset and width: {1, 3} covers 02 03 04. A field that only partly fits yields
  // 0 instead of the bytes that are there, so a caller cannot tell it from a stored zero by the
  // result alone.
  EXPECT_EQ(ReadField(b, {1, 3}, ByteOrder::Big), 0x020304u);
  EXPECT_EQ(ReadField(b, {1, 3}, ByteOrder::Little), 0x040302u);
  EXPECT_EQ(ReadField(b, {6, 4}, ByteOrder::Big), 0u);  // would run past the end
  EXPECT_EQ(le32(b, 5), 0u);  // would run past the end
  EXPECT_EQ(u8(b, 8), 0u);
  // With 64-bit or 32-bit offsets alike, SIZE_MAX - 2 plus 8 wraps to 5, which a plain "end <=
  // size" comparison would accept for this 8-byte buffer.
  EXPECT_EQ(be64(b, SIZE_MAX - 2), 0u);  // an offset that would wrap
  EXPECT_FALSE(HasText(b, 6, "abc"));
  const uint8_t name[] = {'a', 'b', 0, 'c'};
  // The last argument caps the length, and the text ends at whichever comes first: the zero, the
  // cap or the end of the buffer.
  EXPECT_EQ(ZeroTerminated(Bytes(name), 0, 10), "ab");
  EXPECT_EQ(ZeroTerminated(Bytes(name), 3, 10), "c");  // ends at the buffer
  EXPECT_EQ(ZeroTerminated(Bytes(name), 0, 1), "a");
}

TEST(Text, KeepsUtf8AndReadsOtherBytesAsWindows1252) {
  EXPECT_EQ(DecodeAnsiText("hosts"), "hosts");
  EXPECT_EQ(DecodeAnsiText("gr\xC3\xBC\xC3\x9F"), "gr\xC3\xBC\xC3\x9F");           // already UTF-8
  EXPECT_EQ(DecodeAnsiText("gr\xFC\xDF"), "gr\xC3\xBC\xC3\x9F");                   // Latin-1 range
  // These two bytes tell Windows-1252 from Latin-1, where 0x80 and 0x9F would be C1 controls.
  EXPECT_EQ(DecodeAnsiText("\x80 \x9F"), "\xE2\x82\xAC \xC5\xB8");                  // euro, Y diaeresis
  EXPECT_EQ(DecodeAnsiText("\xC3"), "\xC3\x83");                                   // cut UTF-8 sequence
  const uint8_t utf16[] = {'A', 0, 0x3D, 0xD8, 0x00, 0xDE, 0x00, 0xD8};             // A, U+1F600, lone surrogate
  // The length counts 16-bit units, not bytes: 4 units are the 8 bytes above. D83D and DE00 join
  // into one code point, and the lone D800 becomes U+FFFD.
  EXPECT_EQ(Utf16LeToUtf8(utf16, 4), "A\xF0\x9F\x98\x80\xEF\xBF\xBD");
}

TEST(Text, PreviewReadsUtf16ByItsMarkValidUtf8AsItIsAndAnythingElseAsLatin1) {
  // A plain literal converts to a view that ends at its first NUL, so the inputs below that
  // contain one pass their length explicitly.
  auto decode = [](std::string_view bytes, size_t limit = 1 << 20) {
    return DecodeTextPreview(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size(), limit);
  };
  TextPreview t = decode("gr\xC3\xBC\xC3\x9F dich\n");
  EXPECT_EQ(t.encoding, TextEncoding::Utf8);
  EXPECT_EQ(t.utf8, "gr\xC3\xBC\xC3\x9F dich\n");
  t = decode("\xEF\xBB\xBFmarked");
  EXPECT_EQ(t.encoding, TextEncoding::Utf8);
  EXPECT_EQ(t.utf8, "marked");
  // Cut inside "ü" by the limit: the cut sequence is left out, it stays UTF-8.
  t = decode("ab\xC3\xBC", 3);
  EXPECT_EQ(t.encoding, TextEncoding::Utf8);
  EXPECT_EQ(t.utf8, "ab");
  // 0xE9 would open a three-byte UTF-8 sequence, but a space follows it, so the whole text is read
  // as Latin-1.
  t = decode("caf\xE9 cr\xE8me");
  EXPECT_EQ(t.encoding, TextEncoding::Latin1);
  EXPECT_EQ(t.utf8, "caf\xC3\xA9 cr\xC3\xA8me");
  t = decode("caf\xE9");  // what looks like a cut sequence at the file's own end is Latin-1
  EXPECT_EQ(t.encoding, TextEncoding::Latin1);
  EXPECT_EQ(t.utf8, "caf\xC3\xA9");
  t = decode(std::string_view("\xFF\xFEh\0i\0\xAC\x20", 8));
  EXPECT_EQ(t.encoding, TextEncoding::Utf16Le);
  EXPECT_EQ(t.utf8, "hi\xE2\x82\xAC");
  t = decode(std::string_view("\xFE\xFF\0h\0i", 6));
  EXPECT_EQ(t.encoding, TextEncoding::Utf16Be);
  EXPECT_EQ(t.utf8, "hi");
  EXPECT_STREQ(TextEncodingName(TextEncoding::Utf16Be), "UTF-16BE");
  // A NUL, or many control bytes, is no text; a few escapes and form feeds are.
  EXPECT_EQ(decode(std::string_view("ab\0cd", 5)).encoding, TextEncoding::None);
  // Three control bytes among 10 are too many here, while the next string has three among 37 and
  // passes as text.
  EXPECT_EQ(decode("\x01\x02\x03 binary").encoding, TextEncoding::None);
  EXPECT_EQ(decode("\x1B[1mbold\x1B[0m and plain text after it\f").encoding, TextEncoding::Utf8);
  // Only the first `limit` bytes are read.
  EXPECT_EQ(decode("0123456789", 4).utf8, "0123");
}

TEST(Text, PrintableTextEscapesControlsAndReplacesBrokenBytes) {
  const std::pair<std::string, std::string> cases[] = {
      {"etc/hosts", "etc/hosts"},
      {"a\nb\tc", "a\\x0ab\\x09c"},
      {"\x1b[2J", "\\x1b[2J"},
      {std::string("nul\0here", 8), "nul\\x00here"},
      {"del\x7f", "del\\x7f"},
      {"c1\xc2\x9b", "c1\\u009b"},                             // a C1 control in UTF-8
      {"gr\xC3\xBC\xC3\x9F", "gr\xC3\xBC\xC3\x9F"},         // valid UTF-8 stays
      {"bad\xff\xc3", "bad\xEF\xBF\xBD\xEF\xBF\xBD"},       // each broken byte is U+FFFD
  };
  for (const auto& [raw, shown] : cases) EXPECT_EQ(PrintableText(raw), shown) << raw;
}

// A cell of a manifest or CSV timeline as a script reads it back: unquoted,
// one leading apostrophe dropped, escapes undone.
std::string ReadBackCsvCell(std::string cell) {
  // The quotes come off first, because a guarding apostrophe sits inside them. The length check
  // keeps a lone quote from counting as both the opening and the closing one.
  if (cell.size() >= 2 && cell.front() == '"' && cell.back() == '"') {
    std::string unquoted;
    for (size_t i = 1; i + 1 < cell.size(); ++i) {
      unquoted += cell[i];
      // A quote inside the cell is written twice; one is kept and its twin skipped.
      if (cell[i] == '"') ++i;
    }
    cell = unquoted;
  }
  if (!cell.empty() && cell.front() == '\'') cell.erase(0, 1);
  std::string out;
  for (size_t i = 0; i < cell.size(); ++i) {
    if (cell[i] != '\\') {
      out += cell[i];
    } else if (cell[i + 1] == '\\') {
      out += '\\';
      // Stepping past both backslashes leaves what follows as ordinary text: a\\x09b gives back
      // the typed a\x09b, not a tab.
      ++i;
    } else if (cell[i + 1] == 'x') {
      out += static_cast<char>(std::stoi(cell.substr(i + 2, 2), nullptr, 16));
      // Together with the loop's own step this passes the four characters of \x09. Each backslash
      // must begin a complete escape, as there is no check for a cut one.
      i += 3;
    } else {  // \u00NN: a C1 control, two bytes in UTF-8
      AppendUtf8(out, static_cast<uint32_t>(std::stoi(cell.substr(i + 4, 2), nullptr, 16)));
      i += 5;
    }
  }
  return out;
}

// A name that starts with an apostrophe gets a second one, since the reader always drops one and
// would otherwise lose the name's own.
TEST(Text, CsvCellsRunNoFormulaAndGiveTheNameBackExactly) {
  const std::pair<std::string, std::string> cases[] = {
      {"plain.txt", "plain.txt"},
      {"a,b", "\"a,b\""},
      {"say \"hi\"", "\"say \"\"hi\"\"\""},
      {"=HYPERLINK(\"http://x\",\"y\")", "\"'=HYPERLINK(\"\"http://x\"\",\"\"y\"\")\""},
      {"+1", "\"'+1\""},
      {"-2", "\"'-2\""},
      {"@SUM(A1)", "\"'@SUM(A1)\""},
      {"'quoted", "\"''quoted\""},
      {"\tcmd", "\"'\\x09cmd\""},
      {"\rcmd", "\"'\\x0dcmd\""},
      {"a\tb", "a\\x09b"},
      {"a\\x09b", "a\\\\x09b"},  // typed, not a tab: it must not read back as one
      {"back\\slash", "back\\\\slash"},
      {"c1\xc2\x9b", "c1\\u009b"},
  };
  for (const auto& [name, cell] : cases) {
    EXPECT_EQ(CsvField(name), cell) << name;
    // The exact cell alone would not show that two different names stay distinct; reading it back
    // does.
    EXPECT_EQ(ReadBackCsvCell(CsvField(name)), name) << name;
  }
}

TEST(Numbers, TotalsOfClaimedSizesNeverWrap) {
  // The true sum is 2^64, which would wrap to 0.
  EXPECT_EQ(SaturatingAdd(uint64_t{1} << 63, uint64_t{1} << 63), UINT64_MAX);
  EXPECT_EQ(SaturatingAdd(2, 3), 5u);
  EXPECT_EQ(FormatByteCount(UINT64_MAX), "16777216.0 TB");
  // 2^63 turns negative when taken as a signed 64-bit value, so a minus sign would betray such a
  // conversion.
  EXPECT_EQ(FormatByteCount(uint64_t{1} << 63).find('-'), std::string::npos);
}

TEST(Numbers, ParseDecimalTakesPlainDigitsOnly) {
  EXPECT_EQ(ParseDecimal("0"), 0u);
  EXPECT_EQ(ParseDecimal("1048576"), 1048576u);
  EXPECT_EQ(ParseDecimal("18446744073709551615"), UINT64_MAX);
  // The last entry is UINT64_MAX + 1 and has to be refused, not wrapped to 0.
  for (const char* bad : {"", "-1", "+1", " 1", "1 ", "0x10", "1e3", "abc", "12abc", "18446744073709551616"})
    EXPECT_FALSE(ParseDecimal(bad).has_value()) << bad;
  EXPECT_EQ(ParseDecimal("010"), 10u);  // no octal
  // The optional second argument is the largest value accepted, itself included.
  EXPECT_EQ(ParseDecimal("1024", 1024), 1024u);
  EXPECT_FALSE(ParseDecimal("1025", 1024).has_value());
}

TEST(LogLines, ComposeTheirMessagesFromTheLeadIns) {
  CollectingLogSink sink;
  AddLogLine(&sink, "warning", "This file is already opened", LogKind::Warning);
  AddLogLineColon(&sink, "error", "/dev/sdb", LogKind::Error);
  AddLogLineNumber(&sink, "error", "disk.img", LogKind::Error, -512);
  AddLogLinePair(&sink, "Scan partition", "1.0 MB", "2.0 GB", LogKind::Good);
  AddLogLineOutcome(&sink, "error", 0, LogKind::Error);
  AddLogLineOutcome(&sink, "error", 1, LogKind::Error);
  AddLogLineOutcome(&sink, "error", 2, LogKind::Error);  // sends nothing
  AddLogLineCount(&sink, "error", LogKind::Error, 18446744073709551615ull);
  // A null sink is allowed and the line is dropped.
  AddLogLine(nullptr, "lost", "no receiver", LogKind::Normal);

  const std::string l74 = LogLeadIn(10074), l75 = LogLeadIn(10075), l76 = LogLeadIn(10076);
  // Eight calls go to the sink and outcome 2 adds nothing, leaving seven lines. This has to stop
  // the test on failure, because the lines are indexed next.
  ASSERT_EQ(sink.lines.size(), 7u);
  EXPECT_EQ(sink.lines[0].message, "This file is already opened");
  EXPECT_EQ(sink.lines[0].kind, LogKind::Warning);
  EXPECT_EQ(sink.lines[1].message, l74 + ":/dev/sdb");
  EXPECT_EQ(sink.lines[2].message, l75 + " disk.img,-512");
  EXPECT_EQ(sink.lines[3].message, l76 + ": 1.0 MB 2.0 GB");
  EXPECT_EQ(sink.lines[3].caption, "Scan partition");
  EXPECT_EQ(sink.lines[4].message, LogLeadIn(10080));
  EXPECT_EQ(sink.lines[5].message, LogLeadIn(10081));
  EXPECT_EQ(sink.lines[6].message, LogLeadIn(10083) + " 18446744073709551615");
  // If a lead-in were missing, both sides of the comparisons above would lack it and still agree,
  // so each is checked to have text.
  for (uint32_t id : {10074u, 10075u, 10076u, 10080u, 10081u, 10083u}) EXPECT_FALSE(LogLeadIn(id).empty()) << id;
}

TEST(LogLines, LeadInsCanBeReplacedByALanguagePack) {
  const std::string before = LogLeadIn(10074);
  SetLogLeadIns({{10074, "Impossible d'ouvrir"}});
  CollectingLogSink sink;
  AddLogLineColon(&sink, "error", "x", LogKind::Error);
  // Restored before the assertions, so that a failing ASSERT, which returns at once, cannot leave
  // the replacement in place for later tests. The collected line keeps the text it was composed
  // with.
  SetLogLeadIns({{10074, before}});
  ASSERT_EQ(sink.lines.size(), 1u);
  EXPECT_EQ(sink.lines[0].message, "Impossible d'ouvrir:x");
}

}  // namespace
}  // namespace tamsor
