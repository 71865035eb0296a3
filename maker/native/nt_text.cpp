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
// UTF-8 of a code page text, CR dropped and with asPath "\" turned into "/".
bool Converted(const std::string& ansi, bool asPath, std::string* out) {
    std::string utf8;
    if (!osfs::AnsiToNative(ansi, &utf8)) return false;
    out->clear();
    for (char c : utf8)
        if (c != '\r') *out += (asPath && c == '\\') ? '/' : c;
    return true;
}
} // namespace

std::string DisplayText(const std::string& ansi, bool asPath) {
    std::string out;
    if (Converted(ansi, asPath, &out)) return out;
    // Character by character: what converts is kept, every other byte is shown by its value.
    out.clear();
    for (size_t i = 0; i < ansi.size();) {
        size_t n = osfs::IsLeadByte(static_cast<uint8_t>(ansi[i])) && i + 1 < ansi.size() ? 2 : 1;
        std::string piece;
        if (Converted(ansi.substr(i, n), asPath, &piece)) {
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
