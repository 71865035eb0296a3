// POSIX side of the seam: how names cross it. The logic works in an ANSI code page, as it does on
// Windows; a POSIX file system holds UTF-8 names. Once a code page is chosen, every path handed to
// the seam is converted from it to UTF-8 and every listed name back. Without one (the start-up
// state) the bytes pass through unchanged.
#ifndef OSFS_NAMES_H
#define OSFS_NAMES_H

#include <stdint.h>

#include <string>
#include <vector>

namespace osfs {

// Chooses the code page of the names (936, 1252, ...); false when the system cannot convert it.
bool SelectNameCodePage(uint32_t codePage);
// The chosen code page, 0 when none is.
uint32_t NameCodePage();

// Conversions between the chosen code page and UTF-8. False when the text has no exact form in
// the other set (a round trip must give the same text back); with no code page chosen both copy.
bool AnsiToNative(const std::string& ansi, std::string* native);
bool NativeToAnsi(const std::string& native, std::string* ansi);

// Native roots: paths the code page cannot hold that the seam still reaches. A seam path that
// starts with a root's stand-in (a drive letter, "M:", then "\" or nothing) means the root's
// native path as the system gave it, and only the rest is code page text. The native tolvane
// roots the paths it is given (a workspace folder holding "ß", an archive named "😀.exe"), so
// that only the names inside a source must fit the code page. Roots are added before any work
// starts and stay for the process.
//
// Adds a root for an absolute native path; gives its stand-in ("" when every letter is taken).
std::string AddNativeRoot(const std::string& native);
// Every root: stand-in and native path.
struct NativeRoot {
    std::string standIn, native;
};
const std::vector<NativeRoot>& NativeRoots();
// Whole paths across the seam, roots included: "\" in the seam, "/" natively. False when the
// text has no form on the other side.
bool SeamToNativePath(const std::string& seam, std::string* native);
bool NativeToSeamPath(const std::string& native, std::string* seam);

// The order in which Windows lists a folder: names compared as UTF-16 text, each unit in upper
// case (as NTFS and Wine compare them), ties broken by the exact units. Takes UTF-8 names.
int CompareNamesLikeWindows(const std::string& a, const std::string& b);
// True when the names are one name to Windows: equal but for case (UTF-8 names).
bool SameNameIgnoringCase(const std::string& a, const std::string& b);

} // namespace osfs

#endif
