// POSIX side of the seam: a folder below which no symbolic link is followed. An extraction writes
// into a folder that may hold links already (left by someone else, or pointing anywhere): a file
// call on a path below it reaches the path's last folder one component at a time, opening each
// without following a link, and then acts on the last component without following it either. A
// link met on the way or at the end fails the call with ErrorStoppedOnSymlink; nothing is written,
// changed or removed through it. The folder itself and the folders above it are taken as given.
// The Windows programs have no such thing: Windows itself decides what its links do.
#ifndef OSFS_NOFOLLOW_H
#define OSFS_NOFOLLOW_H

#include <stdint.h>

#include <string>

namespace osfs {

// Sets the folder (a seam path, with or without its trailing "\"); 0 or "" ends the rule. Set it
// before the threads that use the seam start, and end it after they have ended. False, and no
// folder set, when the path has no file-system form.
bool FollowNoLinksBelow(const char* folder);

namespace posix {

struct Way;

// Where a file call on a file-system path acts: for a path outside the folder, dir is AT_FDCWD and
// leaf the whole path (links are followed as ever); below it, dir is the path's last folder,
// opened without following a link, and leaf the path's last component, which the call must not
// follow either (below is then true). The folders opened on the way are the place's own while it
// lives (way), and are kept for the next call when it ends.
struct Place {
    int dir;
    std::string leaf;
    bool below;
    Way* way;
    Place();
    ~Place();
    Place(const Place&) = delete;
    Place& operator=(const Place&) = delete;
};

// Finds the place of native (a file-system path, "/" between components, a trailing "/" allowed).
// False, with LastError set, when a folder on the way cannot be opened: ErrorStoppedOnSymlink for a
// link, ErrorPathNotFound for a missing folder or a file in its place.
bool Resolve(const std::string& native, Place* place);

// A folder outside the folder that follows no links (the folder itself, or one on the way to it)
// was made or removed: the folders kept open from earlier calls are opened again by the next one.
void FoldersChanged();

// The POSIX side's own two conversions, shared by its files: a seam path as the file system
// names it (UTF-8 of the chosen code page, "/" between components; false, with LastError set,
// for a name without such a form), and the Windows code of an errno value.
bool NativePath(const char* path, std::string* native);
uint32_t FromErrno(int e);

} // namespace posix
} // namespace osfs

#endif
