/*
 * Decodes the journal's superblock page into a LogSuperblock and names its state.
 * ReadLogSuperblock doesn't judge the magic, so a caller that needs a genuine superblock asks
 * HasLogMagic first, with the same byte order.
 */
#include "jfs2/log_superblock.h"

#include <fmt/format.h>

#include "core/text.h"

namespace tamsor {

LogSuperblock ReadLogSuperblock(Bytes page, ByteOrder order) {
  const LogSuperblockLayout& l = kLogSuperblock;
  auto field = [&](FieldPlace f) { return static_cast<uint32_t>(ReadField(page, f, order)); };
  LogSuperblock s;
  s.Magic = field(l.Magic);
  s.Version = field(l.Version);
  s.Serial = field(l.Serial);
  s.Size = field(l.Size);
  s.BlockSize = field(l.BlockSize);
  s.Log2BlockSize = field(l.Log2BlockSize);
  s.Flag = field(l.Flag);
  s.State = field(l.State);
  s.End = field(l.End);
  // On a page too short for all 16 bytes Uuid stays empty; otherwise each byte adds two digits,
  // 0x0a giving "0a".
  if (InBounds(page, l.Uuid, kLogUuidBytes))
    for (size_t i = 0; i < kLogUuidBytes; ++i) s.Uuid += fmt::format("{:02x}", page[l.Uuid + i]);
  s.Label = DecodeAnsiText(ZeroTerminated(page, l.Label, kLogLabelBytes));
  return s;
}

bool HasLogMagic(Bytes page, ByteOrder order) {
  return InBounds(page, 0, kLogSuperblock.Bytes) && ReadField(page, kLogSuperblock.Magic, order) == kLogMagic;
}

std::string LogStateName(uint32_t state) {
  switch (static_cast<LogState>(state)) {
    case LogState::Mounted:
      return "mounted";
    case LogState::RedoDone:
      return "redo done";
    case LogState::Wrapped:
      return "wrapped";
    case LogState::ReadError:
      return "read error";
  }
  // Reached by values without a case: 7 gives "state 7".
  return fmt::format("state {}", state);
}

}  // namespace tamsor
