#pragma once
// Export: files and folders of an analysed volume copied out whole into a
// folder the user chose, with their modification times, and a manifest of
// what was written (SHA-256 of every file, its status, the byte ranges that
// could not be read). Writes only below the destination, never through a
// link, never over a file that exists unless asked; holes stay holes.
#include <cstdint>
#include <string>
#include <vector>

#include "jfs2/engine.h"

namespace tamsor {

// What happens to a destination file that exists already.
enum class ExistingFile : uint8_t {
  Keep,       // left alone and reported as skipped
  Resume,     // skipped when its size and SHA-256 match, else written again
  Overwrite,  // written again
};

enum class ExportStatus : uint8_t { Complete = 0, Partial = 1, Skipped = 2, Failed = 3 };
const char* ExportStatusName(ExportStatus status);

struct ExportRequest {
  // Each node is written as destination/<its name> with everything below it.
  std::vector<const FileNode*> nodes;
  std::string destination;  // made with its missing parents when it does not exist
  std::string manifestPath;  // empty: destination/tamsor-manifest.csv
  ExistingFile existing = ExistingFile::Keep;
};

struct ExportTally {
  uint64_t files = 0;
  uint64_t bytes = 0;
};

// Its failure says why the export could not start or had to stop (a
// destination that is refused, full or not writable).
struct ExportOutcome : OperationOutcome {
  ExportTally byStatus[4];  // indexed by ExportStatus
  uint64_t folders = 0;
  uint64_t foldersFailed = 0;  // folders that could not be made (all below them failed too)
  bool manifestFailed = false;  // the manifest could not be written whole
  std::string manifestPath;
  const ExportTally& Of(ExportStatus s) const { return byStatus[static_cast<int>(s)]; }
  // Something was not written whole: partial or failed files, failed folders.
  bool Incomplete() const {
    return Of(ExportStatus::Partial).files + Of(ExportStatus::Failed).files + foldersFailed > 0;
  }
};

// Runs the export on the engine's analysed volume. Progress goes to the
// engine's progress sink in MiB; the job's cancel flag stops it between
// pieces, keeping what was written (the manifest says so). Unreadable
// ranges are zeros in the file, one error line each to the engine's output.
ExportOutcome ExportNodes(JfsEngine& engine, const ExportRequest& request);

}  // namespace tamsor
