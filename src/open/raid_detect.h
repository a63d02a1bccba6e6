#pragma once
// A lost array's layout inferred from its members, given in any order: the
// members are sampled (windows spread over them, never read whole), the
// parity of their rows tells single parity from the rest, and sectors that
// state their own place on the array (a partition table at its first byte,
// JFS2 superblocks, inodes naming their own inode extent) vote for each
// member's column under every candidate level, rotation, block size and
// start. Candidates come back ranked as plain records.
#include <cstdint>
#include <string>
#include <vector>

#include "core/cancel_token.h"
#include "core/progress.h"
#include "storage/device.h"
#include "storage/virtual_raid.h"

namespace tamsor {

struct RaidCandidate {
  int level = 0;
  int rotation = 0;
  int blockSizeIndex = 0;  // 512 B x 2^index
  int delay = 0;           // level 4: the rows parity stays in a column; 0 for the other levels
  uint64_t start = 0;      // the members' data start, in bytes
  // Column c holds the given member order[c]; -1 is an absent column.
  std::vector<int> order;
  uint32_t agreeing = 0;       // self-placed sectors this layout puts where they say they are
  uint32_t contradicting = 0;  // those it puts in a data cell elsewhere
  // Of those, the sectors that state a place on the array itself, not in a
  // volume: a partition table, the AIX records at a physical volume's head.
  uint32_t arrayAgreeing = 0, arrayContradicting = 0;
  // Members whose column some sector shows; the others took the free columns.
  uint32_t placed = 0;
};

enum class RaidVerdict : uint8_t { Confident, Weak, NoFit, Cancelled };

struct RaidDetection {
  RaidVerdict verdict = RaidVerdict::NoFit;
  std::string reason;                      // why the best is not confident, or why none fits
  std::vector<RaidCandidate> candidates;   // best first, at most a handful
  uint32_t anchors = 0;                    // self-placed sectors found in the sample
  uint64_t sampledBytes = 0;               // read from each member
  // With every column present: the share of non-empty sectors whose XOR
  // over the members is zero (near 1 for single parity), or -1 unknown.
  double parityShare = -1;
};

// `members`: the given members, open; `columns`: the array's member count
// (more than given when some are absent, at most two more). `progress`, when
// given, counts the members' window reads and the layouts scored; a larger
// sample begins where the range allots it.
RaidDetection DetectRaidLayout(const std::vector<DeviceAccess>& members, int columns, const CancelToken& cancel,
                               ProgressSink* progress = nullptr);

// The RAID form of a candidate over the given members (the order's indices
// name them): the absent columns take the rows of `absent` in turn, each
// marked missing, or an empty missing member once those run out.
RaidForm RaidFormOfCandidate(const RaidCandidate& candidate, const std::vector<RaidMember>& given,
                             const std::vector<RaidMember>& absent = {});
// The same over the given members' paths and sizes.
RaidForm RaidFormOfCandidate(const RaidCandidate& candidate, const std::vector<std::string>& paths,
                             const std::vector<uint64_t>& sizes);

// What ranks the candidates: the self-placed sectors a layout puts where they
// say they are, less those it puts elsewhere.
int64_t RaidCandidateScore(const RaidCandidate& candidate);
// The same over the sectors stating a place on the array itself. It ranks
// first: a volume's sectors say only where they lie from its start, which a
// layout shifted by whole rows keeps.
int64_t RaidCandidateArrayScore(const RaidCandidate& candidate);
// The best's lead over the runner-up in the score (the best's score when it
// is alone or the runner-up places fewer of the array's own sectors, 0 when
// there is none).
int64_t RaidDetectionMargin(const RaidDetection& found);

// The RAID form's name of a rotation ("left-symmetric" ...), "" for levels without one.
const char* RaidRotationName(int level, int rotation);

}  // namespace tamsor
