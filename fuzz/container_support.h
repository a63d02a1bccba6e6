#pragma once
// Shared by the container targets: the input written as the files of one
// container in a scratch folder, the container opened by its first file as
// an image file is, and the media read at its ends and at places the input
// chooses. A refusal must say why; a read must never claim more than it
// was asked for, nor come short without saying so.
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

#include "storage/readers.h"

namespace tamsor::fuzz {

// The scratch folder of this process, made once.
inline const std::string& ScratchFolder() {
  static const std::string folder = [] {
    std::string pattern = std::string(std::getenv("TMPDIR") != nullptr ? std::getenv("TMPDIR") : "/tmp") +
                          "/tamsor-fuzz-container.XXXXXX";
    if (::mkdtemp(pattern.data()) == nullptr) std::abort();
    return pattern;
  }();
  return folder;
}

inline void WriteFile(const std::string& path, const uint8_t* data, size_t size) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(size));
  if (!out) std::abort();
}

// The input is split into the files named, in order: each but the last is
// preceded by its length (4 bytes, big-endian); a length that runs past the
// input takes the rest, and the files after it are left empty.
inline std::string PutContainerFiles(const uint8_t* data, size_t size, const std::vector<std::string>& names) {
  size_t at = 0;
  for (size_t i = 0; i < names.size(); ++i) {
    size_t length = size - at;
    if (i + 1 < names.size()) {
      uint32_t declared = 0;
      for (int k = 0; k < 4; ++k) declared = (declared << 8) | (at < size ? data[at++] : 0);
      length = std::min<size_t>(declared, size - at);
    }
    WriteFile(ScratchFolder() + "/" + names[i], data + at, length);
    at += length;
  }
  return ScratchFolder() + "/" + names.front();
}

inline void CheckRead(const DeviceReader& reader, uint64_t offset, uint32_t length, std::vector<uint8_t>& buffer) {
  buffer.resize(length);
  ReadFailure failure;
  const uint32_t got = reader.Read(buffer.data(), length, offset, nullptr, &failure);
  if (got > length) std::abort();
  if (got < length && failure.kind == ReadFailure::Kind::None) std::abort();
  if (offset >= reader.Size() && got != 0) std::abort();
  if (got > 0 && offset + got > reader.Size()) std::abort();
}

// Opens the container whose files the input holds and reads its media.
inline void FuzzContainer(const uint8_t* data, size_t size, const std::vector<std::string>& names) {
  const std::string path = PutContainerFiles(data, size, names);
  std::string why;
  ContainerFacts facts;
  const auto reader = OpenPathReader(path, &why, OpenPurpose::Examine, &facts);
  if (reader == nullptr) {
    if (why.empty()) std::abort();
    return;
  }
  if (facts.Format.empty()) std::abort();
  const uint64_t media = reader->Size();
  std::vector<uint8_t> buffer;
  constexpr uint32_t kPiece = 64 << 10;
  CheckRead(*reader, 0, static_cast<uint32_t>(std::min<uint64_t>(media + 512, 1 << 20)), buffer);
  if (media > kPiece) CheckRead(*reader, media - kPiece + 1, kPiece, buffer);
  CheckRead(*reader, media, 512, buffer);
  // Places the input's last bytes choose, across the media.
  for (size_t i = 0; i < 4 && media > 0; ++i) {
    uint64_t pick = 0;
    for (size_t k = 0; k < 8 && k + 8 * i < size; ++k) pick = (pick << 8) | data[size - 1 - k - 8 * i];
    CheckRead(*reader, pick % media, static_cast<uint32_t>(1 + pick % kPiece), buffer);
  }
}

}  // namespace tamsor::fuzz
