#include "selection.h"

#include <errno.h>
#include <fnmatch.h>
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

std::string NameOf(const std::string& path) {
    return path.substr(path.rfind('/') + 1);
}

bool Excluded(const Selection& s, const std::vector<std::string>& prefixes) {
    for (const std::string& pattern : s.exclude) {
        bool whole = pattern.find('/') != std::string::npos;
        for (const std::string& p : prefixes)
            if (fnmatch(pattern.c_str(), (whole ? p : NameOf(p)).c_str(), FNM_PATHNAME) == 0)
                return true;
    }
    return false;
}

bool Listed(const Selection& s, const std::string& path, const std::vector<std::string>& prefixes) {
    for (const std::string& p : prefixes)
        if (s.list.count(p)) return true; // the path, or a folder above it, is listed
    auto below = s.list.lower_bound(path + "/");
    return below != s.list.end() && below->compare(0, path.size() + 1, path + "/") == 0;
}

std::string Clean(std::string line) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    while (line.compare(0, 2, "./") == 0)
        line.erase(0, 2);
    while (line.size() > 1 && line.back() == '/')
        line.pop_back();
    return line;
}
} // namespace

bool Keeps(const Selection& s, const std::string& relative) {
    std::vector<std::string> prefixes = Prefixes(relative);
    if (Excluded(s, prefixes)) return false;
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
        if (line[0] == '/' || line == ".." || line.compare(0, 3, "../") == 0 ||
            line.find("/../") != std::string::npos)
            return NameText(file) + ": \"" + NameText(line) + "\" is not a path inside SOURCE";
        s->list.insert(line);
    }
    return std::string();
}

} // namespace nt
