// What pack takes from SOURCE: everything, less what --exclude names, or only what --files-from
// lists. Paths are relative to SOURCE with "/" between folders.
//
// A pattern without "/" matches a name in any folder ("*.log", "node_modules"); one with "/"
// matches the relative path from SOURCE ("docs/*.tmp"). An excluded folder takes everything in it.
// A listed path brings the folders above it, and a listed folder everything in it.
#ifndef NATIVE_SELECTION_H
#define NATIVE_SELECTION_H

#include <set>
#include <string>
#include <vector>

namespace nt {

struct Selection {
    std::vector<std::string> exclude;
    bool listed = false;        // --files-from was given
    std::set<std::string> list; // its paths, "./" and trailing "/" taken off
};

// True when the path goes into the archive.
bool Keeps(const Selection& selection, const std::string& relative);
// Reads --files-from FILE ("-" for standard input) into the selection: one path a line, blank
// lines skipped; "" or the error.
std::string ReadFilesFrom(const std::string& file, Selection* selection);

} // namespace nt

#endif
