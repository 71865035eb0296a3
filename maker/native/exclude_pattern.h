// The --exclude patterns of pack, in the format of .gitignore lines:
//   - a trailing "/" matches folders only ("docs/", "build/");
//   - a "/" at the start or inside anchors the pattern to SOURCE ("/b.log", "docs/*.tmp");
//     a leading "./" does too;
//   - a pattern without any other "/" matches a name at any depth ("*.log", "node_modules");
//   - "*" matches any characters but "/", "?" one, "[a-z]" and "[!0-9]" one of a set, "\"
//     takes the next character as it is; a segment "**" matches any number of folders
//     ("**/*.tmp", "docs/**/old", and "docs/**" everything inside docs).
// Names are compared without case, as Windows compares them (the maker's own fold of the code
// page's characters). A folder that matches takes everything in it along.
#ifndef NATIVE_EXCLUDE_PATTERN_H
#define NATIVE_EXCLUDE_PATTERN_H

#include <stdint.h>

#include <string>
#include <vector>

namespace nt {

// The names of a path between its "/", as the file system resolves them: empty names and "."
// say nothing ("docs//sub/./a" is docs, sub, a). In a code page text a "/" is never the second
// byte of a character.
std::vector<std::string> PathPieces(const std::string& path);

class ExcludePattern {
  public:
    // "" or why the text is no pattern (nothing left but slashes, a "!" that would bring back).
    std::string Read(const std::string& text);
    // Whether the path from SOURCE ("/" between folders, UTF-8) is matched by the pattern
    // itself; the folders above it are not looked at (the caller asks for each).
    bool Matches(const std::string& relative, bool folder) const;
    const std::string& Text() const { return text_; }

    // One character of a segment as the pattern says it.
    struct Token {
        enum Kind { Literal, AnyOne, AnyRun, Set } kind = Literal;
        uint32_t unit = 0;                                 // Literal: the folded character
        bool negated = false;                              // Set: "[!...]" or "[^...]"
        std::vector<std::pair<uint32_t, uint32_t>> ranges; // Set: folded, both ends included
    };
    // What lies between two "/": a name's glob, or "**" (any number of folders).
    struct Segment {
        bool anyFolders = false;
        std::vector<Token> tokens;
    };

  private:
    std::string text_;
    bool folderOnly_ = false;
    bool anchored_ = false;
    std::vector<Segment> segments_;
};

} // namespace nt

#endif
