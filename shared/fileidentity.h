// The text form of a file's identity in which the stub hands the self-delete helper the archive
// it is to delete (the variable and its length are in sfxformat.h). Header only: the helper has
// no library of its own.
#ifndef FILEIDENTITY_H
#define FILEIDENTITY_H

#include "osfs.h"
#include "sfxformat.h"

namespace sfx {

// Writes the text form and its terminator into out. A Windows volume serial number has 32 bits.
inline void FormatFileIdentity(const osfs::FileIdentity& id, char out[FileIdentityTextLength + 1]) {
    const char digits[] = "0123456789ABCDEF";
    char* p = out;
    for (int shift = 28; shift >= 0; shift -= 4)
        *p++ = digits[(id.volume >> shift) & 0xF];
    *p++ = '-';
    for (int shift = 60; shift >= 0; shift -= 4)
        *p++ = digits[(id.index >> shift) & 0xF];
    *p = 0;
}

// Reads the text form, exactly as FormatFileIdentity writes it (either case of hex digit); false,
// id untouched, for anything else.
inline bool ParseFileIdentity(const char* text, osfs::FileIdentity* id) {
    uint64_t parts[2] = {0, 0};
    const int lengths[2] = {8, 16};
    const char* p = text;
    for (int part = 0; part < 2; ++part) {
        if (part == 1 && *p++ != '-') return false;
        for (int i = 0; i < lengths[part]; ++i, ++p) {
            char c = *p;
            uint32_t v = c >= '0' && c <= '9'   ? uint32_t(c - '0')
                         : c >= 'A' && c <= 'F' ? uint32_t(c - 'A' + 10)
                         : c >= 'a' && c <= 'f' ? uint32_t(c - 'a' + 10)
                                                : 16u;
            if (v == 16u) return false;
            parts[part] = (parts[part] << 4) | v;
        }
    }
    if (*p != 0) return false;
    id->volume = parts[0];
    id->index = parts[1];
    return true;
}

} // namespace sfx

#endif
