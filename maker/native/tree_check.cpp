// Source tree check over the POSIX file system, in the order the build lists it.
#include "tree_check.h"

#include <dirent.h>
#include <errno.h>
#include <string.h>
#include <sys/stat.h>

#include <algorithm>

#include "stop_signals.h"
#include "target_file.h"
#include "terminal_text.h"
#include "osfs.h"
#include "osfs_names.h"
#include "sfxformat.h"
#include "sfxpath.h"
#include "tvscan.h"

namespace nt {

namespace {
struct FolderId {
    dev_t device;
    ino_t inode;
    std::string path;
};

struct TreeWalk {
    std::vector<FolderId> open; // the folders from the root down to the one being walked
    size_t rootLength;          // of the root's path, "/" after it included
    std::vector<std::string> problems, warnings;
    const Selection* selection = nullptr; // what pack takes, null for everything
    std::vector<bool> matched;            // each --exclude pattern: it left something out
};

// A name as the listing gives it, with the kind of thing it names when the file system tells
// (DT_UNKNOWN when it does not: then only a look at the path tells).
struct Listed {
    std::string name;
    unsigned char type;
};

// A folder as the build lists it: a link to a folder is one too.
bool IsFolderPath(const std::string& path, unsigned char type) {
    if (type == DT_REG || type == DT_DIR) return type == DT_DIR; // no link: nothing to follow
    struct stat st;
    return stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

std::vector<Listed> SortedNames(TreeWalk& walk, const std::string& folder) {
    std::vector<Listed> names;
    DIR* d = opendir(folder.c_str());
    // The error of the call that failed: the open's, or the listing's that broke off.
    int broken = d ? 0 : errno;
    errno = 0;
    while (d)
        if (struct dirent* e = readdir(d)) {
            if (strcmp(e->d_name, ".") != 0 && strcmp(e->d_name, "..") != 0)
                names.push_back({e->d_name, e->d_type});
        } else {
            broken = errno;
            break;
        }
    if (d) closedir(d);
    if (!d || broken) {
        // An archive without what the folder holds would be taken for a whole one.
        walk.problems.push_back(NameText(folder) + ": the folder cannot be listed (" +
                                strerror(broken) + ")");
        return {};
    }
    std::sort(names.begin(), names.end(), [](const Listed& a, const Listed& b) {
        return osfs::CompareNamesLikeWindows(a.name, b.name) < 0;
    });
    return names;
}

// File names are read as UTF-8 whatever the locale says (the code page's names are converted
// from it): a name in another encoding cannot be converted, and that is its problem.
const char NotUtf8[] = "is not valid UTF-8, the encoding file names are read in (whatever the "
                       "locale's encoding)";

void CheckName(TreeWalk& walk, const std::string& path, const std::string& name) {
    std::string why = IsUtf8(name) ? WindowsNameProblem(name) : NotUtf8;
    std::string ansi;
    if (why.empty() && !osfs::NativeToAnsi(name, &ansi))
        why = "has characters that code page " + std::to_string(osfs::NameCodePage()) +
              " cannot hold";
    // The extractor's own rule, so that a device name is named with the other problems of the
    // tree instead of ending the build on its own after the scan.
    if (why.empty() && sfx::IsReservedComponent(ansi.data(), ansi.size(), osfs::IsLeadByte))
        why = "is a device name on Windows (CON, NUL, COM1, ...), which reads as the device";
    if (!why.empty()) walk.problems.push_back(NameText(path) + ": the name " + why);
}

// The build refuses a path no extraction folder leaves room for; the warning names one that fits
// only a short one (the user's temporary folder, where an archive extracts by default, is longer).
// False for a path too long: nothing below it can be shorter.
bool CheckLength(TreeWalk& walk, const std::string& path, bool folder) {
    // A character takes a byte of UTF-8 at least: a short path needs no conversion to tell.
    if (path.size() - walk.rootLength + tv::UsualOutputFolder < sfx::MaxFolderPath) return true;
    std::string name;
    if (!osfs::NativeToAnsi(path.substr(walk.rootLength), &name)) return true; // named already
    int64_t room = tv::OutputFolderRoom(name, folder);
    std::string chars = std::to_string(tv::PathCharacters(name));
    if (room < tv::ShortestOutputFolder) {
        walk.problems.push_back(NameText(path) + ": the path in the archive is " + chars +
                                " characters long, too long for Windows below any folder");
        return false;
    }
    if (room < tv::UsualOutputFolder)
        walk.warnings.push_back(NameText(path) + ": the path in the archive is " + chars +
                                " characters long; it can be extracted only into a folder of at "
                                "most " +
                                std::to_string(room) + " characters");
    return true;
}

void WalkFolder(TreeWalk& walk, const std::string& folder);

void VisitEntry(TreeWalk& walk, const std::string& path, unsigned char type) {
    // A plain file, as the listing says: only its path's length is left to check (most of a
    // tree, and a look at each would double the calls of the walk).
    if (type == DT_REG) {
        CheckLength(walk, path, false);
        return;
    }
    struct stat st;
    if (lstat(path.c_str(), &st) != 0) return; // gone since the listing
    bool link = S_ISLNK(st.st_mode);
    if (link && stat(path.c_str(), &st) != 0) {
        walk.problems.push_back(NameText(path) + ": the link leads to nothing");
        return;
    }
    if (!CheckLength(walk, path, S_ISDIR(st.st_mode))) return;
    if (!S_ISDIR(st.st_mode)) {
        // Reading a pipe would wait for a writer, a device never ends: Windows has neither.
        if (!S_ISREG(st.st_mode))
            walk.problems.push_back(NameText(path) +
                                    ": neither a file nor a folder (a pipe, socket or "
                                    "device)");
        return;
    }
    for (const FolderId& up : walk.open)
        if (up.device == st.st_dev && up.inode == st.st_ino) {
            walk.problems.push_back(NameText(path) + ": the link leads back to " +
                                    NameText(up.path) + " (a loop)");
            return;
        }
    walk.open.push_back({st.st_dev, st.st_ino, path});
    WalkFolder(walk, path);
    walk.open.pop_back();
}

void WalkFolder(TreeWalk& walk, const std::string& folder) {
    std::vector<Listed> names = SortedNames(walk, folder);
    if (walk.selection) { // what the build leaves out is no matter
        std::vector<Listed> kept;
        for (Listed& n : names) {
            std::string path = folder + "/" + n.name;
            if (Keeps(*walk.selection, path.substr(walk.rootLength), IsFolderPath(path, n.type),
                      &walk.matched))
                kept.push_back(std::move(n));
        }
        names.swap(kept);
    }
    for (size_t i = 0; i < names.size() && StopSignal() == 0; ++i) { // a signal ends the walk
        const std::string& name = names[i].name;
        std::string path = folder + "/" + name;
        if (IsTemporaryName(name)) { // a killed build's, or one writing beside its target now
            walk.warnings.push_back(NameText(path) +
                                    ": left out, the unfinished archive of a build");
            continue;
        }
        CheckName(walk, path, name);
        // Sorted without regard to case, names that differ only in case are neighbours.
        if (i > 0 && osfs::SameNameIgnoringCase(names[i - 1].name, name))
            walk.problems.push_back(NameText(folder + "/" + names[i - 1].name) + " and " +
                                    NameText(path) +
                                    ": the names differ only in case, and on Windows one "
                                    "would overwrite the other");
        VisitEntry(walk, path, names[i].type);
    }
}
} // namespace

std::string WindowsNameProblem(const std::string& name) {
    for (char c : name) {
        if (static_cast<unsigned char>(c) < 0x20) return "has a control character";
        // Besides the characters refused in any name, those a path gives a meaning.
        if (sfx::IsRefusedNameCharacter(c) || strchr("\\/:", c))
            return std::string("has the character ") + c +
                   ", which Windows does not allow in names";
    }
    if (!name.empty() && (name.back() == '.' || name.back() == ' '))
        return "ends with a point or a space, which Windows drops";
    return std::string();
}

std::vector<std::string> CheckSourceTree(const std::string& root,
                                         std::vector<std::string>* warnings,
                                         const Selection* selection) {
    TreeWalk walk;
    std::string top = root;
    while (top.size() > 1 && top.back() == '/')
        top.pop_back();
    walk.rootLength = top.size() + 1;
    walk.selection = selection;
    if (selection) walk.matched.assign(selection->exclude.size(), false);
    struct stat st;
    if (stat(top.c_str(), &st) == 0) walk.open.push_back({st.st_dev, st.st_ino, top});
    WalkFolder(walk, top);
    // A pattern that leaves nothing out is most likely not the one meant.
    for (size_t i = 0; i < walk.matched.size() && StopSignal() == 0; ++i)
        if (!walk.matched[i])
            walk.warnings.push_back("--exclude " + NameText(selection->exclude[i].Text()) +
                                    " matches nothing in " + NameText(top));
    if (warnings) *warnings = walk.warnings;
    return walk.problems;
}

} // namespace nt
