// Cuts the member disks of an array out of a source image, as a controller
// would have written them: each member holds, from `data_start` on, one
// block per stripe row; data cells take the source's blocks in the order of
// their numbers, P cells the XOR of their row's data blocks, Q cells the sum
// over the row's data blocks D_k of g^k * D_k in GF(2^8) (polynomial 0x11D,
// g = 2), where k is the block's number modulo the data cells of a row: its
// place in the row, in stripe order.
//
// Independent of the reader: a test builds members with it and checks that
// reading through the rebuilt array gives the source back.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

namespace raidfix {

struct Layout {
  // cells[r][c]: a decimal data block number, "P" or "Q", one column per member.
  std::vector<std::vector<std::string>> cells;
  std::uint64_t block = 65536;
  std::uint64_t data_start = 0;
};

// Writes one file per member (paths in member order). The members are as
// long as data_start plus the stripe rows that cover the source, and sparse:
// blocks that are all zero are not written, so a mostly empty source gives
// members that take little room.
// Throws std::runtime_error on I/O errors.
void CutMembers(const std::string& source, const Layout& layout, const std::vector<std::string>& members);

// Reads a layout from a RAID definition file (.tmd): UTF-16LE, tab-separated
// fields, ";" after the header (columns, level, rotation, block-size index,
// start, delay) and after every row.
Layout ReadDefinition(const std::string& path);

}  // namespace raidfix
