// Helpers of the PE tests: files, fixtures, the independent lister and the image checks.
#ifndef PETESTUTIL_H
#define PETESTUTIL_H

#include <stdint.h>

#include <string>
#include <vector>

#include "peresource.h"

namespace petest {

// The resource types of the icon and version transplant.
const tv::ResName GroupIcon = tv::ResId(tv::ResTypeGroupIcon);
const tv::ResName Icon = tv::ResId(tv::ResTypeIcon);
const tv::ResName Version = tv::ResId(tv::ResTypeVersion);

std::vector<uint8_t> ReadFile(const std::string& path);
void WriteFile(const std::string& path, const std::vector<uint8_t>& data);
bool Exists(const std::string& path);

// A program built for the tests (empty when the mingw tools were missing).
std::string Fixture(const char* name);
// One of Wine's own Windows programs (empty when it is not installed).
std::string WineProgram(const char* name);

// A fresh folder under the system's temporary folder, removed with everything in it at the end.
struct TempFolder {
    TempFolder();
    ~TempFolder();
    std::string path;
    std::string File(const char* name) const { return path + "/" + name; }
};

// One line per resource as tests/tools/reslist.py --tsv prints it: type, name, language, size,
// crc32. Sorted, so that two listings compare as sets.
std::vector<std::string> Lines(const tv::ResourceList& list);
// The listing of the independent reader, in directory order; false when it refused the file.
bool ListWithPython(const std::string& path, std::vector<std::string>* lines);

// Resources of a file through the rewriter's reader (fails the test when it cannot be read).
tv::ResourceList ResourcesOf(const std::vector<uint8_t>& image);
tv::ResourceList ResourcesOfFile(const std::string& path);
std::vector<tv::Resource> OfType(const tv::ResourceList& list, uint16_t type);

// Checks the image as a loader and the stub would: consistent section table, alignments,
// SizeOfImage, the resource directory, the checksum, and the file ending at its last section.
// Returns an empty text when all is well, else what is wrong.
std::string ImageProblem(const std::vector<uint8_t>& image);

// The most recently built program of that path below any build folder ("stub/sfxhead.exe"), when
// there is one.
std::string NewestBuilt(const char* relative);
// The shell command that runs program under Wine, with its arguments (already quoted), in the
// session's locale unless lang names one.
std::string WineCommand(const std::string& program, const std::string& args = "",
                        const std::string& lang = "");
// A POSIX path as Wine's drive Z: names it.
std::string WindowsPath(const std::string& posix);

// Runs a command through the shell; the exit status or -1.
int Run(const std::string& command);

} // namespace petest

#endif
