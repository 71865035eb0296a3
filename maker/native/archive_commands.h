// The three reading commands: list, test and extract. They open an archive the way the stub opens
// its own file and walk it with the stub's own rules, so they end with the code the archive itself
// would end with for the same damage.
#ifndef NATIVE_ARCHIVE_COMMANDS_H
#define NATIVE_ARCHIVE_COMMANDS_H

#include <stdint.h>

#include <string>
#include <vector>

#include "listing.h"

namespace nt {

// Every command takes UTF-8 paths and gives its exit status: 0, or the Windows code of the
// failure (with a line on standard error saying where).
int RunList(const std::string& archive, bool json);
int RunTest(const std::string& archive, bool quiet);
int RunExtract(const std::string& archive, const std::string& folder, bool quiet);

// Reads the settings and the entries (after the stub's own check of the archive); 0 or the code.
uint32_t ReadListing(const std::string& archive, ArchiveListing* listing);

} // namespace nt

#endif
