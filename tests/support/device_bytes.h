/*
 * Compares the start of a device with the expected bytes, reading it in pieces and reporting the
 * first piece that fails to read or differs. Bytes past the expected length are not looked at.
 */
#pragma once
// A device read whole against the bytes it should hold, 4 MiB at a time.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <vector>

#include "storage/device.h"

namespace tamsor::test {

inline ::testing::AssertionResult ReadsAs(DeviceRecord& device, const std::vector<uint8_t>& want) {
  if (device.Size < want.size())
    return ::testing::AssertionFailure() << "the device has " << device.Size << " bytes, fewer than " << want.size();
  DeviceAccess a{&device};
  if (!OpenDevice(a)) return ::testing::AssertionFailure() << "the device does not open";
  std::vector<uint8_t> got(4 << 20);
  for (uint64_t at = 0; at < want.size(); at += got.size()) {
    // The last piece is shorter: 5 MiB expected gives reads of 4 MiB and 1 MiB.
    const auto n = static_cast<uint32_t>(std::min<uint64_t>(got.size(), want.size() - at));
    if (ReadDevice(a, got.data(), n, at) != n || !std::equal(got.begin(), got.begin() + n, want.begin() + at)) {
      CloseDevice(a);
      return ::testing::AssertionFailure() << "the bytes differ in the 4 MiB from " << at;
    }
  }
  CloseDevice(a);
  return ::testing::AssertionSuccess();
}

}  // namespace tamsor::test
