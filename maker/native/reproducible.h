// Where the ArchiveId of a pack comes from. A reproducible build (SOURCE_DATE_EPOCH set) derives
// it from the archive's own bytes, as tolvane.exe does (see tvreproducible.h); --archive-id fixes
// it; otherwise it is drawn from a generator seeded from the system's random bytes.
#ifndef NATIVE_REPRODUCIBLE_H
#define NATIVE_REPRODUCIBLE_H

#include <stdint.h>

#include "command_line.h"
#include "tvarchiveid.h"

namespace nt {

// A seed that differs from run to run (/dev/urandom, else the clock and the process id).
uint32_t RandomSeed();

// The ArchiveId source of the options: --archive-id before SOURCE_DATE_EPOCH before `drawn`.
tv::ArchiveIdSource ArchiveIdOf(const Options& options, tv::ArchiveIdGenerator& drawn);

} // namespace nt

#endif
