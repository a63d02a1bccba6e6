#pragma once
// On-disk 8-bit names and labels become UTF-8: bytes that already form valid
// UTF-8 are kept, anything else is read byte by byte as Windows-1252.
#include <cstdint>
#include <string>
#include <string_view>

namespace tamsor {

std::string DecodeAnsiText(std::string_view bytes);

// UTF-16LE code units (count = bytes / 2) to UTF-8; unpaired surrogates become U+FFFD.
std::string Utf16LeToUtf8(const uint8_t* bytes, size_t count);

// UTF-8 to UTF-16 code units (surrogate pairs above U+FFFF).
std::u16string Utf8ToUtf16(const std::string& utf8);
// UTF-16 code units to UTF-8.
std::string Utf16ToUtf8(std::u16string_view units);

void AppendUtf8(std::string& out, uint32_t code_point);

// Text from a disk or a command line made safe to print for people: bytes
// that are not valid UTF-8 become U+FFFD (the rule JSON output follows too),
// and control characters (C0, DEL, C1), which could split a line or steer a
// terminal, are written as \xNN or \u00NN.
std::string PrintableText(std::string_view text);

// A CSV field of printable text (see PrintableText, after backslashes are
// doubled), quoted when it holds a comma or a quote: every record stays one
// line. A field that starts with = + - @ ' a tab or a carriage return gets a
// leading apostrophe, so that no spreadsheet runs it as a formula. The text
// comes back exactly by dropping one leading apostrophe, then reading \\ as
// a backslash and \xNN / \u00NN as that character.
std::string CsvField(std::string_view text);

// How the preview read a file's first bytes as text.
enum class TextEncoding : uint8_t { None, Utf8, Utf16Le, Utf16Be, Latin1 };
const char* TextEncodingName(TextEncoding encoding);

struct TextPreview {
  TextEncoding encoding = TextEncoding::None;
  std::string utf8;
};

// At most the first `limit` of `count` bytes as text, in UTF-8: UTF-16 when a
// byte-order mark says so, UTF-8 when they are valid UTF-8 (a sequence that
// the limit cuts is left out), else Latin-1. None for bytes that are no text: a
// NUL byte, or more than one in twenty a control character other than tab,
// line ends, form feed and escape.
TextPreview DecodeTextPreview(const uint8_t* bytes, size_t count, size_t limit);

// Bytes as lowercase hex digits, two per byte: how digests are written.
std::string LowerHex(const uint8_t* bytes, size_t count);

}  // namespace tamsor
