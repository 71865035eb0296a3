#include "exclude_pattern.h"

#include "osfs.h"
#include "osfs_names.h"
#include "sfxpath.h"
#include "terminal_text.h"

namespace nt {

namespace {
typedef std::vector<uint32_t> Units;

// A path or pattern in the code page the archive's names are in, so that the maker's own fold
// applies; a text the code page cannot hold keeps its bytes (no such name is packed).
std::string CodePageText(const std::string& utf8) {
    std::string ansi;
    return osfs::NativeToAnsi(utf8, &ansi) ? ansi : utf8;
}

// The character at text[i] folded as Windows compares names, and its length in bytes.
size_t FoldedUnit(const std::string& text, size_t i, uint32_t* unit) {
    uint8_t out[2];
    size_t n = sfx::FoldedChar(text.data(), text.size(), i, osfs::IsLeadByte, out);
    *unit = n == 2 ? 0x10000u | static_cast<uint32_t>(out[0]) << 8 | out[1] : out[0];
    return n;
}

Units FoldedUnits(const std::string& text) {
    Units units;
    for (size_t i = 0; i < text.size();) {
        uint32_t u;
        i += FoldedUnit(text, i, &u);
        units.push_back(u);
    }
    return units;
}

bool IsPlain(const std::string& text, size_t i, size_t n, char c) {
    return n == 1 && text[i] == c;
}

typedef ExcludePattern::Token Token;

// "[...]" from text[i] (the "["); the index behind its "]", or i when the set is not closed
// (then the "[" is a character like any other).
size_t ReadSet(const std::string& text, size_t i, Token* set) {
    set->kind = Token::Set;
    size_t at = i + 1;
    if (at < text.size() && (text[at] == '!' || text[at] == '^')) {
        set->negated = true;
        ++at;
    }
    bool first = true;
    while (at < text.size()) {
        uint32_t low, high;
        size_t n = FoldedUnit(text, at, &low);
        if (IsPlain(text, at, n, ']') && !first) return at + 1;
        first = false;
        if (IsPlain(text, at, n, '\\') && at + 1 < text.size()) n += FoldedUnit(text, at + 1, &low);
        at += n;
        high = low;
        if (at + 1 < text.size() && text[at] == '-' && text[at + 1] != ']')
            at += 1 + FoldedUnit(text, at + 1, &high);
        set->ranges.push_back({low, high});
    }
    return i;
}

ExcludePattern::Segment Compile(const std::string& text) {
    ExcludePattern::Segment segment;
    if (text == "**") {
        segment.anyFolders = true;
        return segment;
    }
    for (size_t i = 0; i < text.size();) {
        Token t;
        size_t n = FoldedUnit(text, i, &t.unit);
        if (IsPlain(text, i, n, '*')) {
            t.kind = Token::AnyRun;
            if (!segment.tokens.empty() && segment.tokens.back().kind == Token::AnyRun) {
                i += n;
                continue;
            }
        } else if (IsPlain(text, i, n, '?')) {
            t.kind = Token::AnyOne;
        } else if (IsPlain(text, i, n, '[')) {
            size_t behind = ReadSet(text, i, &t);
            if (behind != i) {
                segment.tokens.push_back(t);
                i = behind;
                continue;
            }
            t = Token();
            t.unit = '[';
        } else if (IsPlain(text, i, n, '\\') && i + 1 < text.size()) {
            n += FoldedUnit(text, i + 1, &t.unit);
        }
        segment.tokens.push_back(t);
        i += n;
    }
    return segment;
}

bool InSet(const Token& set, uint32_t unit) {
    bool in = false;
    for (const auto& r : set.ranges)
        in = in || (unit >= r.first && unit <= r.second);
    return in != set.negated;
}

bool TokenTakes(const Token& t, uint32_t unit) {
    return t.kind == Token::AnyOne || (t.kind == Token::Set ? InSet(t, unit) : t.unit == unit);
}

// The glob of one segment against one name: the last "*" met backtracks one unit at a time.
bool NameMatches(const std::vector<Token>& tokens, const Units& name) {
    size_t t = 0, n = 0, starT = SIZE_MAX, starN = 0;
    while (n < name.size()) {
        if (t < tokens.size() && tokens[t].kind == Token::AnyRun) {
            starT = t++;
            starN = n;
        } else if (t < tokens.size() && TokenTakes(tokens[t], name[n])) {
            ++t, ++n;
        } else if (starT != SIZE_MAX) {
            t = starT + 1;
            n = ++starN;
        } else {
            return false;
        }
    }
    while (t < tokens.size() && tokens[t].kind == Token::AnyRun)
        ++t;
    return t == tokens.size();
}

bool PathMatches(const std::vector<ExcludePattern::Segment>& pattern, size_t p,
                 const std::vector<Units>& path, size_t s) {
    if (p == pattern.size()) return s == path.size();
    if (pattern[p].anyFolders) {
        // At the end, "**" is what lies inside a folder: one name at least.
        size_t from = p + 1 == pattern.size() ? s + 1 : s;
        for (size_t k = from; k <= path.size(); ++k)
            if (PathMatches(pattern, p + 1, path, k)) return true;
        return false;
    }
    return s < path.size() && NameMatches(pattern[p].tokens, path[s]) &&
           PathMatches(pattern, p + 1, path, s + 1);
}
} // namespace

std::vector<std::string> PathPieces(const std::string& path) {
    std::vector<std::string> pieces;
    size_t start = 0;
    for (size_t slash; start <= path.size(); start = slash + 1) {
        slash = path.find('/', start);
        if (slash == std::string::npos) slash = path.size();
        std::string piece = path.substr(start, slash - start);
        if (!piece.empty() && piece != ".") pieces.push_back(piece);
    }
    return pieces;
}

std::string ExcludePattern::Read(const std::string& text) {
    text_ = text;
    if (!text.empty() && text[0] == '!')
        return "--exclude " + NameText(text) +
               ": a pattern cannot bring back what another leaves out " +
               "(write \\! for a name that starts with !)";
    std::string rest = CodePageText(text);
    while (!rest.empty() && rest.back() == '/') {
        folderOnly_ = true;
        rest.pop_back();
    }
    anchored_ = rest.compare(0, 1, "/") == 0 || rest.compare(0, 2, "./") == 0;
    std::vector<std::string> pieces = PathPieces(rest);
    if (pieces.empty()) return "--exclude " + NameText(text) + ": the pattern names nothing";
    anchored_ = anchored_ || pieces.size() > 1;
    segments_.clear();
    for (const std::string& piece : pieces)
        segments_.push_back(Compile(piece));
    return std::string();
}

bool ExcludePattern::Matches(const std::string& relative, bool folder) const {
    if (folderOnly_ && !folder) return false;
    std::vector<Units> path;
    for (const std::string& piece : PathPieces(CodePageText(relative)))
        path.push_back(FoldedUnits(piece));
    if (path.empty()) return false;
    if (anchored_) return PathMatches(segments_, 0, path, 0);
    const Segment& only = segments_[0];
    return only.anyFolders || NameMatches(only.tokens, path.back());
}

} // namespace nt
