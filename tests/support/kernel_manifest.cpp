/*
 * Turns a tab-separated manifest into rows, finding fields by the column names of the latest #
 * line, so the column order may differ between files.
 */
#include "support/kernel_manifest.h"

#include <fstream>
#include <map>
#include <sstream>

namespace tamsor::test {

std::vector<KernelManifestRow> ReadKernelManifest(const std::string& file) {
  std::ifstream in(file);
  std::string line;
  std::vector<std::string> columns;
  std::vector<KernelManifestRow> rows;
  while (std::getline(in, line)) {
    std::vector<std::string> fields;
    std::stringstream split(line.substr(line.starts_with("# ") ? 2 : 0));
    for (std::string f; std::getline(split, f, '\t');) fields.push_back(f);
    if (line.starts_with("#")) {
      columns = fields;
      continue;
    }
    std::map<std::string, std::string> at;
    for (size_t i = 0; i < columns.size() && i < fields.size(); ++i) at[columns[i]] = fields[i];
    KernelManifestRow r;
    r.path = at["path"];
    r.kind = at["kind"];
    r.sha256 = at["sha256"];
    r.target = at["target"];
    r.reusedBy = at.count("reused_by") ? at["reused_by"] : "-";
    // A missing or empty number column makes the conversion throw, here and below, so it does not
    // pass as zero.
    r.inode = static_cast<uint32_t>(std::stoul(at["inode"]));
    r.size = std::stoull(at["size"]);
    r.links = std::stoull(at["links"]);
    // The mode is written in octal: 100644 is read as 0x81A4.
    r.mode = static_cast<uint32_t>(std::stoul(at["mode"], nullptr, 8));
    r.uid = static_cast<uint32_t>(std::stoul(at["uid"]));
    r.gid = static_cast<uint32_t>(std::stoul(at["gid"]));
    // stoll stops at the point, so 12.345678901 gives 12.
    r.mtime = std::stoll(at["mtime"]);
    r.ctime = std::stoll(at["ctime"]);
    r.mtimeText = at["mtime"];
    r.ctimeText = at["ctime"];
    r.atimeText = at["atime"];
    rows.push_back(r);
  }
  return rows;
}

}  // namespace tamsor::test
