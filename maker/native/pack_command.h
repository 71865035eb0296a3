// The pack command: tolvane.exe's switches and positional parameters with Linux paths, checked
// against the Windows name rules before the engine builds the archive.
#ifndef NATIVE_PACK_COMMAND_H
#define NATIVE_PACK_COMMAND_H

#include "terminal_host.h"
#include "command_line.h"
#include "tvrequest.h"

namespace nt {

// The request read by ReadOptions (command "pack"), built with inputs (the carried images and the
// ArchiveId source); the code page is set up before. The archive is written into a temporary file
// beside TARGET and renamed over it only when complete, so that a failed or stopped build leaves
// TARGET as it was. Exit status: 0 after a build; 1 when the request is refused (an existing target
// without -o, a missing source), the tree cannot be packed or the build fails; 2 for --parameters
// that the archive cannot hold or an --exclude that is no pattern; 128 + the signal when a stop
// signal ended it.
int RunPack(const Options& options, const tv::BuildInputs& inputs, HostState& host);

} // namespace nt

#endif
