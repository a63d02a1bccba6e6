#pragma once
// What a job asks of the user interface. Every call is synchronous: the GUI
// hands it to its own thread and waits, the command line does it directly.
#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "core/progress.h"
#include "jfs2/journal.h"
#include "jfs2/node_map.h"
#include "jobs/selection.h"
#include "open/raid_detect.h"
#include "recover/export.h"
#include "storage/virtual_raid.h"

namespace tamsor {

struct DeepScanParameters {
  std::string sectorFile;
  uint64_t start = 0;
  uint64_t length = 0;
};

// What hashing a device's media found: each algorithm with the hash the
// acquisition stored (empty when only hashed) and the one computed now.
struct MediaHashes {
  struct Hash {
    std::string algorithm, stored, computed;
  };
  std::vector<Hash> hashes;
  uint64_t bytes = 0;  // the media's size, every byte of it hashed
  // Every stored hash equals the one computed.
  bool Matches() const;
};

struct FreeSpaceParameters {
  std::string path;
  uint8_t option = 0;
};

class JobUi {
 public:
  virtual ~JobUi() = default;

  // The progress dialog: shown with a title ("%s,please wait..." below it);
  // its progress sink receives the engine's progress. CloseProgress ends the
  // progress of every job that had one, the dialog or the scan map: the
  // dialog closes, the map keeps what it shows.
  virtual ProgressSink* ShowProgress(const std::string& title) = 0;
  virtual void CloseProgress() = 0;

  // Parameter dialogs; nothing when the user cancels.
  virtual std::optional<DeepScanParameters> AskDeepScanParameters(const Selection& selection) = 0;
  virtual std::optional<FreeSpaceParameters> AskFreeSpaceParameters() = 0;
  virtual std::optional<std::string> AskSaveScanInformationPath() = 0;
  virtual std::optional<std::string> AskOpenScanInformationPath() = 0;
  // The folder that "Copy to folder..." writes into; nothing when cancelled.
  virtual std::optional<std::string> AskExportFolder() { return std::nullopt; }
  // The folder holds an earlier copy (its manifest is `manifest`): Resume
  // or Overwrite; nothing when the user cancels. Without a question the
  // copy meets it as `current` says (the command line's --resume or
  // --overwrite; Keep refuses the copy with its line).
  virtual std::optional<ExistingFile> AskEarlierCopy(const std::string& /*folder*/, const std::string& /*manifest*/,
                                                     ExistingFile current) {
    return current;
  }
  // How a copy into `folder` ended: what it wrote, or why it stopped
  // (`copied.failure`); it must not wait for the user.
  virtual void ShowCopyEnded(const std::string& /*folder*/, const ExportOutcome& /*copied*/, bool /*cancelled*/) {}

  // The deep scan's map: the right pane switches to it; then it is given the
  // device and partition and becomes the scan's progress.
  virtual void ShowScanMap() = 0;
  virtual ScanMapSink* BindScanMap(const Selection& selection) = 0;

  // Refreshes after a job.
  virtual void FillDeviceTree() = 0;
  virtual void FillFileTree() = 0;
  // The filter job empties the tab's tree down to a root item with the same
  // text, and its file list, keeping the user's place (the selected and
  // expanded folders) for the filling after it; false when the tree has no
  // root item.
  virtual bool ResetFileTree() = 0;
  // After an analysis has filled the tree: whether it read the volume to the
  // end, or was cancelled and shows only what it had found.
  virtual void ShowTreeComplete(bool /*complete*/) {}
  // After a filter run has filled the tree: how many files and links pass.
  virtual void ShowFilterMatches(uint64_t /*count*/) {}
  // RestartAnalyse empties the tree down to a root item named `root` and the file list.
  virtual void RestartFileTree(const std::string& root) = 0;

  // The first bytes of a file, for the hex viewer or the preview, which own them.
  virtual void ShowFileHead(std::vector<uint8_t> bytes, bool preview, const std::string& extension) = 0;
  // The same with the file's name and whole size, for a viewer that names them.
  virtual void ShowFileHeadOf(const std::string& /*name*/, uint64_t /*fileSize*/, std::vector<uint8_t> bytes,
                              bool preview, const std::string& extension) {
    ShowFileHead(std::move(bytes), preview, extension);
  }
  // The same for a node of the tab's tree: a viewer may read its later bytes
  // as the user pages on, until the tree is analysed anew.
  virtual void ShowFileHeadOfNode(const FileNode& node, std::vector<uint8_t> bytes, bool preview,
                                  const std::string& extension) {
    ShowFileHeadOf(node.name, node.size, std::move(bytes), preview, extension);
  }
  // The layouts a detection found over the rows of the RAID form of `raid`
  // (the candidates' member numbers count the rows that are not missing),
  // for the user to choose from; it must not wait for the user.
  virtual void ShowRaidCandidates(const RaidDetection& /*found*/, const std::vector<RaidMember>& /*rows*/,
                                  const DeviceRecord* /*raid*/) {}
  // What the journal of `volume` ("device: partition") remembers; it must not
  // wait for the user.
  virtual void ShowJournal(const JournalReport& /*report*/, const std::string& /*volume*/) {}
  // How hashing `device` ended: the hashes when every byte was read, else
  // nothing and why (`failure`, empty when cancelled). `verify`: the stored
  // hashes were checked. It must not wait for the user.
  virtual void ShowMediaHashes(const std::string& /*device*/, bool /*verify*/,
                               const std::optional<MediaHashes>& /*hashed*/, const std::string& /*failure*/) {}
};

}  // namespace tamsor
