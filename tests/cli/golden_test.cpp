// The tree that analyse --json reports for each preset of the fixture builder,
// against the one committed in tests/data/golden/<preset>.json. The builder
// writes the same bytes for the same preset, seed and base time (no clock, no
// random device), so a difference is the reader's, or a preset that changed.
//
// After a change meant to alter what analyse reports (or a preset), write the
// files anew and read their diff before committing it:
//
//   TAMSOR_UPDATE_GOLDEN=1 ctest --test-dir build -R Golden
//
// The one field that differs from run to run is the image's own path (the
// partition's DevicePath and the log lines name it): it is written as <image>.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <vector>

#include "aix_disk.h"
#include "jfs2_builder.h"
#include "support/fixtures.h"

namespace tamsor {
namespace {

constexpr const char* kImageMark = "<image>";

struct Preset {
  const char* name;  // also the golden file's name
  aixfix::Content content;
  uint64_t files = 0;    // generated and bench
  uint32_t folders = 0;  // generated and bench
};
void PrintTo(const Preset& p, std::ostream* os) { *os << p.name; }

// Small enough that each golden file stays a few tens of KB.
const Preset kPresets[] = {
    {"demo", aixfix::Content::Demo},
    {"small", aixfix::Content::Small},
    {"generated", aixfix::Content::Generated, 40, 6},
    {"bench", aixfix::Content::Bench, 200, 10},
};

// The preset's aggregate as the disk builder makes it, at byte 0 of `path`.
void BuildPreset(const Preset& p, const std::string& path) {
  aixfix::VolumeSpec volume;
  volume.content = p.content;
  if (p.files != 0) {
    volume.files = p.files;
    volume.folders = p.folders;
  }
  const jfs2fix::VolumeParams defaults;
  aixfix::make_volume(volume, 1, defaults.base_time, defaults.word84).write(path, 0);
}

bool SameBytes(const std::string& a, const std::string& b) {
  if (std::filesystem::file_size(a) != std::filesystem::file_size(b)) return false;
  std::ifstream fa(a, std::ios::binary), fb(b, std::ios::binary);
  std::vector<char> ba(1 << 20), bb(1 << 20);
  while (fa && fb) {
    fa.read(ba.data(), static_cast<std::streamsize>(ba.size()));
    fb.read(bb.data(), static_cast<std::streamsize>(bb.size()));
    if (fa.gcount() != fb.gcount() || !std::equal(ba.begin(), ba.begin() + fa.gcount(), bb.begin())) return false;
  }
  return fa.eof() && fb.eof();
}

std::string Replaced(std::string text, const std::string& what, const std::string& with) {
  for (size_t at = 0; (at = text.find(what, at)) != std::string::npos; at += with.size()) text.replace(at, what.size(), with);
  return text;
}

std::string GoldenPath(const Preset& p) { return std::string(TAMSOR_GOLDEN_DIR) + "/" + p.name + ".json"; }

// Where two trees first differ: the first node that is not the same, or one that only one of them has.
std::string FirstDifference(const nlohmann::ordered_json& got, const nlohmann::ordered_json& want) {
  const auto& g = got["nodes"];
  const auto& w = want["nodes"];
  for (size_t i = 0; i < std::max(g.size(), w.size()); ++i) {
    if (i < g.size() && i < w.size() && g[i] == w[i]) continue;
    std::ostringstream out;
    out << "node " << i << ":\n  analyse: " << (i < g.size() ? g[i].dump() : "(none)")
        << "\n  golden:  " << (i < w.size() ? w[i].dump() : "(none)");
    return out.str();
  }
  for (const char* key : {"partition", "counts", "log"})
    if (got[key] != want[key]) return std::string(key) + ":\n  analyse: " + got[key].dump() + "\n  golden:  " + want[key].dump();
  return "the documents differ outside partition, nodes, counts and log";
}

class GoldenTree : public testing::TestWithParam<Preset> {};

TEST_P(GoldenTree, AnalyseReportsTheCommittedTree) {
  const Preset& preset = GetParam();
  test::TempDir dir;
  const std::string image = dir.File(std::string(preset.name) + ".img");
  const std::string again = dir.File(std::string(preset.name) + "-again.img");
  BuildPreset(preset, image);
  BuildPreset(preset, again);
  // Otherwise a mismatch below would say nothing about the reader.
  ASSERT_TRUE(SameBytes(image, again)) << "the builder wrote the " << preset.name
                                       << " preset twice with different bytes: it is no longer deterministic";

  const test::CliResult r = test::RunCli("analyse --json " + image);
  ASSERT_EQ(r.status, 0) << r.err;
  const std::string text = Replaced(r.out, image, kImageMark);
  const std::string golden = GoldenPath(preset);

  if (const char* update = std::getenv("TAMSOR_UPDATE_GOLDEN"); update != nullptr && *update != '\0') {
    std::ofstream out(golden, std::ios::binary | std::ios::trunc);
    out << text;
    ASSERT_TRUE(out.good()) << golden << ": cannot be written";
    std::printf("wrote %s\n", golden.c_str());
    return;
  }

  const std::string rewrite = "\nIf the change is meant, write the golden trees anew with "
                              "TAMSOR_UPDATE_GOLDEN=1 ctest --test-dir build -R Golden and review their diff.";
  std::ifstream in(golden, std::ios::binary);
  ASSERT_TRUE(in.good()) << golden << ": no golden tree for the " << preset.name << " preset." << rewrite;
  const nlohmann::ordered_json want = nlohmann::ordered_json::parse(in);
  const nlohmann::ordered_json got = nlohmann::ordered_json::parse(text);
  ASSERT_GT(want["nodes"].size(), 40u) << golden << " holds too small a tree to tell anything";
  EXPECT_TRUE(got == want) << "analyse --json of the " << preset.name << " preset differs from " << golden
                           << " (" << got["nodes"].size() << " nodes against " << want["nodes"].size() << "), first at "
                           << FirstDifference(got, want) << rewrite;
}

INSTANTIATE_TEST_SUITE_P(EveryPreset, GoldenTree, testing::ValuesIn(kPresets),
                         [](const testing::TestParamInfo<Preset>& info) {
                           std::string name = info.param.name;
                           name[0] = static_cast<char>(std::toupper(static_cast<unsigned char>(name[0])));
                           return name;
                         });

}  // namespace
}  // namespace tamsor
