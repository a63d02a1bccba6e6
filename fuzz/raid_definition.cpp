// A fuzzed RAID definition file opened into a form whose members are small
// in-memory files, the array built from the file's grid, then the grid
// regenerated from the file's level, rotation and delay and built again;
// each built array is read at its start, middle and end.
//
// Input: one byte marking members 0-7 as missing, then the file.
#include <algorithm>
#include <cstdlib>
#include <memory>
#include <vector>

#include "fuzz_support.h"
#include "open/virtual_raids.h"

using namespace tamsor;

namespace {

constexpr size_t kMemberFiles = 4;
constexpr size_t kMemberBytes = 64 * 1024;

std::vector<std::unique_ptr<fuzz::InputFile>> MemberFiles() {
  std::vector<std::unique_ptr<fuzz::InputFile>> files;
  uint32_t x = 12345;
  for (size_t m = 0; m < kMemberFiles; ++m) {
    std::vector<uint8_t> bytes(kMemberBytes + 4096 * m);
    for (auto& b : bytes) {
      x = x * 1103515245 + 12345;
      b = static_cast<uint8_t>(x >> 16);
    }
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
  return 0;
}
