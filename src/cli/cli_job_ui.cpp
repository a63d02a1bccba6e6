#include "cli/cli_job_ui.h"

namespace tamsor::cli {

ProgressSink* CliJobUi::ShowProgress(const std::string& title) {
  // Analysis counts inode extents, layout detection its reads and layouts; the scans count MiB.
  const char* unit = title == "Analyse File system" ? "extents" : title == "Detect layout" ? "steps" : "MiB";
  bar_ = std::make_unique<ProgressBar>(unit, show_progress_);
  return bar_.get();
}

ScanMapSink* CliJobUi::BindScanMap(const Selection&) {
  map_ = std::make_unique<MapBar>(show_progress_);
  return map_.get();
}

}  // namespace tamsor::cli
