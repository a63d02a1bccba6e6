#pragma once
// The scan-information file (".tmscn"): the scan-found volumes of a device,
// kept so that a later run can load them without scanning again. UTF-16LE
// text scrambled with XOR: a header holding the key, then sections of
// records of the sixteen PartitionRecord fields.
#include <string>

#include "jfs2/engine.h"

namespace tamsor {

// Writes every record of the engine's device whose State is not 0.
void SaveScanInformation(JfsEngine& engine, const std::string& path);

// Adds the file's records to the engine's device, dropping any that equal a
// record already there in all sixteen fields.
void OpenScanInformation(JfsEngine& engine, const std::string& path);

}  // namespace tamsor
