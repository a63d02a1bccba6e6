/*
 * Picks the block devices that count as drives and turns their identification texts into readable
 * form. ListDrives filters the system's device names through IsDrive and numbers what remains. The
 * text functions stand apart from it: one decodes descriptor texts that may be hex, the other
 * chooses between two sources for a serial.
 */
#include "storage/drives.h"

#include <fmt/format.h>

#include <cctype>

namespace tamsor {

namespace {

constexpr size_t kMaxDrives = 16;

bool Printable(unsigned char c) { return c >= 0x20 && c <= 0x7E; }

std::string Trim(const std::string& s) {
  size_t b = 0, e = s.size();
  while (b < e && std::isspace(static_cast<unsigned char>(s[b]))) ++b;
  while (e > b && std::isspace(static_cast<unsigned char>(s[e - 1]))) --e;
  return s.substr(b, e - b);
}

// Takes lowercase letters only; DecodeDescriptorText lowers the character before it calls this.
int HexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return -1;
}

// Loop devices count only with a backing file, RAM disks only with a size.
bool IsDrive(const BlockDeviceRoots& roots, const std::string& name) {
  const std::string dir = roots.sys + "/block/" + name;
  if (name.rfind("loop", 0) == 0) return ReadAttribute(dir + "/loop/backing_file").text.has_value();
  if (name.rfind("ram", 0) == 0 || name.rfind("zram", 0) == 0) {
    const auto size = ReadAttribute(dir + "/size").text;
    return size && !size->empty() && *size != "0";
  }
  return true;
}

}  // namespace

std::string DecodeDescriptorText(const std::string& text, bool swap) {
  std::string out;
  bool hex = true;
  int high = -1;
  for (char ch : text) {
    char c = static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
    // A blank counts as the digit 0, so "2 41" decodes as the bytes 20 and 41, a space and "A",
    // and is trimmed to "A".
    if (std::isspace(static_cast<unsigned char>(c))) c = '0';
    const int d = HexDigit(c);
    if (d < 0) {
      hex = false;
      break;
    }
    // The first digit of a pair waits here for its second. A lone digit at the end of the text is
    // dropped.
    if (high < 0) {
      high = d;
      continue;
    }
    const auto byte = static_cast<unsigned char>(high * 16 + d);
    high = -1;
    if (byte != 0 && !Printable(byte)) {
      hex = false;
      break;
    }
    out.push_back(static_cast<char>(byte));
  }
  // One bad digit or unprintable byte rejects the hex reading as a whole, so the bytes gathered so
  // far are thrown away and the text is taken as it stands.
  if (!hex) {
    out.clear();
    for (char c : text) {
      if (!Printable(static_cast<unsigned char>(c))) return "";
      out.push_back(c);
    }
  }
  // A zero byte ends the text.
  if (const size_t zero = out.find('\0'); zero != std::string::npos) out.resize(zero);
  // Swapping follows the cut at the zero byte, so pairs count within the kept text: "ABCD" becomes
  // "BADC", and an odd last byte stays in place.
  if (swap)
    for (size_t i = 0; i + 1 < out.size(); i += 2) std::swap(out[i], out[i + 1]);
  return Trim(out);
}

std::string ReadDriveSerial(const std::string& device_node, const std::string& sysfs_serial) {
  const std::string own = Trim(InquireUnitSerial(device_node));
  return own.empty() ? Trim(sysfs_serial) : own;
}

std::vector<DriveSlot> ListDrives(const BlockDeviceRoots& roots) {
  std::vector<DriveSlot> slots;
  // The number is the count of drives accepted so far, so devices that are passed over leave no
  // gaps.
  for (const std::string& name : ListBlockDevices(roots))
    if (slots.size() < kMaxDrives && IsDrive(roots, name)) slots.push_back({slots.size(), name});
  return slots;
}

}  // namespace tamsor
