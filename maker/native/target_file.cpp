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
    snprintf(name, sizeof name, "/.tolvane-%02x%02x%02x%02x%02x%02x%02x%02x.part", random[0],
             random[1], random[2], random[3], random[4], random[5], random[6], random[7]);
    return FolderOf(target) + name;
}

std::string PutInPlace(const std::string& temporary, const std::string& target, bool overwrite) {
    struct stat old;
    // A replaced archive keeps its permissions (an executable bit given to it, for one).
    if (overwrite && stat(target.c_str(), &old) == 0 && S_ISREG(old.st_mode))
        chmod(temporary.c_str(), old.st_mode & 07777);
    int error = Synced(temporary, O_RDONLY) ? 0 : errno;
    if (error == 0)
        error = overwrite ? (rename(temporary.c_str(), target.c_str()) == 0 ? 0 : errno)
                          : RenameNoReplace(temporary, target);
    if (error != 0) {
        unlink(temporary.c_str());
        if (error == EEXIST)
            return NameText(target) +
                   ": was created by someone else during the build; it is kept, and "
                   "this build's archive is discarded (-o replaces it)";
        return NameText(target) + ": the archive could not be put in place: " + SystemText(error);
    }
    Synced(FolderOf(target), O_RDONLY | O_DIRECTORY); // the rename itself reaches the disk
    return std::string();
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
