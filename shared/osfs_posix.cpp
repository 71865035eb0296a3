// POSIX side of the seam: Windows-style paths in the chosen code page (osfs_names.h) become UTF-8
// "/" paths, errno becomes Windows error codes. Every file call goes through a Place
// (osfs_nofollow.h), so that below the folder that follows no links none is followed.
#include "osfs.h"
#include "osfs_posix_hook.h"
#include "osfs_descriptor.h"

#include <algorithm>
#include <atomic>
#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <locale.h>
#include <pthread.h>
#include <sched.h>
#include <stdlib.h>
#include <string.h>
#include <string>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <sys/syscall.h>
#include <sys/time.h>
#include <sys/xattr.h>
#include <time.h>
#include <unistd.h>
#include <vector>

#include "osfs_names.h"
#include "osfs_nofollow.h"
#include "sfxformat.h"

namespace osfs {

namespace {
thread_local uint32_t g_lastError = 0;
// The C library's time-zone state is the process's: local-time conversions take turns, since
// its own lock is invisible to the thread checker and the writer threads convert times at once.
pthread_mutex_t g_timeZone = PTHREAD_MUTEX_INITIALIZER;
hook::Function g_hook = 0;
void* g_hookContext = 0;
std::atomic<int> g_openFiles(0); // the extraction's writer threads open files at once
bool g_clampTimes = false;       // set once before a build (ClampListedTimes)
time_t g_latestTime = 0;

// True when no watch is installed or it lets the call go ahead; otherwise LastError holds the code
// the watch gave and the caller fails without touching anything.
bool Allowed(hook::Call call, const char* path) {
    if (!g_hook) return true;
    uint32_t code = g_hook(g_hookContext, call, path);
    if (code == 0) return true;
    g_lastError = code;
    return false;
}

} // namespace

namespace posix {
// The file system's form of a seam path: UTF-8 of the chosen code page, "/" between components
// (converted after the code page, so that a trail byte 0x5C is no separator), a native root's
// stand-in replaced by its path. False, with the last error set, for a name that has no such form.
bool NativePath(const char* path, std::string* native) {
    if (!SeamToNativePath(path, native)) {
        g_lastError = ErrorNoUnicodeTranslation;
        return false;
    }
    return true;
}

uint32_t FromErrno(int e) {
    switch (e) {
    case 0:
        return 0;
    case ENOENT:
        return ErrorFileNotFound;
    case ENOTDIR:
        return ErrorPathNotFound;
    case EACCES:
    case EPERM:
    case EISDIR:
    case EROFS:
        return ErrorAccessDenied;
    case ETXTBSY: // a running program: Windows refuses to write it the same way
        return ErrorSharingViolation;
    case ENOMEM:
        return ErrorNotEnoughMemory;
    case ENXIO: // a pipe without a reader, a device without its driver
        return ErrorOpenFailed;
    case ENOSPC:
        return ErrorDiskFull;
    case ENAMETOOLONG:
        return ErrorFilenameTooLong;
    case EEXIST:
        return ErrorAlreadyExists;
    case ENOTEMPTY:
        return ErrorDirNotEmpty;
    case ELOOP: // O_NOFOLLOW met a link
        return ErrorStoppedOnSymlink;
    default:
        return ErrorGenFailure;
    }
}
} // namespace posix

namespace {
bool Fail() {
    g_lastError = posix::FromErrno(errno);
    return false;
}
// The file-system form of a seam path and the place a call on it acts.
bool Locate(const char* path, std::string* native, posix::Place* place) {
    return posix::NativePath(path, native) && posix::Resolve(*native, place);
}
int Fd(Handle h) {
    return static_cast<int>(reinterpret_cast<intptr_t>(h)) - 1;
}
Handle FromFd(int fd) {
    return reinterpret_cast<Handle>(static_cast<intptr_t>(fd) + 1);
}

namespace {
// What StampOf gives for a file of that status.
void StampFromStatus(const struct stat& st, FileStamp* stamp) {
    auto ns = [](const struct timespec& t) {
        return static_cast<uint64_t>(t.tv_sec) * 1000000000u + static_cast<uint64_t>(t.tv_nsec);
    };
    stamp->size = st.st_size;
    stamp->lastWrite = ns(st.st_mtim);
    stamp->change = ns(st.st_ctim);
    stamp->links = static_cast<uint64_t>(st.st_nlink);
}

// What an open found where it did not create the file: a regular file, put back to waiting
// reads (and emptied when asked), or the code that refuses it.
// The file status flags are the open's own (flags) but for O_NONBLOCK: set back without asking
// the system for them first. *st is what the check found.
uint32_t CheckOpened(int fd, int flags, bool empty, struct stat* st) {
    if (fstat(fd, st) != 0) return posix::FromErrno(errno);
    if (S_ISDIR(st->st_mode)) return ErrorAccessDenied;
    if (!S_ISREG(st->st_mode)) return ErrorOpenFailed;
    if (fcntl(fd, F_SETFL, flags & ~O_NONBLOCK) != 0 || (empty && ftruncate(fd, 0) != 0))
        return posix::FromErrno(errno);
    return 0;
}
} // namespace

// Opens without waiting (a pipe without a reader would hold open() forever) and keeps only a
// regular file: a folder is "access denied" as on Windows, a pipe or a device is no file to
// read or write. With empty set, the file opened is emptied once it is known to be a file. When
// opened is given, it receives the status of the file found there (the check's own look at it).
Handle Open(const char* path, int flags, bool empty, struct stat* opened = nullptr) {
    if (!Allowed((flags & O_WRONLY) ? hook::CallOpenWrite : hook::CallOpenRead, path)) return 0;
    std::string native;
    posix::Place place;
    if (!Locate(path, &native, &place)) return 0;
    if (place.below) flags |= O_NOFOLLOW;
    int fd = openat(place.dir, place.leaf.c_str(), flags | O_NONBLOCK | O_CLOEXEC, 0644);
    if (fd < 0) {
        // A missing parent folder is "path not found" on Windows.
        g_lastError =
            (errno == ENOENT && (flags & O_CREAT)) ? ErrorPathNotFound : posix::FromErrno(errno);
        return 0;
    }
    // A file this call created is a regular file, for which O_NONBLOCK means nothing: the checks
    // are for what was there before (the extraction's thread creates every file, so they count).
    struct stat st = {}; // no look at a file this call created: opened then holds nothing
    uint32_t refused = (flags & O_EXCL) ? 0 : CheckOpened(fd, flags, empty, &st);
    if (refused) {
        ::close(fd);
        g_lastError = refused;
        return 0;
    }
    ++g_openFiles;
    if (opened) *opened = st;
    return FromFd(fd);
}

// Windows turns file times into local times with the offset from UTC in force now, not with the
// one of the file's own date; so does this side, both ways.
long CurrentUtcOffset() {
    time_t now = time(nullptr);
    struct tm tm;
    pthread_mutex_lock(&g_timeZone); // glibc's time-zone state is shared by every thread
    localtime_r(&now, &tm);
    pthread_mutex_unlock(&g_timeZone);
    return tm.tm_gmtoff;
}

sfx::LocalTime UtcFields(time_t t) {
    struct tm tm;
    gmtime_r(&t, &tm);
    sfx::LocalTime l = {tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday,
                        tm.tm_hour,        tm.tm_min,     tm.tm_sec};
    return l;
}

sfx::LocalTime ToLocal(time_t t) {
    return UtcFields(t + CurrentUtcOffset());
}

// A listed time: as Windows gives it, or clamped and in UTC for a reproducible build.
sfx::LocalTime ListedTime(time_t t) {
    if (!g_clampTimes) return ToLocal(t);
    return UtcFields(t > g_latestTime ? g_latestTime : t);
}

// Wine and Samba keep the hidden and system attributes, which a mode cannot hold, in this
// extended attribute: "0x" and hexadecimal digits, ended by its length or a zero byte (Samba
// puts more behind that). Links are followed, as they are for the mode.
const char DosAttributeName[] = "user.DOSATTRIB";

// The attribute's bits from the n bytes read into text (room for one more); n < 0 for none.
uint32_t ParseDosAttribute(char* text, ssize_t n) {
    if (n < 3 || text[0] != '0' || (text[1] != 'x' && text[1] != 'X')) return 0;
    text[n] = 0;
    char* end = nullptr;
    unsigned long value = strtoul(text + 2, &end, 16);
    if (end == text + 2 || *end != 0) return 0;
    return static_cast<uint32_t>(value) & (sfx::AttrHidden | sfx::AttrSystem);
}

uint32_t DosAttributes(const std::string& native) {
    char text[64];
    return ParseDosAttribute(text,
                             getxattr(native.c_str(), DosAttributeName, text, sizeof text - 1));
}

#ifdef __linux__
#ifndef SYS_getxattrat
#define SYS_getxattrat 464 // Linux 6.13, the same number on every architecture
#endif
struct XattrArgs { // struct xattr_args of the kernel
    uint64_t value;
    uint32_t size;
    uint32_t flags;
};
// The kernel lacks the call, a sandbox refuses it, or it takes the arguments otherwise: every read
// goes by path from then on.
std::atomic<bool> g_noXattrAt(false);
bool CallUnusable(int error) {
    return error == ENOSYS || error == EPERM || error == EINVAL || error == E2BIG;
}
#endif

// The same for the entry name of the folder dir, open as folder: read by the folder and the name
// where the kernel can (the listing's entries, so that the kernel does not walk the whole path
// again for each of them), else by path.
uint32_t DosAttributesAt(int folder, const std::string& dir, const std::string& name) {
#ifdef __linux__
    if (!g_noXattrAt.load(std::memory_order_relaxed)) {
        char text[64];
        XattrArgs args = {reinterpret_cast<uintptr_t>(text), sizeof text - 1, 0};
        long n =
            syscall(SYS_getxattrat, folder, name.c_str(), 0, DosAttributeName, &args, sizeof args);
        if (n >= 0 || !CallUnusable(errno)) return ParseDosAttribute(text, n);
        g_noXattrAt = true;
    }
#else
    (void)folder;
#endif
    return DosAttributes(dir + name);
}

// A mode's attributes beside the hidden and system ones (dos).
uint32_t AttributesOf(const struct stat& st, uint32_t dos) {
    uint32_t a = dos;
    if (S_ISDIR(st.st_mode))
        a |= sfx::AttrFolder;
    else
        a |= sfx::AttrArchive;
    if ((st.st_mode & (S_IWUSR | S_IWGRP | S_IWOTH)) == 0) a |= sfx::AttrReadOnly;
    return a;
}

// A listed name in the code page, with "?" for every character the code page lacks (and for
// every byte that starts no UTF-8 character), as Windows lists such a name to an ANSI program.
std::string ListedName(const std::string& native) {
    std::string ansi;
    if (NativeToAnsi(native, &ansi)) return ansi;
    ansi.clear();
    for (size_t i = 0; i < native.size();) {
        uint8_t c = static_cast<uint8_t>(native[i]);
        size_t n = c >= 0xF0 ? 4 : c >= 0xE0 ? 3 : c >= 0xC0 ? 2 : 1;
        std::string one;
        if (i + n <= native.size() && NativeToAnsi(native.substr(i, n), &one)) {
            ansi += one;
        } else {
            ansi += '?';
            n = 1;
            while (i + n < native.size() && (static_cast<uint8_t>(native[i + n]) & 0xC0) == 0x80)
                ++n;
        }
        i += n;
    }
    return ansi;
}
} // namespace

Handle OpenRead(const char* path) {
    // Opening a pipe would wait for a writer, and a device never ends: Open does not wait, and
    // what it opened is checked on the descriptor itself, so nothing swapped in after a look at
    // the path is read.
    return Open(path, O_RDONLY, false);
}
Handle OpenRead(const char* path, FileStamp* stamp) {
    struct stat st;
    Handle h = Open(path, O_RDONLY, false, &st);
    if (h) StampFromStatus(st, stamp);
    return h;
}
Handle CreateAlways(const char* path) {
    // A new file first, so that the caller learns whether one was there, as CREATE_ALWAYS tells.
    Handle h = Open(path, O_WRONLY | O_CREAT | O_EXCL, false);
    if (h) {
        g_lastError = 0;
        return h;
    }
    if (g_lastError != ErrorAlreadyExists) return 0;
    h = Open(path, O_WRONLY | O_CREAT, true);
    if (h) g_lastError = ErrorAlreadyExists;
    return h;
}
Handle OpenWrite(const char* path) {
    return Open(path, O_WRONLY, false);
}
Handle CreateNew(const char* path) {
    Handle h = Open(path, O_WRONLY | O_CREAT | O_EXCL, false);
    if (!h && g_lastError == ErrorAlreadyExists) g_lastError = ErrorFileExists;
    return h;
}

bool FolderKey(const char* path, uint64_t* key) {
    std::string native;
    posix::Place place;
    if (!Locate(path, &native, &place)) return false;
    struct stat st;
    int rc;
    if (place.below) {
        rc = fstat(place.dir, &st);
    } else { // outside the folder that follows no links: the parent by its path, as ever
        size_t slash = place.leaf.rfind('/');
        std::string parent = slash == std::string::npos ? "." : place.leaf.substr(0, slash + 1);
        rc = stat(parent.c_str(), &st);
    }
    if (rc != 0) return Fail();
    *key = (uint64_t(st.st_dev) * 0x9E3779B97F4A7C15u) ^ uint64_t(st.st_ino);
    return true;
}

namespace {
// The spare of a folder: a name with a ":", which no entry name holds (it would name a stream on
// Windows).
const char SpareLeaf[] = ".tolvane:spare";

bool StatAt(const posix::Place& place, struct stat* st);

// The place of path and the native name of its spare (the spare's leaf in the same folder).
bool LocateSpare(const char* path, std::string* native, posix::Place* place) {
    if (!Locate(path, native, place)) return false;
    size_t slash = place->leaf.rfind('/');
    *native = place->leaf.substr(0, slash == std::string::npos ? 0 : slash + 1) + SpareLeaf;
    return true;
}
} // namespace

uint32_t CheckReplaceable(const char* path) {
    std::string native;
    posix::Place place;
    struct stat st;
    if (!Locate(path, &native, &place) || !StatAt(place, &st)) return g_lastError;
    if (S_ISDIR(st.st_mode)) return ErrorAccessDenied;
    if (!S_ISREG(st.st_mode)) return ErrorOpenFailed;
    // A running program refuses, as Windows refuses to replace one; opened without truncating,
    // so nothing of it changes.
    int flags = O_WRONLY | O_NONBLOCK | O_CLOEXEC | (place.below ? O_NOFOLLOW : 0);
    int fd = openat(place.dir, place.leaf.c_str(), flags);
    if (fd >= 0) ::close(fd);
    return fd < 0 && errno == ETXTBSY ? ErrorSharingViolation : 0;
}

Handle CreateSpare(const char* path) {
    if (!Allowed(hook::CallOpenWrite, path)) return 0;
    std::string spare;
    posix::Place place;
    if (!LocateSpare(path, &spare, &place)) return 0;
    const int flags = O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC;
    int fd = openat(place.dir, spare.c_str(), flags, 0644);
    // Left by a run that ended before its rename: the name is removed, never written through.
    if (fd < 0 && errno == EEXIST && unlinkat(place.dir, spare.c_str(), 0) == 0)
        fd = openat(place.dir, spare.c_str(), flags, 0644);
    if (fd < 0) {
        Fail();
        return 0;
    }
    ++g_openFiles;
    return FromFd(fd);
}

bool PutSpareInPlace(const char* path) {
    if (!Allowed(hook::CallRename, path)) return false;
    std::string spare;
    posix::Place place;
    return LocateSpare(path, &spare, &place) &&
           (renameat(place.dir, spare.c_str(), place.dir, place.leaf.c_str()) == 0 || Fail());
}

void RemoveSpare(const char* path) {
    std::string spare;
    posix::Place place;
    if (LocateSpare(path, &spare, &place)) unlinkat(place.dir, spare.c_str(), 0);
}

Handle HandleOfDescriptor(int fd) {
    return FromFd(fd);
}

void Close(Handle h) {
    if (!h) return;
    ::close(Fd(h));
    --g_openFiles;
}

namespace {
// Exactly count bytes from position on, or from the file position when position is below 0.
bool ReadExactly(Handle h, void* buffer, uint32_t count, int64_t position) {
    if (!Allowed(hook::CallRead, 0)) return false;
    uint8_t* p = static_cast<uint8_t*>(buffer);
    while (count > 0) {
        ssize_t n = position < 0 ? ::read(Fd(h), p, count) : ::pread(Fd(h), p, count, position);
        if (n < 0) {
            if (errno == EINTR) continue;
            return Fail();
        }
        if (n == 0) {
            g_lastError = ErrorHandleEof;
            return false;
        }
        p += n;
        if (position >= 0) position += n;
        count -= static_cast<uint32_t>(n);
    }
    return true;
}
} // namespace

bool Read(Handle h, void* buffer, uint32_t count) {
    return ReadExactly(h, buffer, count, -1);
}

bool ReadAt(Handle h, int64_t position, void* buffer, uint32_t count) {
    if (position < 0) {
        g_lastError = ErrorNegativeSeek;
        return false;
    }
    return ReadExactly(h, buffer, count, position);
}

bool Write(Handle h, const void* data, uint32_t count) {
    if (!Allowed(hook::CallWrite, 0)) return false;
    const uint8_t* p = static_cast<const uint8_t*>(data);
    while (count > 0) {
        ssize_t n = ::write(Fd(h), p, count);
        if (n < 0) {
            if (errno == EINTR) continue;
            return Fail();
        }
        p += n;
        count -= static_cast<uint32_t>(n);
    }
    return true;
}

bool Seek(Handle h, int64_t position) {
    if (position < 0) {
        g_lastError = ErrorNegativeSeek;
        return false;
    }
    return ::lseek(Fd(h), position, SEEK_SET) >= 0 || Fail();
}
bool SeekEnd(Handle h) {
    return ::lseek(Fd(h), 0, SEEK_END) >= 0 || Fail();
}
int64_t Tell(Handle h) {
    return ::lseek(Fd(h), 0, SEEK_CUR);
}
int64_t Size(Handle h) {
    struct stat st;
    if (fstat(Fd(h), &st) != 0) return Fail(), -1;
    return st.st_size;
}

bool StampOf(Handle h, FileStamp* stamp) {
    struct stat st;
    if (fstat(Fd(h), &st) != 0) return Fail();
    StampFromStatus(st, stamp);
    return true;
}

bool SetLastWriteTime(Handle h, const sfx::LocalTime& t) {
    if (!Allowed(hook::CallSetTime, 0)) return false;
    struct tm tm;
    memset(&tm, 0, sizeof tm);
    tm.tm_year = t.year - 1900;
    tm.tm_mon = t.month - 1;
    tm.tm_mday = t.day;
    tm.tm_hour = t.hour;
    tm.tm_min = t.minute;
    tm.tm_sec = t.second;
    time_t when = timegm(&tm) - CurrentUtcOffset();
    struct timespec times[2];
    times[0].tv_sec = 0;
    times[0].tv_nsec = UTIME_OMIT;
    times[1].tv_sec = when;
    times[1].tv_nsec = 0;
    return futimens(Fd(h), times) == 0 || Fail();
}

namespace {
// What stands at a place: below the folder that follows no links, the thing itself, and a link
// there is refused with ErrorStoppedOnSymlink; elsewhere what a link points to.
bool StatAt(const posix::Place& place, struct stat* st) {
    if (fstatat(place.dir, place.leaf.c_str(), st, place.below ? AT_SYMLINK_NOFOLLOW : 0) != 0)
        return Fail();
    if (S_ISLNK(st->st_mode)) {
        g_lastError = ErrorStoppedOnSymlink;
        return false;
    }
    return true;
}

// Changes the mode of st, what StatAt found at the place. Below the folder that follows no links
// the change is made on the thing opened without following a link, so that nothing put at the
// path meanwhile gets it; one that cannot be read is changed by the C library through /proc,
// which follows no link either.
bool ChangeMode(const posix::Place& place, const struct stat& st, mode_t mode) {
    const char* leaf = place.leaf.c_str();
    if (!place.below) return fchmodat(place.dir, leaf, mode, 0) == 0 || Fail();
    if (!S_ISREG(st.st_mode) && !S_ISDIR(st.st_mode)) {
        g_lastError = ErrorOpenFailed;
        return false;
    }
    int fd = openat(place.dir, leaf, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0 && errno == EACCES)
        return fchmodat(place.dir, leaf, mode, AT_SYMLINK_NOFOLLOW) == 0 || Fail();
    if (fd < 0) return Fail();
    struct stat now;
    bool ok = fstat(fd, &now) == 0 || Fail();
    if (ok && (now.st_ino != st.st_ino ||
               now.st_dev != st.st_dev)) { // swapped since StatAt: not the thing looked at
        g_lastError = ErrorOpenFailed;
        ok = false;
    }
    ok = ok && (fchmod(fd, mode) == 0 || Fail());
    ::close(fd);
    return ok;
}
} // namespace

uint32_t GetAttributes(const char* path) {
    struct stat st;
    std::string native;
    posix::Place place;
    if (!Locate(path, &native, &place) || !StatAt(place, &st)) return InvalidAttributes;
    // Outside the folder that follows no links, where a link was followed, a link to a folder is
    // marked as Windows marks it.
    struct stat link;
    bool folderLink = !place.below && S_ISDIR(st.st_mode) &&
                      fstatat(place.dir, place.leaf.c_str(), &link, AT_SYMLINK_NOFOLLOW) == 0 &&
                      S_ISLNK(link.st_mode);
    return AttributesOf(st, DosAttributes(native)) | (folderLink ? sfx::AttrReparsePoint : 0);
}

bool IdentityOf(const char* path, FileIdentity* identity) {
    std::string native;
    struct stat st;
    if (!posix::NativePath(path, &native)) return false;
    if (stat(native.c_str(), &st) != 0) return Fail();
    identity->volume = static_cast<uint64_t>(st.st_dev);
    identity->index = static_cast<uint64_t>(st.st_ino);
    return true;
}

namespace {
// The mode that gives a file of mode the read-only attribute or takes it away.
mode_t ModeFor(mode_t mode, uint32_t attributes) {
    // Windows takes a folder's read-only attribute for a shell hint and still writes into the
    // folder; a folder of mode 555 would refuse the files that follow it in the archive.
    bool readOnly = (attributes & sfx::AttrReadOnly) && !S_ISDIR(mode);
    mode &= 07777;
    if (readOnly) return mode & ~static_cast<mode_t>(0222);
    return mode | S_IWUSR;
}
} // namespace

bool SetAttributes(const char* path, uint32_t attributes) {
    if (!Allowed(hook::CallSetAttributes, path)) return false;
    std::string p;
    posix::Place place;
    struct stat st;
    if (!Locate(path, &p, &place) || !StatAt(place, &st)) return false;
    return ChangeMode(place, st, ModeFor(st.st_mode, attributes));
}
bool SetOpenFileAttributes(Handle h, const char* path, uint32_t attributes) {
    if (!Allowed(hook::CallSetAttributes, path)) return false;
    struct stat st;
    if (fstat(Fd(h), &st) != 0) return Fail();
    return fchmod(Fd(h), ModeFor(st.st_mode, attributes)) == 0 || Fail();
}

bool CreateFolder(const char* path) {
    if (!Allowed(hook::CallCreateFolder, path)) return false;
    std::string p;
    posix::Place place;
    if (!Locate(path, &p, &place)) return false;
    if (mkdirat(place.dir, place.leaf.c_str(), 0755) == 0) {
        if (!place.below) posix::FoldersChanged();
        return true;
    }
    Fail();
    struct stat st;
    if (place.below && g_lastError == ErrorAlreadyExists) StatAt(place, &st); // a link is named
    return false;
}
bool RemoveFolder(const char* path) {
    if (!Allowed(hook::CallDelete, path)) return false;
    std::string p;
    posix::Place place;
    if (!Locate(path, &p, &place)) return false;
    if (unlinkat(place.dir, place.leaf.c_str(), AT_REMOVEDIR) != 0) return Fail();
    if (!place.below) posix::FoldersChanged();
    return true;
}
bool RemoveFile(const char* path) {
    if (!Allowed(hook::CallDelete, path)) return false;
    std::string p;
    posix::Place place;
    if (!Locate(path, &p, &place)) return false;
    // The extraction makes files and folders only: below that folder a link, a pipe or a device
    // is not its own, and stays.
    struct stat st;
    if (place.below && !StatAt(place, &st)) return false;
    if (place.below && !S_ISREG(st.st_mode)) {
        g_lastError = ErrorOpenFailed;
        return false;
    }
    return unlinkat(place.dir, place.leaf.c_str(), 0) == 0 || Fail();
}
bool RemoveLink(const char* path) {
    if (!Allowed(hook::CallDelete, path)) return false;
    std::string p;
    posix::Place place;
    if (!Locate(path, &p, &place)) return false;
    struct stat st;
    if (fstatat(place.dir, place.leaf.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) return Fail();
    if (!S_ISLNK(st.st_mode)) {
        g_lastError = ErrorNotAReparsePoint;
        return false;
    }
    return unlinkat(place.dir, place.leaf.c_str(), 0) == 0 || Fail();
}

bool FullPath(const char* path, char* out, size_t capacity) {
    std::string p;
    if (!posix::NativePath(path, &p)) return false;
    if (p.empty() || p[0] != '/') {
        char cwd[4096];
        if (!getcwd(cwd, sizeof cwd)) return Fail();
        std::string base(cwd);
        if (base.empty() || base.back() != '/') base += '/';
        p = base + p;
    }
    // Fold "." and ".." the way a full-path call does, without touching the file system.
    std::string result;
    size_t i = 0;
    bool trailing = p.back() == '/';
    while (i < p.size()) {
        size_t j = p.find('/', i);
        if (j == std::string::npos) j = p.size();
        std::string part = p.substr(i, j - i);
        if (part == "..") {
            size_t k = result.rfind('/');
            result.erase(k == std::string::npos ? 0 : k);
        } else if (!part.empty() && part != ".") {
            result += '/';
            result += part;
        }
        i = j + 1;
    }
    if (result.empty() || trailing) result += '/';
    std::string ansi;
    if (!NativeToSeamPath(result, &ansi)) {
        g_lastError = ErrorNoUnicodeTranslation;
        return false;
    }
    result = ansi;
    if (result.size() + 1 > capacity) {
        g_lastError = ErrorFilenameTooLong;
        return false;
    }
    memcpy(out, result.c_str(), result.size() + 1);
    return true;
}

int64_t FreeSpace(const char* folder) {
    if (!Allowed(hook::CallFreeSpace, folder)) return -1;
    struct statvfs s;
    std::string p;
    if (!posix::NativePath(folder, &p)) return -1;
    if (statvfs(p.c_str(), &s) != 0) return Fail(), -1;
    return static_cast<int64_t>(s.f_bavail) * static_cast<int64_t>(s.f_frsize);
}

namespace {
// The names in the folder at the place, in Windows' name order (so that the order does not
// depend on how the entries happen to lie on the disk); the folder stays open in *d. A listing
// that breaks off is no listing.
bool SortedNames(const posix::Place& place, DIR** d, std::vector<std::string>* names) {
    int flags = O_RDONLY | O_DIRECTORY | O_CLOEXEC | (place.below ? O_NOFOLLOW : 0);
    int fd = openat(place.dir, place.leaf.c_str(), flags);
    if (fd < 0 || !(*d = fdopendir(fd))) {
        int error = errno;
        Fail();
        if (fd >= 0) ::close(fd);
        if (place.below && error == ENOTDIR) { // a link in the folder's place is named as such
            struct stat st;
            StatAt(place, &st);
        }
        return false;
    }
    errno = 0;
    while (struct dirent* e = readdir(*d))
        names->push_back(e->d_name);
    if (errno != 0) {
        Fail();
        closedir(*d);
        return false;
    }
    std::sort(names->begin(), names->end(), [](const std::string& a, const std::string& b) {
        return CompareNamesLikeWindows(a, b) < 0;
    });
    return true;
}
} // namespace

bool ListFolder(const char* folder, ListCallback callback, void* context) {
    if (!Allowed(hook::CallList, folder)) return false;
    std::string native;
    posix::Place place;
    DIR* d = nullptr;
    std::vector<std::string> names;
    if (!Locate(folder, &native, &place) || !SortedNames(place, &d, &names)) return false;
    std::string dir = native.empty() || native.back() != '/' ? native + "/" : native;
    for (const std::string& name : names) {
        struct stat st;
        if (fstatat(dirfd(d), name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0)
            continue; // gone since the listing
        std::string ansi = ListedName(name);
        // A link counts as what it points to, as the Windows listing reports it; a link to a
        // folder is also marked as a reparse point there. Below the folder that follows no
        // links, a link is only itself: a reparse point that is no folder.
        uint32_t linkBits = 0;
        if (S_ISLNK(st.st_mode)) {
            struct stat target;
            if (!place.below && fstatat(dirfd(d), name.c_str(), &target, 0) == 0) st = target;
            if (S_ISDIR(st.st_mode) || place.below) linkBits = sfx::AttrReparsePoint;
        }
        DirEntry entry;
        entry.name = ansi.c_str();
        entry.attributes = AttributesOf(st, DosAttributesAt(dirfd(d), dir, name)) | linkBits;
        entry.size = S_ISDIR(st.st_mode) ? 0 : static_cast<uint64_t>(st.st_size);
        entry.lastWrite = ListedTime(st.st_mtime);
        callback(context, entry);
    }
    closedir(d);
    return true;
}

void Pause(uint32_t milliseconds) {
    struct timespec t = {time_t(milliseconds / 1000), long(milliseconds % 1000) * 1000000L};
    while (nanosleep(&t, &t) != 0 && errno == EINTR) {
    }
}

uint32_t LastError() {
    return g_lastError;
}
void SetLastError(uint32_t code) {
    g_lastError = code;
}

uint8_t LowerCaseByte(uint8_t byte) {
    return (byte >= 'A' && byte <= 'Z') ? static_cast<uint8_t>(byte - 'A' + 'a') : byte;
} // POSIX names here are single-byte or UTF-8
namespace {
// The English texts Windows gives for the codes the portable logic meets.
const struct {
    uint32_t code;
    const char* text;
} SystemTexts[] = {
    {ErrorFileNotFound, "The system cannot find the file specified."},
    {ErrorPathNotFound, "The system cannot find the path specified."},
    {ErrorAccessDenied, "Access is denied."},
    {ErrorStoppedOnSymlink, "The create operation stopped after reaching a symbolic link."},
    {ErrorNotEnoughMemory, "Not enough memory resources are available to process this command."},
    {ErrorInvalidData, "The data is invalid."},
    {ErrorCrc, "Data error (cyclic redundancy check)."},
    {ErrorHandleEof, "Reached the end of the file."},
    {ErrorInvalidParameter, "The parameter is incorrect."},
    {ErrorBadArguments, "One or more arguments are not correct."},
    {ErrorDiskFull, "There is not enough space on the disk."},
    {ErrorFilenameTooLong, "The filename or extension is too long."},
    {ErrorAlreadyExists, "Cannot create a file when that file already exists."},
    {ErrorOpenFailed, "The system cannot open the device or file specified."},
    {ErrorSharingViolation,
     "The process cannot access the file because it is being used by another process."},
    {ErrorNoUnicodeTranslation,
     "No mapping for the Unicode character exists in the target multi-byte code page."},
};
} // namespace

uint32_t SystemMessage(uint32_t code, char* out, uint32_t capacity) {
    if (capacity == 0) return 0;
    out[0] = 0;
    for (const auto& t : SystemTexts) {
        if (t.code != code) continue;
        size_t n = std::min(strlen(t.text), size_t(capacity - 1));
        memcpy(out, t.text, n);
        out[n] = 0;
        return uint32_t(n);
    }
    return 0;
}

char DecimalSeparator() {
    const char* s = localeconv()->decimal_point; // follows the process's LC_NUMERIC
    return (s && *s) ? *s : '.';
}

namespace {
struct ThreadStart {
    ThreadBody body;
    void* argument;
};
void* RunThread(void* start) {
    ThreadStart s = *static_cast<ThreadStart*>(start);
    delete static_cast<ThreadStart*>(start);
    s.body(s.argument);
    return nullptr;
}
} // namespace

Thread StartThread(ThreadBody body, void* argument) {
    if (!Allowed(hook::CallStartThread, 0)) return 0;
    ThreadStart* start = new ThreadStart{body, argument};
    pthread_t* thread = new pthread_t;
    if (pthread_create(thread, nullptr, RunThread, start) != 0) {
        delete start;
        delete thread;
        return 0;
    }
    return thread;
}
void JoinThread(Thread thread) {
    if (!thread) return;
    pthread_t* t = static_cast<pthread_t*>(thread);
    pthread_join(*t, nullptr);
    delete t;
}
void ClampListedTimes(int64_t epoch) {
    g_latestTime = static_cast<time_t>(epoch);
    g_clampTimes = true;
}

void DetachThread(Thread thread) {
    if (!thread) return;
    pthread_t* t = static_cast<pthread_t*>(thread);
    pthread_detach(*t);
    delete t;
}
uint32_t ProcessorCount() {
    // The processors this thread may run on (taskset, a container's cpuset), which the threads
    // it starts inherit; the machine's count only when the mask cannot be read.
    cpu_set_t mask;
    if (sched_getaffinity(0, sizeof mask, &mask) == 0) {
        int n = CPU_COUNT(&mask);
        if (n > 0) return static_cast<uint32_t>(n);
    }
    long n = sysconf(_SC_NPROCESSORS_ONLN);
    return n > 0 ? static_cast<uint32_t>(n) : 1;
}

struct Monitor {
    pthread_mutex_t lock;
    pthread_cond_t wake[MonitorConditions];
};
Monitor* NewMonitor() {
    if (!Allowed(hook::CallNewMonitor, 0)) return 0;
    Monitor* m = new Monitor;
    pthread_mutex_init(&m->lock, nullptr);
    for (pthread_cond_t& c : m->wake)
        pthread_cond_init(&c, nullptr);
    return m;
}
void FreeMonitor(Monitor* m) {
    if (!m) return;
    for (pthread_cond_t& c : m->wake)
        pthread_cond_destroy(&c);
    pthread_mutex_destroy(&m->lock);
    delete m;
}
void Enter(Monitor* m) {
    pthread_mutex_lock(&m->lock);
}
void Leave(Monitor* m) {
    pthread_mutex_unlock(&m->lock);
}
void Wait(Monitor* m, uint32_t condition) {
    pthread_cond_wait(&m->wake[condition], &m->lock);
}
bool WaitFor(Monitor* m, uint32_t milliseconds, uint32_t condition) {
    struct timespec until;
    clock_gettime(CLOCK_REALTIME, &until);
    until.tv_sec += milliseconds / 1000;
    until.tv_nsec += long(milliseconds % 1000) * 1000000L;
    if (until.tv_nsec >= 1000000000L) {
        until.tv_sec += 1;
        until.tv_nsec -= 1000000000L;
    }
    return pthread_cond_timedwait(&m->wake[condition], &m->lock, &until) != ETIMEDOUT;
}
void WakeAll(Monitor* m, uint32_t condition) {
    pthread_cond_broadcast(&m->wake[condition]);
}
void WakeOne(Monitor* m, uint32_t condition) {
    pthread_cond_signal(&m->wake[condition]);
}

namespace hook {
void Install(Function function, void* context) {
    g_hook = function;
    g_hookContext = context;
}
int OpenFiles() {
    return g_openFiles;
}
} // namespace hook

} // namespace osfs
