#include "scan/scan_info.h"

#include <fmt/format.h>

#include <algorithm>
#include <charconv>
#include <ctime>
#include <fstream>
#include <random>
#include <unordered_set>

#include "core/text.h"
#include "platform/file_handle.h"
#include "platform/output_file.h"

namespace tamsor {

namespace {

// The header is scrambled with this byte; the sections with the file's key.
constexpr uint8_t kHeaderConstant = 0xA7;
constexpr size_t kRecordRead = 1 << 20;
constexpr size_t kFirstRead = 4096;
constexpr int kFields = 16;

void AppendScrambled(std::string& bytes, const std::string& text, uint8_t key) {
  for (char16_t u : Utf8ToUtf16(text)) {
    bytes.push_back(static_cast<char>((u & 0xFF) ^ key));
    bytes.push_back(static_cast<char>((u >> 8) ^ key));
  }
}

// A ";" inside a text would shift every later field for any reader of the
// format, so texts are written with "," in its place.
std::string Field(std::string text) {
  std::replace(text.begin(), text.end(), ';', ',');
  return text;
}

std::string FormatRecord(const PartitionRecord& p) {
  return fmt::format("{};{};{};{};{};{};{};{};{};{};{};{};{};{};{};{};", Field(p.DevicePath), Field(p.Name),
                     Field(p.Label), Field(p.FsType), int{p.Flag}, int{p.State}, p.MetaSize, p.BlockSize,
                     p.MetaLength1, p.SectorSize, p.MetaLength2, static_cast<int64_t>(p.DataOrigin),
                     static_cast<int64_t>(p.Start), static_cast<int64_t>(p.Length),
                     static_cast<int64_t>(p.MetaOffset1), static_cast<int64_t>(p.MetaOffset2));
}

// The file read as code units, `length` bytes at `offset`, unscrambled with
// `key`; bytes past the end of the file count as zero before unscrambling.
std::u16string ReadUnits(std::ifstream& in, uint64_t offset, size_t length, uint8_t key, size_t* got = nullptr) {
  std::string bytes(length, '\0');
  in.clear();
  in.seekg(static_cast<std::streamoff>(offset));
  in.read(bytes.data(), static_cast<std::streamsize>(length));
  const auto n = static_cast<size_t>(std::max<std::streamsize>(in.gcount(), 0));
  if (got) *got = n;
  std::u16string units(length / 2, u'\0');
  for (size_t i = 0; i < units.size(); ++i)
    units[i] = static_cast<char16_t>((static_cast<uint8_t>(bytes[2 * i]) ^ key) |
                                     ((static_cast<uint8_t>(bytes[2 * i + 1]) ^ key) << 8));
  return units;
}

template <typename T>
T Number(std::u16string_view text) {
  std::string ascii;
  for (char16_t c : text) ascii.push_back(c < 0x80 ? static_cast<char>(c) : '?');
  T value{};
  std::from_chars(ascii.data(), ascii.data() + ascii.size(), value);  // not a number: 0
  return value;
}

// A record's number field: false when it is not a number or does not fit
// in T, so that a record is never loaded with a value it did not hold.
template <typename T>
bool NumberField(std::u16string_view text, T& value) {
  std::string ascii;
  for (char16_t c : text) ascii.push_back(c < 0x80 ? static_cast<char>(c) : '?');
  value = T{};
  const auto [end, error] = std::from_chars(ascii.data(), ascii.data() + ascii.size(), value);
  return error == std::errc{} && end == ascii.data() + ascii.size();
}

// Every field of a record as one string: two records are the same when
// their keys are. Texts carry their lengths, so no two records share a key.
std::string RecordKey(const PartitionRecord& r) {
  return fmt::format("{}:{}{}:{}{}:{}{}:{}|{},{},{},{},{},{},{},{},{},{},{},{}", r.DevicePath.size(), r.DevicePath,
                     r.Name.size(), r.Name, r.Label.size(), r.Label, r.FsType.size(), r.FsType, r.Flag, r.State,
                     r.MetaSize, r.BlockSize, r.MetaLength1, r.SectorSize, r.MetaLength2, r.DataOrigin, r.Start,
                     r.Length, r.MetaOffset1, r.MetaOffset2);
}

// Splits one record off the front of text: its 16 fields and the units it
// took; false when the text ends inside the record. `bad` names the first
// number field that holds no number of its width ("" when all do).
bool TakeRecord(std::u16string_view text, PartitionRecord& r, size_t& used, std::string& bad) {
  std::u16string_view fields[kFields];
  size_t at = 0;
  for (int f = 0; f < kFields; ++f) {
    const size_t semi = text.find(u';', at);
    if (semi == std::u16string_view::npos) return false;
    fields[f] = text.substr(at, semi - at);
    at = semi + 1;
  }
  r = PartitionRecord{};
  r.DevicePath = Utf16ToUtf8(fields[0]);
  r.Name = Utf16ToUtf8(fields[1]);
  r.Label = Utf16ToUtf8(fields[2]);
  r.FsType = Utf16ToUtf8(fields[3]);
  // The scans find AIX aggregates only, and the file has no field for the family.
  if (r.FsType == "JFS") r.JfsFamily = "AIX";
  bad.clear();
  auto number = [&](int f, const char* name, auto& value) {
    if (!NumberField(fields[f], value) && bad.empty())
      bad = fmt::format("its {} \"{}\" is not a number that the field holds", name, Utf16ToUtf8(fields[f]));
  };
  // 64-bit places are written signed (all ones as -1).
  auto signed64 = [&](int f, const char* name, uint64_t& value) {
    int64_t v = 0;
    number(f, name, v);
    value = static_cast<uint64_t>(v);
  };
  number(4, "Flag", r.Flag);
  number(5, "State", r.State);
  number(6, "MetaSize", r.MetaSize);
  number(7, "BlockSize", r.BlockSize);
  number(8, "MetaLength1", r.MetaLength1);
  number(9, "SectorSize", r.SectorSize);
  number(10, "MetaLength2", r.MetaLength2);
  signed64(11, "DataOrigin", r.DataOrigin);
  signed64(12, "Start", r.Start);
  signed64(13, "Length", r.Length);
  signed64(14, "MetaOffset1", r.MetaOffset1);
  signed64(15, "MetaOffset2", r.MetaOffset2);
  used = at;
  return true;
}

bool IsPowerOfTwo(uint64_t v) { return v != 0 && (v & (v - 1)) == 0; }

// A record must lie on the device it is applied to: it names that device,
// starts inside it and ends by its end (computed without wrapping), and its
// fields hold values a volume can have: physical sectors of 512 to 4096
// bytes, and for a JFS2 volume blocks of a power of two from 512 to 4096
// bytes, no smaller than its sectors.
bool AcceptRecord(JfsEngine& engine, const std::string& path, const PartitionRecord& r, const std::string& bad) {
  const DeviceRecord& device = *engine.Volume.Device;
  const uint64_t size = device.Size;
  std::string why;
  uint64_t end;
  if (!bad.empty())
    why = bad;
  else if (r.DevicePath != device.Path && AbsolutePath(r.DevicePath) != AbsolutePath(device.Path))
    why = fmt::format("it belongs to the device {}, not to {}", r.DevicePath, device.Path);
  else if (size != 0 && r.Start >= size)
    why = fmt::format("it starts at byte {}, past the device's {} bytes", r.Start, size);
  else if (__builtin_add_overflow(r.Start, r.Length, &end))
    why = fmt::format("start {} + length {} is beyond any device", r.Start, r.Length);
  else if (size != 0 && end > size)
    why = fmt::format("start {} + length {} ends past the device's {} bytes", r.Start, r.Length, size);
  else if (r.SectorSize != 512 && r.SectorSize != 1024 && r.SectorSize != 2048 && r.SectorSize != 4096)
    why = fmt::format("its sector size is {} (512, 1024, 2048 or 4096)", r.SectorSize);
  else if (r.FsType == "JFS" && r.BlockSize == 0)
    why = "its block size is 0";
  else if (r.FsType == "JFS" && (!IsPowerOfTwo(r.BlockSize) || r.BlockSize < 512 || r.BlockSize > 4096))
    why = fmt::format("its block size is {} (a power of two from 512 to 4096)", r.BlockSize);
  else if (r.FsType == "JFS" && r.BlockSize < r.SectorSize)
    why = fmt::format("its block size {} is smaller than its sector size {}", r.BlockSize, r.SectorSize);
  if (why.empty()) return true;
  AddLogLine(engine.Run.Output, "error", fmt::format("{}: record {} refused: {}", path, r.Name, why), LogKind::Error);
  return false;
}

bool StartsWith(std::u16string_view text, std::u16string_view prefix) {
  return text.substr(0, prefix.size()) == prefix;
}

}  // namespace

static bool WriteScanInformation(JfsEngine& engine, const std::string& path, OutputMode mode) {
  const std::time_t now = std::time(nullptr);
  std::tm local{};
  localtime_r(&now, &local);
  const int s = local.tm_sec == 0 ? 15 : local.tm_sec;
  std::random_device entropy;
  const int key = 128 + static_cast<int>(entropy() % static_cast<unsigned>(s));

  std::string bytes;
  AppendScrambled(bytes, fmt::format("ENY;{};DNE", key), kHeaderConstant);
  const auto k = static_cast<uint8_t>(key);
  AppendScrambled(bytes, "TAP;", k);
  for (const PartitionRecord& p : engine.Volume.Device->Partitions)
    if (p.State != kPartitionDiscovered) AppendScrambled(bytes, FormatRecord(p), k);
  AppendScrambled(bytes, "DNE", k);

  std::string why;
  const OsHandle out = CreateOutputFile(path, mode, &why);
  const bool written = out != kNoHandle && WriteAll(out, bytes.data(), bytes.size(), &why);
  if (!CloseOutputFile(out, &why) || !written) {
    AddLogLineColon(engine.Run.Output, "error", path, LogKind::Error);
    AddLogLine(engine.Run.Output, "error", fmt::format("{}: {}", path, why), LogKind::Error);
    return false;
  }
  return true;
}

static bool ReadScanInformation(JfsEngine& engine, const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) {
    AddLogLineColon(engine.Run.Output, "error", path, LogKind::Error);
    return false;
  }
  DeviceRecord& device = *engine.Volume.Device;
  const size_t block = static_cast<size_t>(std::max(device.SectorSize, 8));

  // Header: "ENY;" key ";DNE", up to the first zero unit.
  std::u16string header = ReadUnits(in, 0, block, kHeaderConstant);
  header = header.substr(0, header.find(u'\0'));
  if (!StartsWith(header, u"ENY;")) return false;
  const size_t key_end = header.find(u';', 4);
  if (key_end == std::u16string::npos || !StartsWith(std::u16string_view(header).substr(key_end + 1), u"DNE"))
    return false;
  const auto key = static_cast<uint8_t>(Number<int>(std::u16string_view(header).substr(4, key_end - 4)));
  uint64_t position = 2 * (key_end + 4);

  // A record equal to one the device has already is not added again. The
  // keys make that test cheap for files of very many records.
  std::unordered_set<std::string> known;
  for (const PartitionRecord& p : device.Partitions) known.insert(RecordKey(p));

  bool ended_well = false, failed = false;
  while (!failed && StartsWith(ReadUnits(in, position, block, key), u"TAP")) {
    position += 8;
    bool section_done = false;
    // Reads start small and grow to the full 1 MiB only while no record is
    // whole in them and the file goes on: a file of thousands of small
    // sections must not cost a full read and unscrambling for each one.
    size_t window = kFirstRead;
    while (!section_done && !failed) {
      size_t got = 0;
      const std::u16string chunk = ReadUnits(in, position, window, key, &got);
      const std::u16string_view text = std::u16string_view(chunk).substr(0, got / 2);
      if (StartsWith(text, u"DNE")) {
        position += 6;
        ended_well = section_done = true;
        break;
      }
      size_t at = 0;
      bool whole = false;
      PartitionRecord r;
      size_t used = 0;
      std::string bad;
      while (TakeRecord(text.substr(at), r, used, bad)) {
        whole = true;
        at += used;
        if (AcceptRecord(engine, path, r, bad) && known.insert(RecordKey(r)).second) device.Partitions.push_back(r);
        if (StartsWith(text.substr(at), u"DNE")) {
          at += 3;
          ended_well = section_done = true;
          break;
        }
      }
      position += 2 * at;
      if (!section_done && !whole && got == window && window < kRecordRead) {
        window = std::min(window * 16, kRecordRead);
        continue;
      }
      // A read that ends inside a record starts again at that record; one in
      // which not a single record was whole ends the section unsuccessfully.
      failed = !section_done && !whole;
    }
  }
  if (!ended_well) AddLogLineColon(engine.Run.Output, "error", path, LogKind::Error);
  return ended_well;
}

// Saving and opening take no notice of a cancel.
OperationOutcome SaveScanInformation(JfsEngine& engine, const std::string& path, OutputMode mode) {
  const OperationErrors errors(engine.Run);
  const bool saved = WriteScanInformation(engine, path, mode);
  return {.errors = errors.Errors(), .failure = saved ? "" : fmt::format("{} could not be written", path)};
}

OperationOutcome OpenScanInformation(JfsEngine& engine, const std::string& path) {
  const OperationErrors errors(engine.Run);
  const bool read = ReadScanInformation(engine, path);
  return {.errors = errors.Errors(),
          .failure = read ? "" : fmt::format("{} is not a readable scan-information file", path)};
}

}  // namespace tamsor
