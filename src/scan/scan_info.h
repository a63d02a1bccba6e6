#pragma once
// The scan-information file (".tmscn"): the scan-found volumes of a device,
// kept so that a later run can load them without scanning again. UTF-16LE
// text scrambled with XOR: a header holding the key, then sections of
// records of the sixteen PartitionRecord fields.
#include <string>

#include "jfs2/engine.h"
#include "platform/output_file.h"

namespace tamsor {

// Writes every record of the engine's device whose State is not 0. The
// file is never one being read, nor a device (see CreateOutputFile).
// Fails (with a line saying why) when it could not be written.
OperationOutcome SaveScanInformation(JfsEngine& engine, const std::string& path, OutputMode mode = OutputMode::Replace);

// Adds the file's records to the engine's device, dropping any that equal a
// record already there in all sixteen fields, and refusing with an error
// line each (naming the value) any that does not lie on the device (another
// device's path, a start or an end past its size) or holds a value no
// volume has (a number field that is no number, a sector size other than
// 512 to 4096, a JFS2 block size that is no power of two from 512 to 4096).
// Fails when the file cannot be read, is not a scan-information file, or
// ends inside a section.
OperationOutcome OpenScanInformation(JfsEngine& engine, const std::string& path);

}  // namespace tamsor
