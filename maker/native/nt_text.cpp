#include "nt_text.h"

#include <stdio.h>

#include "osfs.h"
#include "osfs_names.h"

namespace nt {

bool SeamPath(const std::string& native, std::string* ansi) {
    if (native.find('\\') != std::string::npos || !osfs::NativeToAnsi(native, ansi)) return false;
    for (char& c : *ansi)
        if (c == '/') c = '\\';
    // The code page's trail bytes never are 0x2F, so no byte of a character became a separator.
    return true;
}

namespace {
// What becomes of control characters: CR dropped (a message's line ends), kept, or escaped.
enum class Controls { DropCr, Keep, Escape };

// A code point a terminal must not be given as it is: it moves the cursor, starts an escape
// sequence or turns the direction of the text after it.
bool IsUnsafeForTerminal(uint32_t c) {
    return c < 0x20 || (c >= 0x7F && c <= 0x9F) || c == 0x200E || c == 0x200F ||
           (c >= 0x202A && c <= 0x202E) || (c >= 0x2066 && c <= 0x2069);
}

// Valid UTF-8 (as the converter gives it) with the unsafe characters written out.
std::string Escaped(const std::string& utf8) {
    std::string out;
    for (size_t i = 0; i < utf8.size();) {
        uint8_t b = static_cast<uint8_t>(utf8[i]);
        size_t n = b < 0x80 ? 1 : b < 0xE0 ? 2 : b < 0xF0 ? 3 : 4;
        uint32_t c = n == 1 ? b : b & (0x3F >> (n - 1));
        for (size_t k = 1; k < n && i + k < utf8.size(); ++k)
            c = (c << 6) | (static_cast<uint8_t>(utf8[i + k]) & 0x3F);
        char text[12] = "";
        if (!IsUnsafeForTerminal(c))
            out.append(utf8, i, n);
        else if (n == 1) // as the bytes a code page does not define are shown
            snprintf(text, sizeof text, "\\x%02X", static_cast<unsigned>(c));
        else
            snprintf(text, sizeof text, "\\u%04X", static_cast<unsigned>(c));
        out += text;
        i += n;
    }
    return out;
}

// UTF-8 of a code page text, with asPath "\" turned into "/".
bool Converted(const std::string& ansi, bool asPath, Controls controls, std::string* out) {
    std::string utf8;
    if (!osfs::AnsiToNative(ansi, &utf8)) return false;
    out->clear();
    for (char c : utf8)
        if (c != '\r' || controls != Controls::DropCr) *out += (asPath && c == '\\') ? '/' : c;
    if (controls == Controls::Escape) *out = Escaped(*out);
    return true;
}

std::string Shown(const std::string& ansi, bool asPath, Controls controls) {
    std::string out;
    if (Converted(ansi, asPath, controls, &out)) return out;
    // Character by character: what converts is kept, every other byte is shown by its value.
    out.clear();
    for (size_t i = 0; i < ansi.size();) {
        size_t n = osfs::IsLeadByte(static_cast<uint8_t>(ansi[i])) && i + 1 < ansi.size() ? 2 : 1;
        std::string piece;
        if (Converted(ansi.substr(i, n), asPath, controls, &piece)) {
            out += piece;
        } else {
            for (size_t k = 0; k < n; ++k) {
                char hex[8];
                snprintf(hex, sizeof hex, "\\x%02X", static_cast<uint8_t>(ansi[i + k]));
                out += hex;
            }
        }
        i += n;
    }
    return out;
}
} // namespace

std::string DisplayText(const std::string& ansi, bool asPath) {
    return Shown(ansi, asPath, Controls::DropCr);
}
std::string ListedText(const std::string& ansi, bool asPath) {
    return Shown(ansi, asPath, Controls::Escape);
}
std::string ExactText(const std::string& ansi, bool asPath) {
    return Shown(ansi, asPath, Controls::Keep);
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
