// The extractor's result codes: for each failure, the Windows system code its error box and exit
// status carry.
#ifndef SFXCODES_H
#define SFXCODES_H

#include <stdint.h>

#include "osfs.h"

namespace sfx {

const uint32_t ErrorNoPayload = osfs::ErrorHandleEof; // nothing behind the image, or a short read
const uint32_t ErrorDamagedArchive = osfs::ErrorInvalidData;    // a record or name the walk refuses
const uint32_t ErrorBlockTooLarge = osfs::ErrorNotEnoughMemory; // a packed block beyond the buffer
const uint32_t ErrorBlockDoesNotInflate = osfs::ErrorBadArguments; // a packed block not zlib data
const uint32_t ErrorChecksumMismatch = osfs::ErrorCrc;    // an entry's bytes differ from its sum
const uint32_t ErrorNoFolder = osfs::ErrorPathNotFound;   // no folder to extract into
const uint32_t ErrorNotEnoughSpace = osfs::ErrorDiskFull; // the volume cannot hold the files
const uint32_t ErrorPathTooLong = osfs::ErrorFilenameTooLong;   // a path beyond the buffers
const uint32_t ErrorNoExecutable = osfs::ErrorInvalidParameter; // extract-and-run without a program
const uint32_t ErrorUnknownFailure = osfs::ErrorGenFailure;     // a failed call that set no code
const uint32_t ErrorNotAFile = osfs::ErrorOpenFailed; // a pipe or device stands where a file goes
// POSIX side: a symbolic link met below a folder that follows none (osfs_nofollow.h).
const uint32_t ErrorLinkInPath = osfs::ErrorStoppedOnSymlink;
const uint32_t ErrorFolderInUse = osfs::ErrorBusy; // another run extracts into the folder

// The calling thread's last error, or fallback when the failed call set none: a failure never
// ends as a success.
inline uint32_t LastErrorOr(uint32_t fallback) {
    uint32_t code = osfs::LastError();
    return code != 0 ? code : fallback;
}

} // namespace sfx

#endif
