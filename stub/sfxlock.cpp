// The lock on an output folder (see sfxlock.h).
#include "sfxlock.h"

#include <windows.h>

#include "fileidentity.h"

namespace stub {

namespace {

// Room for the names of locks held by the runs above this one, and by this one.
const DWORD HeldNamesCapacity = 16 * LockNameCapacity;

// The locks held by the runs this one was started from, as the environment gave them at the start
// (before this run adds its own).
char g_above[HeldNamesCapacity];
bool g_aboveRead = false;

bool ListedAbove(const char* name) {
    if (!g_aboveRead) {
        DWORD n = GetEnvironmentVariableA(sfx::HeldFolderLocksVariable, g_above, sizeof g_above);
        if (n == 0 || n >= sizeof g_above) g_above[0] = 0;
        g_aboveRead = true;
    }
    int length = lstrlenA(name);
    for (const char* p = g_above; *p;) {
        const char* end = p;
        while (*end && *end != ';')
            ++end;
        if (end - p == length && CompareStringA(LOCALE_INVARIANT, NORM_IGNORECASE, p, length, name,
                                                length) == CSTR_EQUAL)
            return true;
        p = *end ? end + 1 : end;
    }
    return false;
}

void Empty(FolderLock& lock) {
    lock.handle = 0;
    lock.name[0] = 0;
    lock.release = false;
}

// Waits until the lock is this run's, the window answering meanwhile: the result of the wait,
// WAIT_OBJECT_0 or WAIT_ABANDONED_0, else WAIT_FAILED.
DWORD WaitForLock(HANDLE mutex, const LockWait& how) {
    if (how.Showing) how.Showing(true);
    DWORD r;
    for (;;) {
        r = MsgWaitForMultipleObjects(1, &mutex, FALSE, INFINITE, QS_ALLINPUT);
        if (r != WAIT_OBJECT_0 + 1) break;
        if (how.Turn) how.Turn();
    }
    if (how.Showing) how.Showing(false);
    return r == WAIT_OBJECT_0 || r == WAIT_ABANDONED_0 ? r : WAIT_FAILED;
}

} // namespace

LockResult TakeFolderLock(FolderLock& lock, const char* folder, bool wait, const LockWait& how) {
    Empty(lock);
    osfs::FileIdentity before;
    if (!osfs::IdentityOf(folder, &before)) return LockNone;
    lstrcpyA(lock.name, "tvsfx-");
    sfx::FormatFileIdentity(before, lock.name + 6);
    HANDLE mutex = CreateMutexA(0, FALSE, lock.name);
    if (!mutex) return LockNone;
    DWORD r = WaitForSingleObject(mutex, 0);
    bool waited = false;
    if (r == WAIT_TIMEOUT) {
        bool above = ListedAbove(lock.name);
        if (above || !wait) {
            CloseHandle(mutex);
            Empty(lock);
            return above ? LockAbove : LockBusy;
        }
        r = WaitForLock(mutex, how);
        waited = true;
    }
    if (r != WAIT_OBJECT_0 && r != WAIT_ABANDONED_0) {
        CloseHandle(mutex);
        Empty(lock);
        return LockNone;
    }
    lock.handle = mutex;
    lock.release = r == WAIT_OBJECT_0;
    // The run waited for may have removed the folder, and another may stand there now. (A lock
    // met abandoned stays held all the same.)
    osfs::FileIdentity after;
    if (waited && !(osfs::IdentityOf(folder, &after) && after == before)) {
        ReleaseFolderLock(lock);
        return LockMoved;
    }
    return lock.release ? LockTaken : LockAbandoned;
}

void ReleaseFolderLock(FolderLock& lock) {
    if (lock.handle && lock.release) {
        ReleaseMutex(lock.handle);
        CloseHandle(lock.handle);
    }
    Empty(lock);
}

void PassOnFolderLock(const FolderLock& lock) {
    if (!lock.handle) return;
    char held[HeldNamesCapacity];
    DWORD n = GetEnvironmentVariableA(sfx::HeldFolderLocksVariable, held, sizeof held);
    if (n >= sizeof held) return; // no room: a run started from below may then wait
    if (n == 0) held[0] = 0;
    if (n + 1 + lstrlenA(lock.name) + 1 > sizeof held) return;
    if (n > 0) lstrcatA(held, ";");
    lstrcatA(held, lock.name);
    SetEnvironmentVariableA(sfx::HeldFolderLocksVariable, held);
}

void LendFolderLock(const FolderLock& lock, void* process) {
    HANDLE copy;
    if (lock.handle)
        DuplicateHandle(GetCurrentProcess(), lock.handle, process, &copy, SYNCHRONIZE, FALSE, 0);
}

} // namespace stub
