// Reproducible builds after the SOURCE_DATE_EPOCH convention: file times later than the epoch are
// clamped to it and converted with UTC (the seam's listing does that), and the ArchiveId, which
// names the archive's temp folder on Windows, is derived from the archive's own bytes, so that
// one input gives one archive from any checkout, machine or thread count while two releases
// still get two folders.
#ifndef NATIVE_REPRODUCIBLE_H
#define NATIVE_REPRODUCIBLE_H

#include <stdint.h>

#include <string>

namespace nt {

// SOURCE_DATE_EPOCH from the environment: -1 when unset or empty; -2 when it is not a number of
// seconds (an error, since the caller asked for a reproducible build).
int64_t SourceDateEpoch();

// Writes into the complete archive at path (built with ArchiveId 0) the ArchiveId derived from
// all its bytes; "" or the error.
std::string DeriveArchiveId(const std::string& path);
// The same for the archive open as fd (to read and write), which messages call name.
std::string DeriveArchiveIdOf(int fd, const std::string& name);

} // namespace nt

#endif
