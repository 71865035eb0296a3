#include "selection.h"

#include <errno.h>
#include <string.h>

#include <fstream>
#include <iostream>

#include "terminal_text.h"

namespace nt {

namespace {
// The path and each folder above it: "a", "a/b", "a/b/c".
std::vector<std::string> Prefixes(const std::string& path) {
    std::vector<std::string> out;
    for (size_t slash = path.find('/'); slash != std::string::npos;
         slash = path.find('/', slash + 1))
        out.push_back(path.substr(0, slash));
    out.push_back(path);
    return out;
}

// Every prefix but the last is a folder the path lies in.
bool Excluded(const Selection& s, const std::vector<std::string>& prefixes, bool folder,
              std::vector<bool>* matched) {
    for (size_t k = 0; k < prefixes.size(); ++k)
        for (size_t i = 0; i < s.exclude.size(); ++i)
            if (s.exclude[i].Matches(prefixes[k], folder || k + 1 < prefixes.size())) {
                if (matched && i < matched->size()) (*matched)[i] = true;
                return true;
            }
    return false;
}

bool Listed(const Selection& s, const std::string& path, const std::vector<std::string>& prefixes) {
    for (const std::string& p : prefixes)
        if (s.list.count(p)) return true; // the path, or a folder above it, is listed
    // The set is sorted, so the first entry not below "a/b/" tells whether anything listed lies
    // under a/b: "a/b/c" does, "a/bc" does not.
    auto below = s.list.lower_bound(path + "/");
    return below != s.list.end() && below->compare(0, path.size() + 1, path + "/") == 0;
}

// A listed line as the file system resolves it: repeated "/", "." and a trailing "/" say
// nothing ("docs//sub/./a" is "docs/sub/a"). ".." is kept, to be refused. A path that starts
// with "/" keeps it.
std::string Clean(std::string line) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    std::string clean = !line.empty() && line[0] == '/' ? "/" : "";
    for (const std::string& piece : PathPieces(line))
        clean += (clean.empty() || clean == "/" ? "" : "/") + piece;
    return clean;
}

bool LeavesSource(const std::string& path) {
    return path[0] == '/' || path == ".." || path.compare(0, 3, "../") == 0 ||
           path.find("/../") != std::string::npos ||
           (path.size() >= 3 && path.compare(path.size() - 3, 3, "/..") == 0);
}
} // namespace

std::string ReadExcludes(const std::vector<std::string>& patterns, Selection* s) {
    for (const std::string& text : patterns) {
        ExcludePattern p;
        std::string error = p.Read(text);
        if (!error.empty()) return error;
        s->exclude.push_back(p);
    }
    return std::string();
}

bool Keeps(const Selection& s, const std::string& relative, bool folder,
           std::vector<bool>* matched) {
    std::vector<std::string> prefixes = Prefixes(relative);
    if (Excluded(s, prefixes, folder, matched)) return false;
    return !s.listed || Listed(s, relative, prefixes);
}

std::string ReadFilesFrom(const std::string& file, Selection* s) {
    std::ifstream in;
    if (file != "-") {
        in.open(file);
        if (!in) return NameText(file) + ": " + strerror(errno);
    }
    std::istream& lines = file == "-" ? std::cin : in;
    s->listed = true;
    for (std::string line; std::getline(lines, line);) {
        line = Clean(line);
        if (line.empty()) continue;
        if (LeavesSource(line))
            return NameText(file) + ": \"" + NameText(line) + "\" is not a path inside SOURCE";
        s->list.insert(line);
    }
    return std::string();
}

} // namespace nt
