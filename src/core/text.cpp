/*
 * Converts text between UTF-8, UTF-16 and single-byte encodings, and prepares it for printing, CSV
 * cells and previews. AppendUtf8 is the encoder that the byte and UTF-16 decoders write through;
 * DecodeUtf8At is the strict decoder behind both the validity test and PrintableText. The preview
 * has its own validator, because it must accept a character cut off where the preview ends. The
 * functions keep no state between calls.
 */
#include "core/text.h"

#include <algorithm>
#include <cstdint>
#include <vector>

namespace tamsor {

// The range picks the shortest form: U+20AC is below 0x10000 and becomes E2 82 AC. The caller must
// pass a code point up to 0x10FFFF that is not a surrogate.
void AppendUtf8(std::string& out, uint32_t cp) {
  if (cp < 0x80) {
    out.push_back(static_cast<char>(cp));
  } else if (cp < 0x800) {
    out.push_back(static_cast<char>(0xC0 | (cp >> 6)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  } else if (cp < 0x10000) {
    out.push_back(static_cast<char>(0xE0 | (cp >> 12)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  } else {
    out.push_back(static_cast<char>(0xF0 | (cp >> 18)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 12) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  }
}

namespace {

// The code point of the UTF-8 sequence at s[i] and its length, or length 0
// when the bytes there are not valid UTF-8.
size_t DecodeUtf8At(std::string_view s, size_t i, uint32_t& cp) {
  const auto c = static_cast<uint8_t>(s[i]);
  size_t extra;
  if (c < 0x80) {
    cp = c;
    return 1;
  }
  if ((c & 0xE0) == 0xC0) { extra = 1; cp = c & 0x1F; }
  else if ((c & 0xF0) == 0xE0) { extra = 2; cp = c & 0x0F; }
  else if ((c & 0xF8) == 0xF0) { extra = 3; cp = c & 0x07; }
  else return 0;
  // The lead byte itself counts in the remaining size, hence <= : a sequence cut by the end of the
  // text is invalid.
  if (s.size() - i <= extra) return 0;
  for (size_t k = 1; k <= extra; ++k) {
    const auto cc = static_cast<uint8_t>(s[i + k]);
    if ((cc & 0xC0) != 0x80) return 0;
    cp = (cp << 6) | (cc & 0x3F);
  }
  // The smallest code point allowed for each number of extra bytes, which rejects overlong forms:
  // C0 AF decodes to 0x2F, below 0x80.
  const uint32_t min[] = {0, 0x80, 0x800, 0x10000};
  if (cp < min[extra] || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return 0;
  return extra + 1;
}

bool IsValidUtf8(std::string_view s) {
  uint32_t cp;
  for (size_t i = 0, n; i < s.size(); i += n)
    if ((n = DecodeUtf8At(s, i, cp)) == 0) return false;
  return true;
}

// Windows-1252 0x80..0x9F; the five unassigned bytes map to themselves as C1 controls.
constexpr uint16_t kCp1252High[32] = {
    0x20AC, 0x0081, 0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021, 0x02C6, 0x2030, 0x0160,
    0x2039, 0x0152, 0x008D, 0x017D, 0x008F, 0x0090, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022,
    0x2013, 0x2014, 0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0x009D, 0x017E, 0x0178};

}  // namespace

// Valid UTF-8 is kept as it is; a single invalid sequence makes the whole text read as
// Windows-1252. So C3 A9 stays U+00E9, and a lone E9 is converted to the same character.
std::string DecodeAnsiText(std::string_view bytes) {
  if (IsValidUtf8(bytes)) return std::string(bytes);
  std::string out;
  out.reserve(bytes.size() * 2);
  for (char ch : bytes) {
    const auto c = static_cast<uint8_t>(ch);
    AppendUtf8(out, c >= 0x80 && c < 0xA0 ? kCp1252High[c - 0x80] : c);
  }
  return out;
}

// count is in 16-bit units, so bytes must hold twice as many bytes.
std::string Utf16LeToUtf8(const uint8_t* bytes, size_t count) {
  std::string out;
  for (size_t i = 0; i < count; ++i) {
    uint32_t u = bytes[2 * i] | (bytes[2 * i + 1] << 8);
    if (u >= 0xD800 && u <= 0xDBFF && i + 1 < count) {
      const uint32_t lo = bytes[2 * i + 2] | (bytes[2 * i + 3] << 8);
      if (lo >= 0xDC00 && lo <= 0xDFFF) {
        // D83D DE00 gives 0x10000 + (0x3D << 10) + 0x200 = U+1F600. The extra ++i steps over the
        // low half.
        AppendUtf8(out, 0x10000 + ((u - 0xD800) << 10) + (lo - 0xDC00));
        ++i;
        continue;
      }
    }
    // A surrogate without its partner has no UTF-8 form, so U+FFFD takes its place.
    if (u >= 0xD800 && u <= 0xDFFF) u = 0xFFFD;
    AppendUtf8(out, u);
  }
  return out;
}

// Expects valid UTF-8: the lead byte alone decides how many bytes are consumed.
std::u16string Utf8ToUtf16(const std::string& utf8) {
  std::u16string out;
  for (size_t i = 0; i < utf8.size();) {
    const auto c = static_cast<uint8_t>(utf8[i]);
    const size_t extra = c < 0x80 ? 0 : (c & 0xE0) == 0xC0 ? 1 : (c & 0xF0) == 0xE0 ? 2 : 3;
    // The shift leaves the payload bits of the lead byte: 0x1F, 0x0F or 0x07 for one, two or three
    // extra bytes.
    uint32_t cp = extra == 0 ? c : c & (0x3F >> extra);
    for (size_t k = 1; k <= extra && i + k < utf8.size(); ++k) cp = (cp << 6) | (utf8[i + k] & 0x3F);
    i += extra + 1;
    if (cp >= 0x10000) {
      cp -= 0x10000;
      out.push_back(static_cast<char16_t>(0xD800 + (cp >> 10)));
      out.push_back(static_cast<char16_t>(0xDC00 + (cp & 0x3FF)));
    } else {
      out.push_back(static_cast<char16_t>(cp));
    }
  }
  return out;
}

std::string Utf16ToUtf8(std::u16string_view units) {
  std::string bytes;
  bytes.reserve(units.size() * 2);
  // Units are written low byte first whatever the host's byte order, as Utf16LeToUtf8 reads them.
  for (char16_t u : units) {
    bytes.push_back(static_cast<char>(u & 0xFF));
    bytes.push_back(static_cast<char>(u >> 8));
  }
  return Utf16LeToUtf8(reinterpret_cast<const uint8_t*>(bytes.data()), units.size());
}

std::string PrintableText(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  uint32_t cp;
  for (size_t i = 0, n; i < text.size(); i += n) {
    n = DecodeUtf8At(text, i, cp);
    if (n == 0) {
      // Only one byte is consumed per U+FFFD, so a valid character right after a bad byte is still
      // found.
      n = 1;
      AppendUtf8(out, 0xFFFD);
    } else if (cp < 0x20 || (cp >= 0x7F && cp < 0xA0)) {
      static const char* hex = "0123456789abcdef";
      out += cp < 0x80 ? "\\x" : "\\u00";
      out.push_back(hex[cp >> 4]);
      out.push_back(hex[cp & 15]);
    } else {
      out.append(text.substr(i, n));
    }
  }
  return out;
}

std::string CsvField(std::string_view text) {
  // Backslashes doubled first, so that "\x09" typed in a name and a real tab
  // never give the same cell.
  std::string doubled;
  doubled.reserve(text.size());
  for (char c : text) {
    if (c == '\\') doubled += '\\';
    doubled += c;
  }
  std::string printable = PrintableText(doubled);
  // A cell a spreadsheet would take for a formula gets an apostrophe in
  // front; so does one that starts with an apostrophe, so that dropping a
  // leading apostrophe always gives the name back.
  const bool formula = !text.empty() && std::string_view("=+-@'\t\r").find(text.front()) != std::string_view::npos;
  // The test looked at the original text, because in printable a leading tab has already become
  // \x09.
  if (formula) printable.insert(printable.begin(), '\'');
  // Formula cells are quoted even without a comma or quote: =1 comes out as "'=1". Line breaks
  // need no test, since PrintableText has escaped them.
  if (!formula && printable.find_first_of(",\"") == std::string::npos) return printable;
  std::string out = "\"";
  for (char c : printable) {
    if (c == '"') out += '"';
    out += c;
  }
  return out + "\"";
}

std::string LowerHex(const uint8_t* bytes, size_t count) {
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string out;
  out.reserve(2 * count);
  for (size_t i = 0; i < count; ++i) {
    out.push_back(kDigits[bytes[i] >> 4]);
    out.push_back(kDigits[bytes[i] & 15]);
  }
  return out;
}

const char* TextEncodingName(TextEncoding encoding) {
  switch (encoding) {
    case TextEncoding::Utf8: return "UTF-8";
    case TextEncoding::Utf16Le: return "UTF-16LE";
    case TextEncoding::Utf16Be: return "UTF-16BE";
    case TextEncoding::Latin1: return "Latin-1";
    default: return "";
  }
}

namespace {

// The length of the valid UTF-8 prefix of the bytes, not counting a last
// sequence that the end cuts when it is `cut`; SIZE_MAX when they hold anything else.
size_t ValidUtf8Length(const uint8_t* b, size_t n, bool cut) {
  size_t i = 0;
  while (i < n) {
    const uint8_t c = b[i];
    const size_t len = c < 0x80 ? 1 : (c & 0xE0) == 0xC0 ? 2 : (c & 0xF0) == 0xE0 ? 3 : (c & 0xF8) == 0xF0 ? 4 : 0;
    // C0 and C1 could only start overlong forms, and F5 to F7 would lead past U+10FFFF.
    if (len == 0 || (len == 2 && c < 0xC2) || (len == 4 && c > 0xF4)) return SIZE_MAX;
    for (size_t k = 1; k < len; ++k) {
      // With cut set, the prefix ends before the unfinished character; otherwise the same bytes
      // count as not UTF-8.
      if (i + k == n) return cut ? i : SIZE_MAX;
      if ((b[i + k] & 0xC0) != 0x80) return SIZE_MAX;
    }
    // Overlong three-byte forms, surrogates, and four-byte ones past U+10FFFF.
    if (len == 3 && ((c == 0xE0 && b[i + 1] < 0xA0) || (c == 0xED && b[i + 1] >= 0xA0))) return SIZE_MAX;
    if (len == 4 && ((c == 0xF0 && b[i + 1] < 0x90) || (c == 0xF4 && b[i + 1] >= 0x90))) return SIZE_MAX;
    i += len;
  }
  return n;
}

bool LooksLikeText(const uint8_t* b, size_t n) {
  size_t controls = 0;
  for (size_t i = 0; i < n; ++i) {
    const uint8_t c = b[i];
    if (c == 0) return false;
    if ((c < 0x20 && c != '\t' && c != '\n' && c != '\r' && c != '\f' && c != 0x1B) || c == 0x7F) ++controls;
  }
  // Allows one control character in 20 bytes, so 100 bytes may hold 5. Empty input passes.
  return controls * 20 <= n;
}

}  // namespace

TextPreview DecodeTextPreview(const uint8_t* bytes, size_t count, size_t limit) {
  const size_t n = std::min(count, limit);
  TextPreview out;
  // The byte order mark is tested before LooksLikeText, whose zero-byte rule would refuse UTF-16
  // text holding ASCII characters.
  if (n >= 2 && ((bytes[0] == 0xFF && bytes[1] == 0xFE) || (bytes[0] == 0xFE && bytes[1] == 0xFF))) {
    const bool big = bytes[0] == 0xFE;
    // Rounds down to whole units: with n = 7, four bytes follow the mark and the odd last one is
    // dropped.
    std::vector<uint8_t> little(bytes + 2, bytes + 2 + (n - 2) / 2 * 2);
    if (big)
      for (size_t i = 0; i + 1 < little.size(); i += 2) std::swap(little[i], little[i + 1]);
    out.encoding = big ? TextEncoding::Utf16Be : TextEncoding::Utf16Le;
    out.utf8 = Utf16LeToUtf8(little.data(), little.size() / 2);
    return out;
  }
  if (!LooksLikeText(bytes, n)) return out;
  const bool bom = n >= 3 && bytes[0] == 0xEF && bytes[1] == 0xBB && bytes[2] == 0xBF;
  const size_t from = bom ? 3 : 0;
  // count > limit means the limit cut the data, so a split last character is left out instead of
  // turning the whole preview into Latin-1.
  if (const size_t valid = ValidUtf8Length(bytes + from, n - from, count > limit); valid != SIZE_MAX) {
    out.encoding = TextEncoding::Utf8;
    out.utf8.assign(reinterpret_cast<const char*>(bytes + from), valid);
    return out;
  }
  out.encoding = TextEncoding::Latin1;
  out.utf8.reserve(n * 2);
  // Each byte is its own code point, so the fallback cannot fail. Unlike in DecodeAnsiText, 0x80
  // to 0x9F stay control characters.
  for (size_t i = 0; i < n; ++i) AppendUtf8(out.utf8, bytes[i]);
  return out;
}

}  // namespace tamsor
