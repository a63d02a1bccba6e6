/*
 * Works out how the given members were laid out as a RAID array and reports the candidate layouts,
 * best first. RunRaidDetect checks the arguments, opens every member, runs the detection, closes
 * the members again, and only then saves the best layout and prints the list. Candidates refer to
 * members by their index on the command line, so the paths, open handles and sizes must all stay
 * in that order. The verdict decides the exit status after the results are printed.
 */
#include "cli/raid_detect_command.h"

#include <fmt/format.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <iostream>

#include "core/format_size.h"
#include "core/job_flags.h"
#include "open/device_description.h"
#include "open/raid_detect.h"

namespace tamsor::cli {

namespace {

// Level 4 always shows its delay; another level shows its rotation name, or just the number when
// that name is empty.
std::string LevelText(const RaidCandidate& c) {
  const char* rotation = RaidRotationName(c.level, c.rotation);
  if (c.level == 4) return fmt::format("{} {} delay {}", c.level, rotation, c.delay);
  return *rotation ? fmt::format("{} {}", c.level, rotation) : std::to_string(c.level);
}

// A definition named *.json is a whole array's file: layout and members.
bool IsArrayFile(const std::string& path) { return path.size() > 5 && path.ends_with(".json"); }

// Builds the DEVICE text that stands for this layout, with members in column order. A negative
// index is a missing column and gets an empty path: order 1, -1, 0 over paths a and b lists b, a
// missing member, then a. The best layout with an array file needs no members listed, as the file
// holds them.
std::string DeviceText(const RaidCandidate& c, const std::string& definition, const std::vector<std::string>& paths,
                       bool best) {
  DeviceDescription described;
  described.kind = DescribedKind::Raid;
  described.path = definition;
  // Only the best layout is what the array file holds.
  if (!(best && IsArrayFile(definition)))
    for (const int m : c.order) described.members.push_back({m < 0 ? "" : paths[m], m < 0});
  return FormatDeviceDescription(described);
}

// A member is a slice of an array, not a disk: what the discovery of its
// bytes finds amiss (an AIX volume-group map the stripes cut through) is no
// error of the detection, and is said as a warning.
class MemberLines : public LogSink {
 public:
  // Does not own the sink it forwards to, which must outlive it.
  explicit MemberLines(LogSink* to) : to_(to) {}
  // Works on a copy because the line is const. Lines of other kinds pass through unchanged, and a
  // caption other than "error" is kept even when the kind is lowered.
  void AddLine(const LogLineRecord& line) override {
    LogLineRecord said = line;
    if (said.kind == LogKind::Error) {
      said.kind = LogKind::Warning;
      if (said.caption == "error") said.caption = "warning";
      said.message = "as a member: " + said.message;
    }
    to_->AddLine(said);
  }

 private:
  LogSink* to_;
};

}  // namespace

int RunRaidDetect(Session& s, const RaidDetectCommand& c) {
  // Zero means as many columns as members. A larger number leaves columns with no member: 5
  // columns with 4 members given have one missing.
  const int columns = c.columns == 0 ? static_cast<int>(c.members.size()) : c.columns;
  if (columns < static_cast<int>(c.members.size())) {
    std::fprintf(stderr, "--members %d: fewer than the %zu members given\n", columns, c.members.size());
    return kExitUsage;
  }
  // One member named twice would stand for two columns holding the same bytes.
  for (size_t i = 0; i < c.members.size(); ++i)
    for (size_t j = 0; j < i; ++j) {
      std::error_code ec;
      // The comparison of the names comes first, so a repeated path is caught even if it does not
      // exist. The second test finds two names of one file; with the error code it gives false
      // instead of throwing, and a bad path is left for Open to report.
      if (c.members[i] == c.members[j] || std::filesystem::equivalent(c.members[i], c.members[j], ec)) {
        std::fprintf(stderr, "%s: given twice (as members %zu and %zu)\n", c.members[i].c_str(), j + 1, i + 1);
        return kExitUsage;
      }
    }
  // Checked before the members are opened, so a refused output file costs no detection run.
  if (!c.save.empty() && !AcceptOutputPath("--save", c.save, c.overwrite)) return kExitFailed;
  std::vector<DeviceAccess> members;
  std::vector<uint64_t> sizes;
  // members holds only handles that were opened, so each early return in the loop below can call
  // this whatever the number reached.
  auto close_all = [&] {
    for (DeviceAccess& a : members) CloseDevice(a);
  };
  MemberLines member_lines(&s.log);
  for (const std::string& path : c.members) {
    DeviceRecord* device = nullptr;
    if (const int rc = s.Open(path, device, GroupAssembly::Now, &member_lines); rc != kExitDone) {
      close_all();
      return rc;
    }
    DeviceAccess access{device};
    std::string why;
    if (!OpenDevice(access, &why)) {
      std::fprintf(stderr, "%s: cannot be read: %s\n", path.c_str(), why.c_str());
      close_all();
      return kExitFailed;
    }
    // Pushed together so that index i is the same member here, in sizes and in c.members.
    members.push_back(access);
    sizes.push_back(device->Size);
  }
  const RaidDetection found =
      DetectRaidLayout(members, columns, CancelToken{&JobCancelFlag}, s.ui.ShowProgress("Detect layout"));
  s.ui.CloseProgress();
  // Nothing after this reads the members; saving and printing need only their paths and sizes.
  close_all();
  // A cancelled run ends before any file is written or any result printed.
  if (found.verdict == RaidVerdict::Cancelled) return kExitCancelled;

  // Without --save, the device texts use DEF.tmd as the definition's name, though this command
  // writes no such file.
  const std::string definition = c.save.empty() ? "DEF.tmd" : c.save;
  // A weak result is saved as well; a layout that does not fit is not, even when candidates are
  // listed. The first candidate is the best one.
  if (!c.save.empty() && !found.candidates.empty() && found.verdict != RaidVerdict::NoFit) {
    const RaidForm form = RaidFormOfCandidate(found.candidates.front(), c.members, sizes);
    std::string why;
    const OutputMode mode = c.overwrite ? OutputMode::Replace : OutputMode::CreateNew;
    // The file name picks the format: *.json gets the whole array, any other name the definition
    // alone.
    if (!(IsArrayFile(c.save) ? SaveRaidArray(form, c.save, mode, &why)
                              : SaveRaidDefinition(form, c.save, mode, &why))) {
      std::fprintf(stderr, "%s: cannot be written: %s\n", c.save.c_str(), why.c_str());
      return kExitFailed;
    }
  }

  const int64_t margin = RaidDetectionMargin(found);
  if (s.options.json) {
    auto list = nlohmann::ordered_json::array();
    for (const RaidCandidate& k : found.candidates) {
      auto order = nlohmann::ordered_json::array();
      // A missing column is null here and "!" in the table.
      for (const int m : k.order) order.push_back(m < 0 ? nlohmann::ordered_json(nullptr) : nlohmann::ordered_json(c.members[m]));
      // The block size is 512 shifted by its index, so index 7 gives 65536. The "score" key holds
      // the agreeing count, which the table shows as "placed"; the table's own score column comes
      // from RaidCandidateScore.
      list.push_back({{"level", k.level},
                      {"rotation", k.rotation},
                      {"rotationName", RaidRotationName(k.level, k.rotation)},
                      {"delay", k.delay},
                      {"blockSizeIndex", k.blockSizeIndex},
                      {"blockSize", uint64_t{512} << k.blockSizeIndex},
                      {"start", k.start},
                      {"members", order},
                      {"score", k.agreeing},
                      {"elsewhere", k.contradicting},
                      {"placedMembers", k.placed},
                      {"device", DeviceText(k, definition, c.members, &k == &found.candidates.front())}});
    }
    nlohmann::ordered_json doc{{"confident", found.verdict == RaidVerdict::Confident},
                               {"reason", found.reason},
                               {"anchors", found.anchors},
                               {"sampledBytes", found.sampledBytes},
                               {"margin", margin},
                               {"candidates", list}};
    // The best layout's text again at the top level, left out when there are no candidates.
    if (!found.candidates.empty()) doc["device"] = DeviceText(found.candidates.front(), definition, c.members, true);
    doc["log"] = s.log.ToJson();
    std::cout << JsonText(doc) << '\n';
  } else {
    // With no candidates the heading is dropped, but the summary line below is still printed.
    if (!found.candidates.empty())
      std::printf("%-3s %-28s %-8s %-12s %6s %6s %6s  %s\n", "#", "level", "block", "start", "placed", "else", "score",
                  "members");
    // The score ranks: the self-placed sectors the layout puts where they say, less those it puts elsewhere.
    int rank = 0;
    for (const RaidCandidate& k : found.candidates) {
      std::string order;
      for (const int m : k.order) order += (order.empty() ? "" : ",") + (m < 0 ? std::string("!") : c.members[m]);
      std::printf("%-3d %-28s %-8s %-12llu %6u %6u %6lld  %s\n", ++rank, LevelText(k).c_str(),
                  FormatSize(int64_t{512} << k.blockSizeIndex).c_str(), static_cast<unsigned long long>(k.start),
                  k.agreeing, k.contradicting, static_cast<long long>(RaidCandidateScore(k)), order.c_str());
    }
    std::printf("%u self-placed sectors in %s of each member; margin of the best over the next: %lld\n",
                found.anchors, FormatSize(static_cast<int64_t>(found.sampledBytes)).c_str(),
                static_cast<long long>(margin));
  }
  // Reasons go to stderr, leaving stdout to the results. A weak verdict has its own status, so a
  // script can tell it from both success and failure. The default case is the one where no layout
  // fits, as cancellation has already returned.
  switch (found.verdict) {
    case RaidVerdict::Confident:
      return kExitDone;
    case RaidVerdict::Weak:
      std::fprintf(stderr, "not confident: %s\n", found.reason.c_str());
      return kExitWithErrors;
    default:
      std::fprintf(stderr, "no layout fits: %s\n", found.reason.c_str());
      return kExitFailed;
  }
}

}  // namespace tamsor::cli
