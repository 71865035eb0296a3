// The path rules of sfxpath.h: every walk over a path starts at its first byte and steps one
// character at a time, so that a trail byte of 0x5C is never taken for a separator.
#include "sfxpath.h"

#include <string.h>

#include "osfs.h"
#include "sfxformat.h"

namespace sfx {

namespace {
bool IsOneOf(char c, const char* set) {
    for (; *set; ++set)
        if (*set == c) return true;
    return false;
}
} // namespace

size_t LastSeparator(const char* path, size_t length, const char* separators, LeadByteTest isLead) {
    size_t last = NoPosition;
    for (size_t i = 0, step; i < length; i += step) {
        step = CharBytes(path, length, i, isLead);
        if (step == 1 && IsOneOf(path[i], separators)) last = i;
    }
    return last;
}

size_t CharacterCount(const char* text, size_t length, LeadByteTest isLead) {
    size_t n = 0;
    for (size_t i = 0; i < length; i += CharBytes(text, length, i, isLead))
        ++n;
    return n;
}

bool EndsWithDelimiter(const char* path, size_t length, LeadByteTest isLead) {
    return length != 0 && LastSeparator(path, length, "\\", isLead) == length - 1;
}

bool PathWithDelimiter(char* path, size_t capacity, LeadByteTest isLead) {
    size_t n = strlen(path);
    if (EndsWithDelimiter(path, n, isLead)) return true;
    if (n + 2 > capacity) return false;
    path[n] = '\\';
    path[n + 1] = 0;
    return true;
}

void RemoveDelimiter(char* path, LeadByteTest isLead) {
    size_t n = strlen(path);
    if (EndsWithDelimiter(path, n, isLead)) path[n - 1] = 0;
}

size_t ParentLength(const char* path, size_t length, LeadByteTest isLead) {
    size_t last = LastSeparator(path, length, "\\/", isLead);
    if (last == NoPosition) return length;
    // Keep the separator of a root ("C:\" or "\") so that the parent of "C:\x" is "C:\".
    if (last == 0 || (last == 2 && path[1] == ':')) return last + 1;
    return last;
}

bool IsLoneLeadByte(const char* text, size_t length, size_t i, LeadByteTest isLead) {
    if (!isLead || !isLead(static_cast<uint8_t>(text[i]))) return false;
    return i + 1 >= length || static_cast<uint8_t>(text[i + 1]) < 0x40;
}

bool IsRefusedNameCharacter(char c) {
    uint8_t b = static_cast<uint8_t>(c);
    return (b >= 0x01 && b <= 0x1F) || (b != 0 && IsOneOf(c, "*?<>|\""));
}

namespace {
const char* const DeviceNames[] = {"CON", "PRN", "AUX", "NUL", "CONIN$", "CONOUT$"};
// Followed by one digit: 0 to 9, or the superscripts one to three that the code page may hold.
const char* const NumberedDevices[] = {"COM", "LPT"};

bool IsDeviceDigit(const char* text, size_t length) {
    if (length == 1 && text[0] >= '0' && text[0] <= '9') return true;
    uint16_t unit[2];
    if (osfs::AnsiToWide(text, uint32_t(length), unit, 2) != 1) return false;
    return unit[0] == 0x00B9 || unit[0] == 0x00B2 || unit[0] == 0x00B3;
}

char UpperAscii(char c) {
    return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c;
}

bool SameAscii(const char* text, size_t length, const char* upper) {
    size_t i = 0;
    for (; i < length && upper[i]; ++i)
        if (UpperAscii(text[i]) != upper[i]) return false;
    return i == length && upper[i] == 0;
}

// The base of a component decides: the bytes before its first ".", without trailing blanks.
bool IsDeviceBase(const char* base, size_t length, LeadByteTest isLead) {
    while (length > 0 && base[length - 1] == ' ')
        --length;
    for (const char* device : DeviceNames)
        if (SameAscii(base, length, device)) return true;
    if (length < 4 || CharBytes(base, length, 3, isLead) != length - 3) return false;
    for (const char* device : NumberedDevices)
        if (SameAscii(base, 3, device) && IsDeviceDigit(base + 3, length - 3)) return true;
    return false;
}
} // namespace

bool IsReservedComponent(const char* name, size_t length, LeadByteTest isLead) {
    size_t baseLength = NoPosition, last = 0;
    for (size_t i = 0, step; i < length; i += step) {
        step = CharBytes(name, length, i, isLead);
        last = i;
        if (step == 1 && name[i] == '.' && baseLength == NoPosition) baseLength = i;
    }
    if (length != 0 && CharBytes(name, length, last, isLead) == 1 &&
        (name[last] == '.' || name[last] == ' '))
        return true;
    return IsDeviceBase(name, baseLength == NoPosition ? length : baseLength, isLead);
}

size_t FoldedChar(const char* text, size_t length, size_t i, LeadByteTest isLead, uint8_t out[2]) {
    size_t n = CharBytes(text, length, i, isLead);
    out[0] = static_cast<uint8_t>(text[i]);
    if (n == 2)
        out[1] = static_cast<uint8_t>(text[i + 1]);
    else
        out[0] = osfs::LowerCaseByte(out[0]);
    return n;
}

bool IsFolder(const char* path) {
    uint32_t a = osfs::GetAttributes(path);
    return a != osfs::InvalidAttributes && (a & AttrFolder) != 0;
}

bool IsFile(const char* path) {
    uint32_t a = osfs::GetAttributes(path);
    return a != osfs::InvalidAttributes && (a & AttrFolder) == 0;
}

bool ForceFolders(char* path, LeadByteTest isLead) {
    if (IsFolder(path)) return true;
    // A root is its own parent (ParentLength gives the whole path): nothing above it to make.
    size_t n = strlen(path);
    size_t parent = ParentLength(path, n, isLead);
    if (parent < n) {
        char saved = path[parent];
        path[parent] = 0;
        bool ok = ForceFolders(path, isLead);
        path[parent] = saved;
        if (!ok) return false;
    }
    return osfs::CreateFolder(path);
}

} // namespace sfx
