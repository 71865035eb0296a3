#include "terminal_text.h"

#include <ctype.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <vector>

#include "osfs.h"
#include "osfs_names.h"

namespace nt {

namespace {
// The current folder, "" when the system gives none.
std::string CurrentFolder() {
    char cwd[4096];
    return getcwd(cwd, sizeof cwd) ? cwd : "";
}

// The absolute form of a path, "." and ".." folded without touching the file system (as the
// seam's full path folds them).
std::string Absolute(const std::string& path) {
    std::string whole = path[0] == '/' ? path : CurrentFolder() + "/" + path;
    std::vector<std::string> parts;
    for (size_t i = 0; i <= whole.size();) {
        size_t j = whole.find('/', i);
        if (j == std::string::npos) j = whole.size();
        std::string part = whole.substr(i, j - i);
        if (part == "..") {
            if (!parts.empty()) parts.pop_back();
        } else if (!part.empty() && part != ".") {
            parts.push_back(part);
        }
        i = j + 1;
    }
    std::string out;
    for (const std::string& p : parts)
        out += "/" + p;
    return out.empty() ? "/" : out;
}

std::string FolderOf(const std::string& absolute) {
    size_t slash = absolute.rfind('/');
    return slash == 0 ? "/" : absolute.substr(0, slash);
}

// The seam form of an absolute path through a root: at the path itself or its folder, or at
// the deepest of their folders that exists (an output folder is made below it, in code page
// names).
bool RootedSeamPath(const std::string& absolute, std::string* ansi, RootAt at) {
    if (osfs::NativeToSeamPath(absolute, ansi)) return true;
    std::string root = at == RootAt::Path ? absolute : FolderOf(absolute);
    struct stat st;
    while (root != "/" && lstat(root.c_str(), &st) != 0)
        root = FolderOf(root);
    return !osfs::AddNativeRoot(root).empty() && osfs::NativeToSeamPath(absolute, ansi);
}
} // namespace

bool SeamPath(const std::string& native, std::string* ansi, RootAt at) {
    if (native.empty()) return osfs::NativeToAnsi(native, ansi);
    if (native.find('\\') != std::string::npos) return false;
    std::string unused;
    bool cwdFits = native[0] == '/' || osfs::NativeToSeamPath(CurrentFolder(), &unused);
    // The code page's trail bytes never are 0x2F, so no byte of a character became a separator.
    if (cwdFits && osfs::NativeToSeamPath(native, ansi)) return true;
    if (!RootedSeamPath(Absolute(native), ansi, at)) return false;
    if (native.back() == '/' && ansi->back() != '\\') *ansi += '\\'; // a folder stays one
    return true;
}

namespace {
// The native paths of the roots in place of their stand-ins: "M:/" and a lone "M:".
std::string WithRootPaths(const std::string& text) {
    std::string out = text;
    for (const osfs::NativeRoot& r : osfs::NativeRoots()) {
        for (size_t at = out.find(r.standIn); at != std::string::npos;
             at = out.find(r.standIn, at + 1)) {
            size_t end = at + r.standIn.size();
            bool starts = at == 0 || !isalnum(static_cast<unsigned char>(out[at - 1]));
            bool ends = end == out.size() || !isalnum(static_cast<unsigned char>(out[end]));
            if (starts && ends) out.replace(at, r.standIn.size(), r.native);
        }
    }
    return out;
}

// What becomes of control characters: CR dropped and the rest escaped but LF (a message's line
// ends), kept, or escaped.
enum class Controls { Message, Keep, Escape };

// A code point a terminal must not be given as it is: it moves the cursor, starts an escape
// sequence or turns the direction of the text after it.
bool IsUnsafeForTerminal(uint32_t c) {
    return c < 0x20 || (c >= 0x7F && c <= 0x9F) || c == 0x200E || c == 0x200F ||
           (c >= 0x202A && c <= 0x202E) || (c >= 0x2066 && c <= 0x2069);
}

// The length of the UTF-8 sequence at text[i] and its code point; 0 for a byte that starts no
// valid sequence (a stray continuation, a cut or overlong sequence, a surrogate).
size_t Utf8At(const std::string& text, size_t i, uint32_t* code) {
    uint8_t b = static_cast<uint8_t>(text[i]);
    size_t n = b < 0x80                ? 1
               : b >= 0xC2 && b < 0xE0 ? 2
               : b >= 0xE0 && b < 0xF0 ? 3
               : b >= 0xF0 && b < 0xF5 ? 4
                                       : 0;
    if (n == 0 || i + n > text.size()) return 0;
    uint32_t c = n == 1 ? b : b & (0x3F >> (n - 1));
    for (size_t k = 1; k < n; ++k) {
        uint8_t t = static_cast<uint8_t>(text[i + k]);
        if ((t & 0xC0) != 0x80) return 0;
        c = (c << 6) | (t & 0x3F);
    }
    static const uint32_t least[] = {0, 0, 0x80, 0x800, 0x10000};
    if (c < least[n] || c > 0x10FFFF || (c >= 0xD800 && c <= 0xDFFF)) return 0;
    *code = c;
    return n;
}

// A byte shown by its value, as "\xFF".
std::string ByteText(uint8_t byte) {
    char hex[8];
    snprintf(hex, sizeof hex, "\\x%02X", byte);
    return hex;
}

// The text with every unsafe character written out, and every byte that is no part of valid
// UTF-8 as \xNN; keepLineFeeds leaves LF as it is.
std::string Escaped(const std::string& text, bool keepLineFeeds = false) {
    std::string out;
    for (size_t i = 0; i < text.size();) {
        uint32_t c = 0;
        size_t n = Utf8At(text, i, &c);
        char wide[12];
        if (n == 0) { // as the bytes a code page does not define are shown
            out += ByteText(static_cast<uint8_t>(text[i]));
        } else if (!IsUnsafeForTerminal(c) || (keepLineFeeds && c == '\n')) {
            out.append(text, i, n);
        } else if (n == 1) {
            out += ByteText(static_cast<uint8_t>(c));
        } else {
            snprintf(wide, sizeof wide, "\\u%04X", static_cast<unsigned>(c));
            out += wide;
        }
        i += n ? n : 1;
    }
    return out;
}

// UTF-8 of a code page text, with asPath "\" turned into "/".
bool Converted(const std::string& ansi, bool asPath, Controls controls, std::string* out) {
    std::string utf8;
    if (!osfs::AnsiToNative(ansi, &utf8)) return false;
    out->clear();
    for (char c : utf8)
        if (c != '\r' || controls != Controls::Message) *out += (asPath && c == '\\') ? '/' : c;
    if (controls != Controls::Keep) *out = Escaped(*out, controls == Controls::Message);
    return true;
}

std::string Shown(const std::string& ansi, bool asPath, Controls controls) {
    std::string out;
    if (Converted(ansi, asPath, controls, &out)) return asPath ? WithRootPaths(out) : out;
    // Character by character: what converts is kept, every other byte is shown by its value.
    out.clear();
    for (size_t i = 0; i < ansi.size();) {
        size_t n = osfs::IsLeadByte(static_cast<uint8_t>(ansi[i])) && i + 1 < ansi.size() ? 2 : 1;
        std::string piece;
        if (Converted(ansi.substr(i, n), asPath, controls, &piece)) {
            out += piece;
        } else {
            for (size_t k = 0; k < n; ++k)
                out += ByteText(static_cast<uint8_t>(ansi[i + k]));
        }
        i += n;
    }
    return asPath ? WithRootPaths(out) : out;
}
} // namespace

std::string DisplayText(const std::string& ansi, bool asPath) {
    return Shown(ansi, asPath, Controls::Message);
}
std::string ListedText(const std::string& ansi, bool asPath) {
    return Shown(ansi, asPath, Controls::Escape);
}
std::string ExactText(const std::string& ansi, bool asPath) {
    return Shown(ansi, asPath, Controls::Keep);
}

bool IsUtf8(const std::string& text) {
    uint32_t c;
    for (size_t i = 0, n; i < text.size(); i += n)
        if ((n = Utf8At(text, i, &c)) == 0) return false;
    return true;
}

std::string NameText(const std::string& native) {
    return Escaped(native);
}

void PrintMessage(const std::string& utf8) {
    std::string out = "tolvane: ";
    bool blank = false;
    for (char c : utf8) {
        if (c == '\n') {
            blank = true;
            continue;
        }
        if (blank) out += "\n  ";
        blank = false;
        out += c;
    }
    fprintf(stderr, "%s\n", out.c_str());
}

} // namespace nt
