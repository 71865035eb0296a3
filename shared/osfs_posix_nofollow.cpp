// The folder below which the POSIX side follows no link (osfs_nofollow.h).
#include "osfs_nofollow.h"

#include <errno.h>
#include <fcntl.h>
#include <pthread.h>
#include <sys/stat.h>
#include <unistd.h>

#include <vector>

#include "osfs.h"

namespace osfs {

namespace posix {

// One folder of a way: its descriptor (opened without following a link), what it was when it was
// opened, and its name in the folder above it (empty for the top folder).
struct Level {
    int fd;
    dev_t device;
    ino_t inode;
    std::string name;
};

// The folders from the top one (the folder that follows no links) down to the last folder a call
// went through; generation tells whether the top one may still be used (see FoldersChanged).
struct Way {
    std::vector<Level> levels;
    unsigned generation;
};

} // namespace posix

namespace {
// The folder's file-system form without a trailing "/"; empty when no folder is set. Written only
// while no other thread uses the seam.
std::string g_folder;

// Keeping the way open between calls. An extraction makes its files folder by folder, so most
// calls walk the way an earlier one walked; each call takes a way kept from an earlier one and
// checks its folders instead of opening them again (one look per folder below the top instead of
// an open and a close, and none for the top).
//
// A kept descriptor stands for a folder, not for a name: since it was opened, that folder may have
// been renamed, moved elsewhere or removed, and a link or another folder may stand at its name. So
// every kept folder below the top is checked on every use, top down, in its kept (and just
// checked) parent: its name there must be that very folder now, looked at without following a
// link (a folder of the same device and inode; the inode cannot have gone to another folder
// meanwhile, as the open descriptor keeps it alive). A folder that fails the check is opened
// again by its name, with everything kept below it closed. A kept way is then exactly what a
// fresh walk would open at that moment: a link that appeared at a folder's name between two calls
// is met as a link (ErrorStoppedOnSymlink) and not followed; a folder moved away is missing and a
// folder replaced by another is the new one, as for a fresh walk; nothing is made in a folder that
// no longer stands at its path. What remains is the moment between the check and the call's own
// act, which a fresh walk leaves as well (between its last open and the act): a folder renamed
// then takes the call with it, but a rename needs the right to write where the folder goes, and
// no link is followed either way.
//
// The top folder is taken as given, as its path always was: it is opened once and kept until the
// rule changes or this side itself makes or removes a folder outside it (the extractor makes its
// output folder; a clean-up may remove it), when everything kept is closed.
//
// A few ways are kept, under the lock: the extraction's writer threads create files in folders
// of their own at once. A call takes the kept way that shares the most folders with its path for
// its place's lifetime and gives it back when the place ends: its descriptors are no other call's
// meanwhile (another thread takes another way, or walks one of its own), and a way given back when
// all are kept takes the place of the one given back longest ago.
const size_t KeptWays = 8;
pthread_mutex_t g_keptLock = PTHREAD_MUTEX_INITIALIZER;
posix::Way* g_kept[KeptWays] = {}; // given back last at the end; 0 where none is kept
size_t g_keptCount = 0;
unsigned g_generation = 0; // advanced when no kept way may be used any more

// Closes the folders of the way from level from on.
void CloseFrom(posix::Way* way, size_t from) {
    for (size_t i = from; i < way->levels.size(); ++i)
        close(way->levels[i].fd);
    way->levels.resize(from < way->levels.size() ? from : way->levels.size());
}

void FreeWay(posix::Way* way) {
    if (!way) return;
    CloseFrom(way, 0);
    delete way;
}

// How many folders below the top the way shares with part (the path below the top).
size_t Shared(const posix::Way* way, const std::string& part) {
    size_t depth = 1, start = 0;
    for (size_t slash;
         depth < way->levels.size() && (slash = part.find('/', start)) != std::string::npos;
         start = slash + 1, ++depth) {
        const std::string& name = way->levels[depth].name;
        if (name.size() != slash - start || part.compare(start, slash - start, name) != 0) break;
    }
    return depth - 1;
}

// The kept way best for part, or a new empty one when none may be used.
posix::Way* TakeWay(const std::string& part) {
    pthread_mutex_lock(&g_keptLock);
    posix::Way* way = 0;
    if (g_keptCount > 0) {
        size_t best = g_keptCount - 1, most = Shared(g_kept[best], part);
        for (size_t i = best; i-- > 0;) { // the latest given back first among equals
            size_t n = Shared(g_kept[i], part);
            if (n > most) {
                best = i;
                most = n;
            }
        }
        way = g_kept[best];
        for (size_t i = best; i + 1 < g_keptCount; ++i)
            g_kept[i] = g_kept[i + 1];
        g_kept[--g_keptCount] = 0;
    }
    unsigned generation = g_generation;
    pthread_mutex_unlock(&g_keptLock);
    if (way && way->generation == generation) return way;
    FreeWay(way);
    way = new posix::Way;
    way->generation = generation;
    return way;
}

void GiveBack(posix::Way* way) {
    pthread_mutex_lock(&g_keptLock);
    posix::Way* dropped = way;
    if (way->generation == g_generation) {
        dropped = 0;
        if (g_keptCount == KeptWays) {
            dropped = g_kept[0];
            for (size_t i = 1; i < KeptWays; ++i)
                g_kept[i - 1] = g_kept[i];
            --g_keptCount;
        }
        g_kept[g_keptCount++] = way;
    }
    pthread_mutex_unlock(&g_keptLock);
    FreeWay(dropped);
}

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

// Adds the folder fd to the way as its next level; false, fd closed and LastError set, when it
// cannot be looked at.
bool AddLevel(posix::Way* way, int fd, const std::string& name) {
    struct stat st;
    if (fstat(fd, &st) != 0) {
        SetLastError(posix::FromErrno(errno));
        close(fd);
        return false;
    }
    way->levels.push_back(posix::Level{fd, st.st_dev, st.st_ino, name});
    return true;
}

// The top folder, opened by its path when the way has none.
bool OpenTop(posix::Way* way) {
    if (!way->levels.empty()) return true;
    int fd = open(g_folder.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) {
        SetLastError(errno == ENOENT ? ErrorPathNotFound : posix::FromErrno(errno));
        return false;
    }
    return AddLevel(way, fd, std::string());
}

// Whether the kept level is still the folder that its name stands for in parent.
bool StillThere(int parent, const posix::Level& level) {
    struct stat st;
    return fstatat(parent, level.name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 &&
           S_ISDIR(st.st_mode) && st.st_dev == level.device && st.st_ino == level.inode;
}

// Makes level depth of the way the folder component in level depth - 1: the kept one when it is
// still there, else the one opened now without following a link.
bool Step(posix::Way* way, size_t depth, const std::string& component) {
    int parent = way->levels[depth - 1].fd;
    if (depth < way->levels.size()) {
        const posix::Level& kept = way->levels[depth];
        if (kept.name == component && StillThere(parent, kept)) return true;
        CloseFrom(way, depth);
    }
    int fd = openat(parent, component.c_str(), O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) {
        SetLastError(WayFailure(parent, component.c_str(), errno));
        return false;
    }
    return AddLevel(way, fd, component);
}
} // namespace

bool FollowNoLinksBelow(const char* folder) {
    posix::FoldersChanged();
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

Place::Place() : dir(AT_FDCWD), below(false), way(0) {}
Place::~Place() {
    if (way) GiveBack(way);
}

bool Resolve(const std::string& native, Place* place) {
    std::string part;
    if (!PartBelow(native, &part)) {
        place->leaf = native;
        return true;
    }
    place->way = TakeWay(part);
    Way* way = place->way;
    if (!OpenTop(way)) return false;
    size_t depth = 1, start = 0;
    for (size_t slash; (slash = part.find('/', start)) != std::string::npos; start = slash + 1) {
        std::string component = part.substr(start, slash - start);
        // The extractor's names have neither; refused so that nothing climbs out of the folder.
        if (component.empty() || component == "." || component == "..") {
            SetLastError(ErrorPathNotFound);
            return false;
        }
        if (!Step(way, depth++, component)) return false;
    }
    place->leaf = part.substr(start);
    if (place->leaf == "." || place->leaf == "..") {
        SetLastError(ErrorPathNotFound);
        return false;
    }
    place->dir = way->levels[depth - 1].fd;
    place->below = true;
    return true;
}

void FoldersChanged() {
    Way* kept[KeptWays];
    pthread_mutex_lock(&g_keptLock);
    ++g_generation;
    size_t count = g_keptCount;
    for (size_t i = 0; i < count; ++i) {
        kept[i] = g_kept[i];
        g_kept[i] = 0;
    }
    g_keptCount = 0;
    pthread_mutex_unlock(&g_keptLock);
    for (size_t i = 0; i < count; ++i)
        FreeWay(kept[i]);
}

} // namespace posix
} // namespace osfs
