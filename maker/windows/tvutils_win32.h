// The maker's helpers that ask Windows: version information, the shell and the maker's own
// resources. Like the portable tvutils they never raise an error: a failure gives "" or false.
#ifndef TVUTILS_WIN32_H
#define TVUTILS_WIN32_H

#include <string>

#include "tvrequest.h"

namespace tv {

// The file version of an executable as four numbers joined by points, or "" when the file has no
// readable version information.
std::string GetFileVersionText(const std::string& path);
// Hands a file, web address or "mailto:" address to the shell; true when the shell accepted it.
// A text that is empty after trimming is not handed on.
bool OpenDocument(const std::string& document);
// The full path of the maker's own program file, or "" when it cannot be read.
std::string OwnProgramPath();
// Points block at the data of the maker's own resource (type name, resource name); false, with
// block empty, when it is missing, empty or cannot be loaded.
bool LoadResourceToMemory(const char* type, const char* name, ImageBlock* block);

} // namespace tv

#endif
