// The folder below which the POSIX side follows no link (osfs_nofollow.h).
#include "osfs_nofollow.h"

#include <errno.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "osfs.h"

namespace osfs {

namespace {
// The folder's file-system form without a trailing "/"; empty when no folder is set. Written only
// while no other thread uses the seam.
std::string g_folder;

// The component of a folder on the way that could not be opened: a link, or what else it is.
uint32_t WayFailure(int dir, const char* component, int error) {
    struct stat st;
    if (fstatat(dir, component, &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISLNK(st.st_mode))
        return ErrorStoppedOnSymlink;
    if (error == ENOENT || error == ENOTDIR) return ErrorPathNotFound;
    return posix::FromErrno(error);
}

// The part of native below the folder, without trailing "/"; false when native is not below it.
bool PartBelow(const std::string& native, std::string* part) {
    size_t n = g_folder.size();
    if (n == 0 || native.size() <= n + 1 || native.compare(0, n, g_folder) != 0 || native[n] != '/')
        return false;
    size_t end = native.size();
    while (end > n + 1 && native[end - 1] == '/')
        --end;
    part->assign(native, n + 1, end - n - 1);
    return !part->empty();
}
} // namespace

bool FollowNoLinksBelow(const char* folder) {
    g_folder.clear();
    if (!folder || !*folder) return true;
    std::string native;
    if (!posix::NativePath(folder, &native)) return false;
    while (native.size() > 1 && native.back() == '/')
        native.pop_back();
    g_folder = native;
    return true;
}

namespace posix {

Place::Place() : dir(AT_FDCWD), below(false) {}
Place::~Place() {
    if (dir != AT_FDCWD) close(dir);
}

bool Resolve(const std::string& native, Place* place) {
    std::string part;
    if (!PartBelow(native, &part)) {
        place->leaf = native;
        return true;
    }
    int dir = open(g_folder.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
    if (dir < 0) {
        SetLastError(errno == ENOENT ? ErrorPathNotFound : FromErrno(errno));
        return false;
    }
    size_t start = 0;
    for (size_t slash; (slash = part.find('/', start)) != std::string::npos; start = slash + 1) {
        std::string component = part.substr(start, slash - start);
        // The extractor's names have neither; refused so that nothing climbs out of the folder.
        if (component.empty() || component == "." || component == "..") {
            close(dir);
            SetLastError(ErrorPathNotFound);
            return false;
        }
        int next = openat(dir, component.c_str(), O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        if (next < 0) {
            SetLastError(WayFailure(dir, component.c_str(), errno));
            close(dir);
            return false;
        }
        close(dir);
        dir = next;
    }
    place->leaf = part.substr(start);
    if (place->leaf == "." || place->leaf == "..") {
        close(dir);
        SetLastError(ErrorPathNotFound);
        return false;
    }
    place->dir = dir;
    place->below = true;
    return true;
}

} // namespace posix
} // namespace osfs
