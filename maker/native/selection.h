// What pack takes from SOURCE: everything, less what --exclude names, or only what --files-from
// lists. Paths are relative to SOURCE with "/" between folders.
//
// The patterns are .gitignore's (exclude_pattern.h); an excluded folder takes everything in it.
// A listed path is read as the file system resolves it ("docs//a", "docs/./a" are "docs/a"); it
// brings the folders above it, and a listed folder everything in it.
#ifndef NATIVE_SELECTION_H
#define NATIVE_SELECTION_H

#include <set>
#include <string>
#include <vector>

#include "exclude_pattern.h"

namespace nt {

struct Selection {
    std::vector<ExcludePattern> exclude;
    bool listed = false;        // --files-from was given
    std::set<std::string> list; // its paths, "./" and trailing "/" taken off
};

// Reads the --exclude patterns into the selection; "" or why one is no pattern.
std::string ReadExcludes(const std::vector<std::string>& patterns, Selection* selection);
// True when the path (a folder when `folder`) goes into the archive. With `matched` (one flag a
// pattern), the pattern that leaves it out is marked.
bool Keeps(const Selection& selection, const std::string& relative, bool folder,
           std::vector<bool>* matched = nullptr);
// Reads --files-from FILE ("-" for standard input) into the selection: one path a line, blank
// lines skipped; "" or the error.
std::string ReadFilesFrom(const std::string& file, Selection* selection);

} // namespace nt

#endif
