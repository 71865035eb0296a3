// A watch on the POSIX side of the OS seam, for the native tests and the fuzz targets only: it
// sees every call the portable logic makes that touches a file or folder or starts a thread or a
// monitor, and may make any one of them fail with a Windows error code. The Windows programs have
// no such thing; their logic does not know it exists.
#ifndef OSFS_POSIX_HOOK_H
#define OSFS_POSIX_HOOK_H

#include <stdint.h>

namespace osfs {
namespace hook {

enum Call {
    CallOpenRead,      // OpenRead
    CallOpenWrite,     // CreateAlways, CreateNew, CreateSpare and OpenWrite
    CallRead,          // Read on an open file
    CallWrite,         // Write on an open file
    CallSetTime,       // SetLastWriteTime on an open file
    CallSetAttributes, // SetAttributes
    CallCreateFolder,  // CreateFolder
    CallDelete,        // RemoveFile, RemoveFolder and RemoveLink
    CallFreeSpace,     // FreeSpace
    CallList,          // ListFolder
    CallStartThread,   // StartThread
    CallNewMonitor,    // NewMonitor
    CallRename,        // PutSpareInPlace
    CallCount
};

// Called before the call is made; path is the Windows-style path the logic passed, or 0 for a
// call on an open file. Returning 0 lets the call go ahead; any other value makes it fail with
// that code as its LastError, without touching the file system.
typedef uint32_t (*Function)(void* context, Call call, const char* path);

// Installs the watch (0 removes it). One watch at a time, for the whole process.
void Install(Function function, void* context);

// Files opened through the seam and not closed yet.
int OpenFiles();

} // namespace hook
} // namespace osfs

#endif
