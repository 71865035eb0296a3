// Path and text rules of Windows ANSI paths, shared by the maker, the stub and the tests.
//
// Paths are plain terminated char buffers with "\" between components. In a double-byte code page
// a character may be two bytes, and its second (trail) byte may be 0x5C, the byte of "\": such a
// byte is part of the character, not a separator. Lead and trail bytes can only be told apart by
// walking from the start of the text, so every function here does that, with the lead-byte test
// passed in (osfs::IsLeadByte for the system's code page; 0 for a single-byte code page).
//
// No exceptions, no allocation: usable inside the stub. The maker's std::string wrappers are in
// maker/utilities/tvutils.h.
#ifndef SFXPATH_H
#define SFXPATH_H

#include <stddef.h>
#include <stdint.h>

namespace sfx {

// True when byte is the lead byte of a double-byte character in the code page meant.
typedef bool (*LeadByteTest)(uint8_t byte);

// What the position functions give when there is no such position (the value of std::string::npos).
const size_t NoPosition = static_cast<size_t>(-1);

// Bytes of the character that starts at text[i] (i < length): 2 for a lead byte followed by
// another byte of the text, else 1. Step through a text with i += CharBytes(...).
inline size_t CharBytes(const char* text, size_t length, size_t i, LeadByteTest isLead) {
    return isLead && i + 1 < length && isLead(static_cast<uint8_t>(text[i])) ? 2 : 1;
}

// Position of the last byte of the first length bytes that is one of separators (a terminated
// list, such as "\\" or "\\/" or "\\:") and a character of its own; NoPosition when none is.
size_t LastSeparator(const char* path, size_t length, const char* separators, LeadByteTest isLead);

// Characters of the first length bytes of text: a double-byte character counts once, as the
// system counts the path it converts.
size_t CharacterCount(const char* text, size_t length, LeadByteTest isLead);

// Whether the text's last character is "\".
bool EndsWithDelimiter(const char* path, size_t length, LeadByteTest isLead);

// PathWithDelimiter: appends "\" unless path already ends with one (an empty path becomes "\",
// the root of the current drive). False, path unchanged, when it does not fit into capacity.
bool PathWithDelimiter(char* path, size_t capacity, LeadByteTest isLead);
// Drops one trailing "\", if there is one.
void RemoveDelimiter(char* path, LeadByteTest isLead);

// Length of the parent folder of path, which has no trailing separator ("\" or "/"): up to its
// last separator, but with the separator of a root kept ("C:\x" gives 3, "\x" gives 1). The whole
// length when path has no separator.
size_t ParentLength(const char* path, size_t length, LeadByteTest isLead);

// Whether the byte at text[i] is a lead byte that no trail byte follows: the last byte of the
// text, or one before a byte below 0x40. No double-byte code page of Windows has a trail byte
// below 0x40 (never a zero, ".", blank, "/" or ":"); the system turns such a pair into something
// else than it shows (Wine drops the lone lead byte: ".." + 0x81 becomes "..").
bool IsLoneLeadByte(const char* text, size_t length, size_t i, LeadByteTest isLead);

// Whether Windows refuses the character in any name: the control bytes 0x01 to 0x1F and
// * ? < > | " (the separators and ":" have their own meaning in a path). A test of a single-byte
// character: "|" may be the trail byte of a double-byte one.
bool IsRefusedNameCharacter(char c);

// Whether one component of a path (the bytes between separators) is a name Windows does not
// keep as written: a device name (CON, PRN, AUX, NUL, COM and LPT followed by a digit 0-9 or a
// superscript one, two or three of the system code page, CONIN$, CONOUT$ in
// any case, alone or before an extension, dots or blanks: "nul.txt", "NUL ", "com1.log"), whose
// file is the device, or a name that ends in a dot or a blank, which Windows strips ("ok.txt."
// is "ok.txt").
bool IsReservedComponent(const char* name, size_t length, LeadByteTest isLead);

// The character at text[i] (i < length) in the form Windows compares names in, without case: a
// single-byte character through the system code page's lower case (osfs::LowerCaseByte), a
// double-byte character as it is. Writes its bytes into out and gives their number (1 or 2).
size_t FoldedChar(const char* text, size_t length, size_t i, LeadByteTest isLead, uint8_t out[2]);

// Whether something of that kind stands at path (through the osfs seam).
bool IsFolder(const char* path);
bool IsFile(const char* path);

// Creates path and every missing folder above it: climbs parents (ParentLength, so "\" and "/"
// both separate) up to the first one that is a folder, then creates the ones below it top down.
// path has no trailing separator; it is modified while the parents are made and restored before
// the return. True when path is a folder already or it was made; false as soon as one folder
// cannot be made (nothing below it is tried).
bool ForceFolders(char* path, LeadByteTest isLead);

} // namespace sfx

#endif
