/*
 * Builds an XML document in one string that the header, the tree walk and the closing tags append
 * to in turn, and that is handed to the output piece by piece. The flag `ok` ties the steps
 * together: the first short write clears it, and from then on the walk adds nothing and no more is
 * written. The device is opened before the header is built because collecting tree extents and
 * hashing both read through the same access. Paths and the command line go through XmlText, so
 * their characters cannot break the markup.
 */
#include "recover/dfxml.h"

#include <fmt/chrono.h>
#include <fmt/format.h>

#include <cerrno>
#include <cstring>
#include <unordered_map>

#include "core/text.h"
#include "jfs2/extent_tree.h"
#include "jfs2/tree_walk.h"
#include "recover/sha256.h"

namespace tamsor {

namespace {

// Text for an element: printable (control characters escaped as \xNN, which
// XML 1.0 could not hold even as references), with XML's five escaped.
std::string XmlText(std::string_view text) {
  std::string out;
  for (const char c : PrintableText(text)) {
    switch (c) {
      case '&': out += "&amp;"; break;
      case '<': out += "&lt;"; break;
      case '>': out += "&gt;"; break;
      case '"': out += "&quot;"; break;
      case '\'': out += "&apos;"; break;
      default: out += c;
    }
  }
  return out;
}

// ISO 8601 in UTC, with nine digits of fraction where the volume keeps them.
std::string IsoTime(uint32_t seconds, uint32_t nanoseconds, bool fraction) {
  const auto t = fmt::gmtime(static_cast<std::time_t>(seconds));
  // Nanoseconds are capped so that a damaged value cannot print a tenth digit: 5 gives .000000005,
  // and 4000000000 gives .999999999.
  return fraction ? fmt::format("{:%Y-%m-%dT%H:%M:%S}.{:09}Z", t, std::min<uint32_t>(nanoseconds, 999999999))
                  : fmt::format("{:%Y-%m-%dT%H:%M:%S}Z", t);
}

// DFXML's name type: ls's letter, 'r' for a file.
char NameType(NodeKind kind) {
  const char letter = NodeTypeLetter(kind);
  return letter == '-' ? 'r' : letter;
}

}  // namespace

bool WriteDfxml(JfsEngine& engine, const DfxmlRequest& request, std::FILE* out, std::string* reason) {
  std::string dropped;  // the reason, when the caller asks for none
  std::string& why = reason != nullptr ? *reason : dropped;
  const PartitionRecord& p = *engine.Volume.Partition;
  const uint64_t bs = engine.Volume.Geometry.BlockSize;
  const bool fraction = p.JfsFamily == "Linux";
  DeviceAccess access{engine.Volume.Device, engine.Run.Output};
  if (!OpenDevice(access)) {
    why = engine.Volume.Device->DisplayName + ": cannot be opened";
    return false;
  }
  // The names of each inode, for nlink.
  std::unordered_map<uint32_t, size_t> names;
  // Counted before the walk, because an object's link count is written when its first name is met.
  // An inode with no entry here is given a count of 1.
  for (const LinkPlace& place : engine.Links) ++names[place.node->inode];

  std::string text = fmt::format(
      "<?xml version='1.0' encoding='UTF-8'?>\n"
      "<dfxml xmlns='http://www.forensicswiki.org/wiki/Category:Digital_Forensics_XML' "
      "xmlns:dc='http://purl.org/dc/elements/1.1/' version='1.0'>\n"
      "  <metadata>\n    <dc:type>File system walk</dc:type>\n  </metadata>\n"
      "  <creator version='1.0'>\n    <program>tamsor-cli</program>\n"
      "    <execution_environment>\n      <command_line>{}</command_line>\n    </execution_environment>\n"
      "  </creator>\n"
      "  <source>\n    <image_filename>{}</image_filename>\n  </source>\n"
      "  <volume offset='{}'>\n    <partition_offset>{}</partition_offset>\n    <block_size>{}</block_size>\n"
      "    <ftype_str>{}</ftype_str>\n",
      XmlText(request.commandLine), XmlText(engine.Volume.Device->Path), p.Start, p.Start, bs,
      fraction ? "jfs" : "jfs2");
  bool ok = true;
  auto flush = [&] {
    if (ok && std::fwrite(text.data(), 1, text.size(), out) != text.size()) {
      ok = false;
      why = std::strerror(errno);
    }
    // Cleared after a failed write as well, so the string does not keep growing.
    text.clear();
  };
  ForEachNodeDepthFirst(engine.Nodes, [&](FileNode& n, const std::string& path) {
    // After a cancel the remaining nodes add nothing, but the closing tags are still written and
    // the result can still be true.
    if (!ok || engine.Run.Cancel.Cancelled()) return;
    const bool data = n.kind == kFileNode || n.kind == kSymlinkNode;
    const uint64_t size = n.kind == kDirectoryNode || n.nameOnly ? 0 : n.size;
    text += fmt::format(
        "    <fileobject>\n      <filename>{}</filename>\n      <name_type>{}</name_type>\n"
        "      <filesize>{}</filesize>\n      <alloc>{}</alloc>\n      <inode>{}</inode>\n      <nlink>{}</nlink>\n",
        XmlText(path), NameType(n.kind), size, n.unlinked || n.deletedName ? 0 : 1, n.inode,
        names.count(n.inode) ? names[n.inode] : 1);
    // The mask drops the file type bits, and the rest is printed in decimal: octal 100644 becomes
    // 420.
    if (n.mode != 0 && !n.nameOnly)
      text += fmt::format("      <mode>{}</mode>\n      <uid>{}</uid>\n      <gid>{}</gid>\n", n.mode & 07777, n.uid,
                          n.gid);
    text += fmt::format("      <mtime>{}</mtime>\n      <ctime>{}</ctime>\n      <atime>{}</atime>\n"
                        "      <crtime>{}</crtime>\n",
                        IsoTime(n.modifyTime, n.modifyNanoseconds, fraction),
                        IsoTime(n.changeTime, n.changeNanoseconds, fraction),
                        IsoTime(n.accessTime, n.accessNanoseconds, fraction),
                        IsoTime(n.createTime, n.createNanoseconds, fraction));
    if (data && !n.nameOnly) {
      std::string runs;
      // An inline extent's address is already in bytes, so it is not multiplied by the block size
      // as the extents below are.
      if (n.form == kInline && !n.extents.empty()) {
        const Extent& e = n.extents.front();
        runs += fmt::format("        <byte_run file_offset='0' fs_offset='{}' img_offset='{}' len='{}' "
                            "type='resident'/>\n",
                            e.Address, p.Start + e.Address, std::min(size, e.Length));
      } else if (n.form == kDataExtents || n.form == kTreePages) {
        // The tree is asked for the blocks the size needs, rounded up: 5000 bytes in 4096-byte
        // blocks is 2. A zero block size gives 0 instead of a division by zero.
        const std::vector<Extent> extents =
            n.form == kDataExtents ? std::vector<Extent>(n.extents.begin(), n.extents.end())
                                   : CollectTreeExtents(engine, access, n, bs == 0 ? 0 : (size + bs - 1) / bs);
        for (const Extent& e : extents) {
          // Extents count in blocks. One whose byte values overflow 64 bits, or that starts at or
          // past the file's end, is left out; that also keeps the subtraction below from wrapping.
          uint64_t file_offset, fs_offset, length;
          if (__builtin_mul_overflow(e.FileOffset, bs, &file_offset) ||
              __builtin_mul_overflow(e.Address, bs, &fs_offset) || __builtin_mul_overflow(e.Length, bs, &length) ||
              file_offset >= size)
            continue;
          // The last run is cut at the file's size: for 5000 bytes, a 4096-byte block at offset
          // 4096 gets a length of 904.
          runs += fmt::format("        <byte_run file_offset='{}' fs_offset='{}' img_offset='{}' len='{}'/>\n",
                              file_offset, fs_offset, p.Start + fs_offset, std::min(length, size - file_offset));
        }
      }
      if (!runs.empty()) text += "      <byte_runs>\n" + runs + "      </byte_runs>\n";
      if (request.sha256 && n.kind == kFileNode) {
        Sha256 hash;
        constexpr uint64_t kPiece = 4 << 20;
        uint64_t left = size;
        // The piece count is rounded up, so 10 MiB takes three pieces. `left` then limits what is
        // hashed to the file's size, whatever length the last piece has.
        ReadNodeDataInPieces(engine, access, n, 0, kPiece, (size + kPiece - 1) / kPiece, [&](Bytes piece) {
          const auto take = static_cast<size_t>(std::min<uint64_t>(left, piece.size()));
          hash.Update(piece.data(), take);
          left -= take;
        });
        text += fmt::format("      <hashdigest type='sha256'>{}</hashdigest>\n", hash.HexDigest());
      }
    }
    text += "    </fileobject>\n";
    // Checked after a whole object, so the string may pass 64 KiB by one object's text.
    if (text.size() > (1 << 16)) flush();
  });
  text += "  </volume>\n</dfxml>\n";
  flush();
  CloseDevice(access);
  // Buffered bytes can still fail to reach the file here, so success is not reported before this.
  // The stream stays open for the caller.
  if (ok && std::fflush(out) != 0) {
    ok = false;
    why = std::strerror(errno);
  }
  return ok;
}

}  // namespace tamsor
