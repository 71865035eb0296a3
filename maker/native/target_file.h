// Where pack writes: a file without a name in the target's folder (O_TMPFILE), given the target's
// name only once the archive is complete, so that a build killed at any point leaves nothing;
// where the file system makes no such file (or the folder is still to be made), a temporary file
// beside the target, renamed over it. A failed or stopped build so leaves the previous archive;
// two builds of one target each write their own file; and nothing is ever written through a link
// standing at the target.
#ifndef NATIVE_TARGET_FILE_H
#define NATIVE_TARGET_FILE_H

#include <string>
#include <vector>

namespace nt {

// The target as a path with a folder: a bare name is a file in the current folder.
std::string TargetInFolder(const std::string& target);
// What stands at the target before the build: "" when the build may go on, else the message (a
// folder, a pipe, socket or device, with or without overwrite; anything at all, a dangling link
// too, without overwrite).
std::string TargetProblem(const std::string& target, bool overwrite);
// A name beside target that no other file has (random, in ASCII), for the archive being written.
std::string TemporaryBeside(const std::string& target);
// True for a name TemporaryBeside gives: a build's unfinished archive, which no build packs.
bool IsTemporaryName(const std::string& name);
// A new empty file without a name in the target's folder, open to read and write; -1 where the
// file system (or the kernel) makes none, or the folder does not exist.
int OpenUnnamedBeside(const std::string& target);
// Flushes the complete temporary file to the disk and renames it over target; without overwrite
// only when target still does not exist (a second build that finished first is not replaced).
// "" or the message; the temporary file is removed on failure.
std::string PutInPlace(const std::string& temporary, const std::string& target, bool overwrite);
// The same for the complete file without a name open as fd (OpenUnnamedBeside): without overwrite
// it is given the target's name only when nothing stands there; with overwrite the temporary name
// first, then renamed over the target. fd stays open for the caller to close.
std::string PutUnnamedInPlace(int fd, const std::string& temporary, const std::string& target,
                              bool overwrite);

// The missing folders of a path made natively, for a folder whose own name the code page cannot
// hold (so that a native root can stand at it: the seam makes no such name). Removed again,
// deepest first and only while empty, unless kept.
class MadeFolders {
  public:
    MadeFolders() = default;
    MadeFolders(const MadeFolders&) = delete;
    MadeFolders& operator=(const MadeFolders&) = delete;
    ~MadeFolders();
    bool Make(const std::string& folder); // false (errno set) when one cannot be made
    void Keep() { made_.clear(); }

  private:
    std::vector<std::string> made_; // outermost first
};

} // namespace nt

#endif
