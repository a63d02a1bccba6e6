/*
 * Turns a definition file into a table of cells, then deals the blocks of a source image out to
 * member files by it. ReadDefinition splits the text into records and fields to fill a Layout;
 * CutMembers walks the stripe rows, reusing the table's rows in a cycle. In each row the data
 * blocks are written while being summed into two buffers, which go out last as P and Q.
 */
#include "raid_members.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <fstream>
#include <iterator>
#include <stdexcept>

namespace raidfix {

namespace {

bool IsParity(const std::string& cell) { return !cell.empty() && (cell[0] == 'P' || cell[0] == 'Q'); }

// Reads leading digits and stops at the first other character, so "12a" gives 12 and an empty cell
// gives 0.
std::uint64_t Number(const std::string& cell) {
  std::uint64_t v = 0;
  for (char c : cell) {
    if (c < '0' || c > '9') break;
    v = v * 10 + static_cast<std::uint64_t>(c - '0');
  }
  return v;
}

// block = 2^times * block in GF(2^8) with the polynomial 0x11D, eight bytes
// at a time: each byte shifted left, and a byte that overflowed reduced by 0x1D.
void TimesTwoToThe(std::vector<std::uint8_t>& block, std::uint64_t times) {
  constexpr std::uint64_t kHigh = 0x8080808080808080u;
  std::size_t i = 0;
  for (; i + 8 <= block.size(); i += 8) {
    std::uint64_t w;
    std::memcpy(&w, block.data() + i, 8);
    for (std::uint64_t t = 0; t < times; ++t) {
      const std::uint64_t high = w & kHigh;
      // The top bits are masked off first so that no byte shifts into its neighbour. Each one,
      // moved to bit 0 of its own byte, becomes 0x1D there without a carry: 0x80 turns into 0x1D.
      w = ((w & ~kHigh) << 1) ^ ((high >> 7) * 0x1D);
    }
    std::memcpy(block.data() + i, &w, 8);
  }
  for (; i < block.size(); ++i)
    for (std::uint64_t t = 0; t < times; ++t)
      block[i] = static_cast<std::uint8_t>((block[i] << 1) ^ (block[i] & 0x80 ? 0x1D : 0));
}

// Whether every byte is zero: the first is, and each equals the one after it.
bool AllZero(const std::vector<std::uint8_t>& bytes) {
  return bytes.empty() || (bytes[0] == 0 && std::memcmp(bytes.data(), bytes.data() + 1, bytes.size() - 1) == 0);
}

// Writes one block of a member; an all-zero block is left a hole of the
// member, which was sized (and so zero-filled) before any block was written.
void PutBlock(int fd, const std::vector<std::uint8_t>& bytes, off_t at) {
  if (AllZero(bytes)) return;
  if (::pwrite(fd, bytes.data(), bytes.size(), at) != static_cast<ssize_t>(bytes.size()))
    throw std::runtime_error("write");
}

std::vector<std::string> Split(const std::string& text, char sep) {
  std::vector<std::string> out;
  std::string cur;
  for (char c : text) {
    if (c == sep) {
      out.push_back(cur);
      cur.clear();
    } else {
      cur.push_back(c);
    }
  }
  // A separator at the end adds no empty field, while two in a row do: "a;;b;" gives "a", "" and
  // "b".
  if (!cur.empty()) out.push_back(cur);
  return out;
}

}  // namespace

void CutMembers(const std::string& source, const Layout& layout, const std::vector<std::string>& members) {
  const int in = ::open(source.c_str(), O_RDONLY);
  if (in < 0) throw std::runtime_error("cannot open " + source);
  struct stat st {};
  ::fstat(in, &st);
  const auto size = static_cast<std::uint64_t>(st.st_size);
  const std::uint64_t rows_per_cycle = layout.cells.size();
  std::uint64_t d = 0;
  // Counted in the first row but used for every row, so all rows need the same number of data
  // cells.
  for (const auto& cell : layout.cells.at(0)) d += !IsParity(cell);
  const std::uint64_t B = layout.block;
  // Rounds up: with d = 3 and B = 65536 a row holds 196608 bytes, so a source of 200000 bytes
  // takes 2 rows.
  const std::uint64_t stripe_rows = (size + d * B - 1) / (d * B);

  std::vector<int> out;
  for (const auto& m : members) {
    out.push_back(::open(m.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644));
    if (out.back() < 0) throw std::runtime_error("cannot create " + m);
    if (::ftruncate(out.back(), static_cast<off_t>(layout.data_start + stripe_rows * B)) != 0)
      throw std::runtime_error("cannot size " + m);
  }
  std::vector<std::uint8_t> block(B), parity(B), syndrome(B);
  for (std::uint64_t i = 0; i < stripe_rows; ++i) {
    const auto& row = layout.cells[i % rows_per_cycle];
    std::fill(parity.begin(), parity.end(), 0);
    std::fill(syndrome.begin(), syndrome.end(), 0);
    const off_t at = static_cast<off_t>(layout.data_start + i * B);
    for (std::size_t c = 0; c < row.size() && c < out.size(); ++c) {
      if (IsParity(row[c])) continue;
      const std::uint64_t k = Number(row[c]) % d;
      // Clearing first makes whatever lies past the end of the source count as zeros.
      std::fill(block.begin(), block.end(), 0);
      // The row index supplies the stripe, the cell only the place in it: with d = 3, cell "7" in
      // row 2 has k = 1 and reads block 2 * 3 + 1 = 7.
      const ssize_t got = ::pread(in, block.data(), B, static_cast<off_t>(i * d * B + k * B));
      if (got < 0) throw std::runtime_error("cannot read " + source);
      if (AllZero(block)) continue;  // adds nothing to parity; the member keeps a hole
      for (std::uint64_t b = 0; b < B; ++b) parity[b] ^= block[b];
      // Must come before the multiplication, which changes block in place.
      PutBlock(out[c], block, at);
      // g has order 255: g^k = g^(k mod 255).
      TimesTwoToThe(block, k % 255);
      for (std::uint64_t b = 0; b < B; ++b) syndrome[b] ^= block[b];
    }
    // A second pass, because a parity column can stand before data columns that still have to be
    // summed.
    for (std::size_t c = 0; c < row.size() && c < out.size(); ++c)
      if (IsParity(row[c])) PutBlock(out[c], row[c][0] == 'P' ? parity : syndrome, at);
  }
  for (int fd : out) ::close(fd);
  ::close(in);
}

Layout ReadDefinition(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  const std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  std::string text;
  for (std::size_t i = 0; i + 1 < bytes.size(); i += 2) text.push_back(bytes[i]);  // ASCII fields only
  const auto records = Split(text, ';');
  if (records.empty()) throw std::runtime_error("no header in " + path);
  const auto header = Split(records[0], '\t');
  if (header.size() < 5) throw std::runtime_error("short header in " + path);
  Layout layout;
  // Index 7 gives 512 << 7 = 65536 bytes.
  layout.block = std::uint64_t{512} << Number(header[3]);
  layout.data_start = Number(header[4]);
  for (std::size_t r = 1; r < records.size(); ++r) layout.cells.push_back(Split(records[r], '\t'));
  return layout;
}

}  // namespace raidfix
