#include "cli/cli_log.h"

#include <cstdio>

namespace tamsor::cli {

void CliLogSink::AddLine(const LogLineRecord& line) {
  lines_.push_back(line);
  if (echo_) std::fprintf(stderr, "%s: %s\n", line.caption.c_str(), line.message.c_str());
}

nlohmann::ordered_json CliLogSink::ToJson() const {
  auto out = nlohmann::ordered_json::array();
  for (const auto& l : lines_)
    out.push_back({{"kind", static_cast<int>(l.kind)}, {"caption", l.caption}, {"message", l.message}});
  return out;
}

}  // namespace tamsor::cli
