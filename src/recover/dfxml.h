#pragma once
// The analysed tree as DFXML, the file-listing interchange of forensic
// pipelines: one fileobject per name the tree shows, with its times, its
// byte runs on the volume and the image, and (when asked) its SHA-256.
#include <cstdio>
#include <string>

#include "jfs2/engine.h"

namespace tamsor {

struct DfxmlRequest {
  std::string commandLine;  // as the program was started, for the creator element
  bool sha256 = false;      // hash every file's bytes
};

// Writes the engine's analysed tree to `out`. Unreadable bytes hash as zeros
// with an error line, as everywhere. False with the reason when the output
// could not be written; a cancel ends the document where it stands.
bool WriteDfxml(JfsEngine& engine, const DfxmlRequest& request, std::FILE* out, std::string* why);

}  // namespace tamsor
