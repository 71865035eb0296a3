// Reproducible builds after the SOURCE_DATE_EPOCH convention, the same in both makers: file times
// later than the epoch are clamped to it and converted with UTC (osfs::ClampListedTimes), and the
// ArchiveId, which names the archive's temp folder on Windows, is derived from the archive's own
// bytes (ArchiveIdFromContent), so that one input gives one archive from any checkout, machine,
// time zone or thread count while two releases still get two folders.
#ifndef TVREPRODUCIBLE_H
#define TVREPRODUCIBLE_H

#include <stdint.h>

namespace tv {

// The epoch a SOURCE_DATE_EPOCH text gives: -1 for none (null or empty); -2 when it is not a
// decimal number of seconds from 0 to 4,294,967,295 (an error, since the caller asked for a
// reproducible build).
int64_t ParseSourceDateEpoch(const char* text);
// The same of the environment's SOURCE_DATE_EPOCH.
int64_t SourceDateEpoch();

} // namespace tv

#endif
