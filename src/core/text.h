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

// Bytes as lowercase hex digits, two per byte: how digests are written.
std::string LowerHex(const uint8_t* bytes, size_t count);

}  // namespace tamsor
