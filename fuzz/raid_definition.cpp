// A fuzzed RAID definition file opened into a form whose members are small
// in-memory files, the array built from the file's grid, then the grid
// regenerated from the file's level, rotation and delay and built again;
// each built array is read at its start, middle and end. Then an array with
// P and Q of the file's column count (4 to 8), rotation and block size (up
// to 1 KB), whose members hold true parity, loses one or two members (or
// has one cut short) as the first byte says: every read must give its data
// back.
//
// Input: one byte marking members 0-7 as missing, then the file.
#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <vector>

#include "fuzz_support.h"
#include "open/virtual_raids.h"
#include "storage/raid6_syndrome.h"

using namespace tamsor;

namespace {

constexpr size_t kMemberFiles = 4;
constexpr size_t kMemberBytes = 64 * 1024;

std::vector<uint8_t> Noise(size_t n, uint32_t x) {
  std::vector<uint8_t> bytes(n);
  for (auto& b : bytes) {
    x = x * 1103515245 + 12345;
    b = static_cast<uint8_t>(x >> 16);
  }
  return bytes;
}

std::vector<std::unique_ptr<fuzz::InputFile>> MemberFiles() {
  std::vector<std::unique_ptr<fuzz::InputFile>> files;
  for (size_t m = 0; m < kMemberFiles; ++m) {
    const std::vector<uint8_t> bytes = Noise(kMemberBytes + 4096 * m, 12345 + static_cast<uint32_t>(m));
    files.push_back(std::make_unique<fuzz::InputFile>("member"));
    files.back()->Put(bytes.data(), bytes.size());
  }
  return files;
}

void ReadAround(DeviceRecord& raid) {
  DeviceAccess access{&raid};
  if (!OpenDevice(access)) return;
  std::vector<uint8_t> out(std::min<size_t>(3 * size_t{raid.Raid.BlockSize} + 1000, 1 << 20));
  for (uint64_t at : {uint64_t{0}, raid.Size / 2 + 7, raid.Size > 100 ? raid.Size - 100 : 0}) {
    const uint32_t got = ReadDevice(access, out.data(), static_cast<uint32_t>(out.size()), at);
    if (got > out.size()) std::abort();
  }
  CloseDevice(access);
}

// The P+Q array: two cycles of stripe rows over 4 to 8 members, its data
// blocks numbered as the regenerated grid numbers them. Bits 0-2 and 3-5 of
// `lost` pick two members (one when they are the same); the first is
// missing, the second missing too, or with bit 6 cut short by two blocks
// (and with bit 7 the form told so, else its reads there fail).
void CheckPAndQ(const RaidForm& from_file, uint8_t lost) {
  constexpr int kMaxColumns = 8;
  static const std::vector<uint8_t> data = Noise(2 * kMaxColumns * (kMaxColumns - 2) * 1024, 777);
  static std::vector<std::unique_ptr<fuzz::InputFile>> files;
  while (files.size() < kMaxColumns) files.push_back(std::make_unique<fuzz::InputFile>("pq-member"));

  RaidForm form;
  const int n = 4 + from_file.grid.columns % (kMaxColumns - 3);
  form.level = 3;
  form.rotation = from_file.rotation;
  form.blockSizeIndex = from_file.blockSizeIndex % 2;
  const uint64_t block = uint64_t{512} << form.blockSizeIndex, d = n - 2, rows = 2 * n;
  form.members.resize(n);
  RegenerateRaidLayout(form);
  const int first = (lost & 7) % n, second = ((lost >> 3) & 7) % n;
  const bool cut = (lost & 0x40) != 0 && second != first, told = (lost & 0x80) != 0;

  std::vector<std::vector<uint8_t>> members(n, std::vector<uint8_t>(rows * block));
  for (uint64_t r = 0; r < rows; ++r) {
    const auto& cells = form.grid.rows[r % form.grid.rows.size()];
    std::vector<uint8_t> p(block, 0), q(block, 0);
    for (int c = 0; c < n; ++c) {
      if (cells[c] == "P" || cells[c] == "Q") continue;
      const uint64_t key = std::stoull(cells[c]) % d;
      const uint8_t* bytes = data.data() + (r * d + key) * block;
      std::memcpy(members[c].data() + r * block, bytes, block);
      for (uint64_t k = 0; k < block; ++k) {
        p[k] ^= bytes[k];
        q[k] ^= GfMul(GfPowerOfTwo(static_cast<uint32_t>(key)), bytes[k]);
      }
    }
    for (int c = 0; c < n; ++c)
      if (cells[c] == "P" || cells[c] == "Q")
        std::memcpy(members[c].data() + r * block, (cells[c] == "P" ? p : q).data(), block);
  }
  for (int c = 0; c < n; ++c) {
    const size_t size = members[c].size() - (cut && c == second ? 2 * block : 0);
    form.members[c] = {"pq" + std::to_string(c), files[c]->Put(members[c].data(), size), "",
                       told ? size : members[c].size(), c == first || (c == second && !cut)};
  }

  DeviceList devices;
  DeviceRecord& raid = NewVirtualRaid(devices);
  if (!BuildVirtualRaid(&raid, form, nullptr) || raid.Size != rows * d * block) std::abort();
  DeviceAccess access{&raid};
  if (!OpenDevice(access)) std::abort();
  std::vector<uint8_t> out(raid.Size);
  // The whole array, then three blocks across block boundaries.
  if (ReadDevice(access, out.data(), static_cast<uint32_t>(out.size()), 0) != out.size() ||
      std::memcmp(out.data(), data.data(), out.size()) != 0)
    std::abort();
  const uint64_t at = block - 7, length = 3 * block;
  if (ReadDevice(access, out.data(), static_cast<uint32_t>(length), at) != length ||
      std::memcmp(out.data(), data.data() + at, length) != 0)
    std::abort();
  CloseDevice(access);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const auto members = MemberFiles();
  static fuzz::InputFile definition("definition");
  static fuzz::DroppingLogSink log;

  fuzz::Header h(data, size);
  const auto missing = static_cast<uint8_t>(h.Take(1));
  RaidForm form;
  if (!OpenRaidDefinition(form, definition.Put(h.rest()))) return 0;
  for (int c = 0; c < form.grid.columns; ++c) {
    const fuzz::InputFile& f = *members[static_cast<size_t>(c) % kMemberFiles];
    form.members.push_back({"member" + std::to_string(c), f.path(), "", kMemberBytes + 4096 * (c % kMemberFiles),
                            c < 8 && (missing >> c) & 1});
  }

  DeviceList devices;
  DeviceRecord& raid = NewVirtualRaid(devices);
  if (BuildVirtualRaid(&raid, form, &log)) ReadAround(raid);
  RegenerateRaidLayout(form);
  if (BuildVirtualRaid(&raid, form, &log)) ReadAround(raid);
  CheckPAndQ(form, missing);
  return 0;
}
