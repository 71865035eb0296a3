// Small text, path and version helpers of the maker. None of them raises an error:
// a failure gives the empty text or false.
#ifndef TVUTILS_H
#define TVUTILS_H

#include <stdint.h>

#include <string>

namespace tv {

// The text without leading and trailing spaces and control characters (bytes up to 0x20).
std::string Trim(const std::string& text);

// The folder path with one trailing "\", or the empty text for an empty path. A 0x5C byte that is
// the second byte of a double-byte character does not count as the separator.
std::string PathWithDelimiter(const std::string& path);
// The same with the lead-byte rule of a given code page (the one above uses the system's).
std::string PathWithDelimiterWith(const std::string& path, bool (*isLeadByte)(uint8_t));
// Position of the last "\" that is a separator (not the trail byte of a double-byte character),
// or std::string::npos when there is none.
size_t LastSeparator(const std::string& path);
// Creates the folder and every missing folder above it; false, with the failed call's LastError,
// when one cannot be made. The empty text (the root of the current drive) needs nothing.
bool ForceFolders(std::string folder);

// Equality and prefix test of ANSI texts without regard to the case of their letters. Bytes of
// double-byte characters are compared as they are: a trail byte in the letter range is not a
// letter.
bool SameText(const std::string& a, const std::string& b);
bool StartsWithText(const std::string& text, const std::string& prefix);

// The version text up to its second point ("5.2.38.122" gives "5.2").
std::string ShortVersion(const std::string& version);

// Clears the file's attributes and deletes it; false, with the LastError of the deletion, when the
// file stays.
bool ForceDeleteFile(const std::string& path);

// Whether something of that kind stands at path.
bool IsFolder(const std::string& path);
bool IsFile(const std::string& path);

} // namespace tv

#endif
