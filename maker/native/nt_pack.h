// The pack command: tolvane.exe's command line (switches and positional parameters) with Linux
// paths, checked against the Windows name rules before the engine builds the archive.
#ifndef NT_PACK_H
#define NT_PACK_H

#include <string>
#include <vector>

#include "nt_host.h"

namespace nt {

// The arguments after "pack", the native options (--codepage, --archive-id, -q) taken out.
// Arguments starting with "-" are the maker's switches; every other one is a positional
// parameter. The code page and the ArchiveId are set up before. Exit status: 0 after a build or a
// request the maker refuses (as tolvane.exe -h ends), 1 when the command line is incomplete, the
// tree cannot be packed or the build fails (no partial target is left then).
int RunPack(const std::vector<std::string>& args, HostState& host);

} // namespace nt

#endif
