// The lock on an output folder: one run at a time works in a folder, from its extraction to the
// end of its clean-up, whatever the archive. A named mutex of the system, named by the folder's
// identity, so that every name of one folder (another drive letter, a short name, a link) meets
// the same lock. Windows only: part of sfxhead.exe.
#ifndef SFXLOCK_H
#define SFXLOCK_H

#include <stddef.h>
#include <stdint.h>

#include "sfxformat.h"

namespace stub {

// "tvsfx-" and the folder's identity as fileidentity.h writes it.
const size_t LockNameCapacity = 6 + sfx::FileIdentityTextLength + 1;

struct FolderLock {
    void* handle; // the mutex; 0 when no lock is held
    char name[LockNameCapacity];
    bool release; // false for a lock met abandoned: it is passed on as it was found
};

enum LockResult {
    LockTaken,     // this run's now
    LockAbandoned, // this run's now, but its last holder ended without letting go: the folder may
                   // still be in use by what that run started
    LockAbove,     // held by a run this one was started from (waiting for it would never end)
    LockBusy,      // held by another run, and no waiting asked for
    LockMoved,     // the folder was another one once the wait was over: make it and try again
    LockNone       // the system gives no lock for the folder: the run goes on without one
};

// What a run does while it waits for the lock: shows it (waiting true, then false), and gives its
// window a turn whenever a message comes.
struct LockWait {
    void (*Showing)(bool waiting);
    void (*Turn)();
};

// Takes the lock of folder (which exists). A lock another run holds is waited for when wait is
// set, else LockBusy. A lock that ends up not taken leaves lock empty.
LockResult TakeFolderLock(FolderLock& lock, const char* folder, bool wait, const LockWait& how);
// Lets go of a lock taken (one met abandoned stays held until the process ends, and is found
// abandoned again by the next run) and empties it.
void ReleaseFolderLock(FolderLock& lock);
// Adds the lock's name to the locks this process holds for its program's processes to inherit
// (HeldFolderLocksVariable).
void PassOnFolderLock(const FolderLock& lock);

// Gives the launched program a handle of its own to the lock (it never waits on it): should this
// run be ended while its program works on, the lock stays, abandoned, for as long as the program
// runs, and a run started meanwhile learns from it that the folder may be in use.
void LendFolderLock(const FolderLock& lock, void* process);

} // namespace stub

#endif
