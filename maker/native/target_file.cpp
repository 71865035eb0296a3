#include "target_file.h"

#include <errno.h>
#include <fcntl.h>
#include <stdio.h>
#include <string.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

#include "terminal_text.h"

namespace nt {

namespace {
// The temporary name: the prefix, random hexadecimal digits, the suffix.
const char TemporaryPrefix[] = ".tolvane-";
const size_t TemporaryDigits = 16;
const char TemporarySuffix[] = ".part";

std::string FolderOf(const std::string& path) {
    size_t slash = path.rfind('/');
    return slash == 0 ? "/" : path.substr(0, slash);
}

std::string SystemText(int error) {
    return strerror(error);
}

bool Synced(const std::string& path, int flags) {
    int fd = open(path.c_str(), flags | O_CLOEXEC);
    if (fd < 0) return false;
    bool ok = fsync(fd) == 0 || errno == EINVAL; // some file systems cannot sync a folder
    close(fd);
    return ok;
}

// rename without replacing: the kernel's own where the file system has it, else a hard link
// (which fails on an existing name just the same) and the removal of the temporary name.
int RenameNoReplace(const std::string& from, const std::string& to) {
    if (renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0) return 0;
    if (errno != EINVAL && errno != ENOSYS) return errno;
    if (link(from.c_str(), to.c_str()) != 0) return errno;
    unlink(from.c_str());
    return 0;
}
} // namespace

std::string TargetInFolder(const std::string& target) {
    return target.find('/') == std::string::npos ? "./" + target : target;
}

std::string TargetProblem(const std::string& target, bool overwrite) {
    struct stat st;
    if (lstat(target.c_str(), &st) != 0) return std::string();
    std::string shown = NameText(target);
    if (S_ISDIR(st.st_mode))
        return shown + ": is a folder; name the archive file (such as " + shown + "/setup.exe)";
    // The rename would put a file in the place of /dev/null or of a pipe another program reads.
    if (!S_ISREG(st.st_mode) && !S_ISLNK(st.st_mode))
        return shown + ": is not a regular file (a pipe, socket or device); it is left as it is";
    if (overwrite) return std::string(); // the rename replaces the link, not what it leads to
    if (S_ISLNK(st.st_mode))
        return shown + ": exists already (a symbolic link); -o replaces the link itself";
    return shown + ": exists already; -o replaces it";
}

std::string TemporaryBeside(const std::string& target) {
    unsigned char random[8] = {};
    if (getrandom(random, sizeof random, 0) != static_cast<ssize_t>(sizeof random)) {
        unsigned long long mix = static_cast<unsigned long long>(getpid()) * 0x9E3779B97F4A7C15ull;
        memcpy(random, &mix, sizeof random);
    }
    // No part of the target's own name, which the code page may not hold.
    char name[40];
    snprintf(name, sizeof name, "/%s%02x%02x%02x%02x%02x%02x%02x%02x%s", TemporaryPrefix, random[0],
             random[1], random[2], random[3], random[4], random[5], random[6], random[7],
             TemporarySuffix);
    return FolderOf(target) + name;
}

bool IsTemporaryName(const std::string& name) {
    const size_t prefix = strlen(TemporaryPrefix), suffix = strlen(TemporarySuffix);
    if (name.size() != prefix + TemporaryDigits + suffix ||
        name.compare(0, prefix, TemporaryPrefix) != 0 ||
        name.compare(prefix + TemporaryDigits, suffix, TemporarySuffix) != 0)
        return false;
    for (size_t i = prefix; i < prefix + TemporaryDigits; ++i)
        if (!strchr("0123456789abcdef", name[i]) || name[i] == 0) return false;
    return true;
}

int OpenUnnamedBeside(const std::string& target) {
    // The mode a named file gets from the seam, less the umask as ever.
    return open(FolderOf(target).c_str(), O_TMPFILE | O_RDWR | O_CLOEXEC, 0644);
}

namespace {
// A replaced archive keeps its permissions (an executable bit given to it, for one).
mode_t KeptMode(const std::string& target, bool overwrite) {
    struct stat old;
    if (overwrite && stat(target.c_str(), &old) == 0 && S_ISREG(old.st_mode))
        return old.st_mode & 07777;
    return static_cast<mode_t>(-1);
}

// The message for what the last step met (0: "", the folder synced so that the new name itself
// reaches the disk).
std::string Placed(int error, const std::string& target) {
    if (error == EEXIST)
        return NameText(target) + ": was created by someone else during the build; it is kept, "
                                  "and this build's archive is discarded (-o replaces it)";
    if (error != 0)
        return NameText(target) + ": the archive could not be put in place: " + SystemText(error);
    Synced(FolderOf(target), O_RDONLY | O_DIRECTORY);
    return std::string();
}

// Gives the open file without a name a name; fails on an existing one. Through /proc, which
// needs no privilege; without /proc by the descriptor itself, which needs CAP_DAC_READ_SEARCH.
int LinkUnnamed(int fd, const std::string& path) {
    char proc[40];
    snprintf(proc, sizeof proc, "/proc/self/fd/%d", fd);
    if (linkat(AT_FDCWD, proc, AT_FDCWD, path.c_str(), AT_SYMLINK_FOLLOW) == 0) return 0;
    int error = errno;
    if (error != ENOENT) return error;
    return linkat(fd, "", AT_FDCWD, path.c_str(), AT_EMPTY_PATH) == 0 ? 0 : errno;
}
} // namespace

std::string PutInPlace(const std::string& temporary, const std::string& target, bool overwrite) {
    mode_t kept = KeptMode(target, overwrite);
    if (kept != static_cast<mode_t>(-1)) chmod(temporary.c_str(), kept);
    int error = Synced(temporary, O_RDONLY) ? 0 : errno;
    if (error == 0)
        error = overwrite ? (rename(temporary.c_str(), target.c_str()) == 0 ? 0 : errno)
                          : RenameNoReplace(temporary, target);
    if (error != 0) unlink(temporary.c_str());
    return Placed(error, target);
}

std::string PutUnnamedInPlace(int fd, const std::string& temporary, const std::string& target,
                              bool overwrite) {
    mode_t kept = KeptMode(target, overwrite);
    if (kept != static_cast<mode_t>(-1)) fchmod(fd, kept);
    int error = fsync(fd) == 0 || errno == EINVAL ? 0 : errno;
    if (error == 0) error = LinkUnnamed(fd, overwrite ? temporary : target);
    if (error == 0 && overwrite && rename(temporary.c_str(), target.c_str()) != 0) {
        error = errno;
        unlink(temporary.c_str());
    }
    return Placed(error, target);
}

bool MadeFolders::Make(const std::string& folder) {
    std::vector<std::string> missing;
    struct stat st;
    for (std::string f = folder;
         !f.empty() && f != "/" && f != "." && lstat(f.c_str(), &st) != 0;) {
        missing.push_back(f);
        size_t slash = f.rfind('/');
        f = slash == std::string::npos ? "" : f.substr(0, slash);
    }
    for (auto f = missing.rbegin(); f != missing.rend(); ++f) {
        if (mkdir(f->c_str(), 0777) != 0 && errno != EEXIST) return false;
        made_.push_back(*f);
    }
    return true;
}

MadeFolders::~MadeFolders() {
    for (auto f = made_.rbegin(); f != made_.rend(); ++f)
        rmdir(f->c_str());
}

} // namespace nt
