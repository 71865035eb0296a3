// Gives an archive the main icon and the version information of the program it runs.
//
// Both operations edit the resources of a stub image, in a file or in memory, before the payload
// is appended. Each is all or nothing: the new image is computed in memory and written
// only when every step has succeeded, so a failed operation leaves the target byte for byte as it
// was. The build job ignores both results.
#ifndef TVRESOURCES_H
#define TVRESOURCES_H

#include <stdint.h>

#include <functional>
#include <string>
#include <vector>

#include "peresource.h"

namespace tv {

// The languages the resource lookup of the machine the maker runs on prefers (through the OS
// seam): an icon looked up by id alone gets the language the system itself would give it.
LookupLanguages SystemLookupLanguages();

// Replaces the target's first icon group (and the icons it uses, in each of its languages) with
// the source's first icon group and its icons, keeping the target group's name. False when the
// source has no icon group or either file cannot be read or rewritten; `why` gets the reason.
bool TransplantIcon(const std::string& sourceExe, const std::string& target,
                    std::string* why = nullptr);

// Replaces every version resource of the target with every version resource of the source, under
// the same names and languages. False when the source has no version information or either file
// cannot be read or rewritten.
bool TransplantVersion(const std::string& sourceExe, const std::string& target,
                       std::string* why = nullptr);

// Called every few hundred resources while a long transplant copies; false abandons the
// operation (the target keeps what it had). An empty one is never called.
typedef std::function<bool()> TransplantTurn;

// The same two operations on an image held in memory (the build's stub image before it is
// written): *image is replaced only when the operation succeeds.
bool TransplantIconInImage(const std::string& sourceExe, std::vector<uint8_t>* image,
                           std::string* why = nullptr, const TransplantTurn& turn = nullptr);
bool TransplantVersionInImage(const std::string& sourceExe, std::vector<uint8_t>* image,
                              std::string* why = nullptr, const TransplantTurn& turn = nullptr);

// What a build does to its stub image: the program's icon, then its version. The results are not
// looked at: a failed half leaves the stub's own icon, or no version. Never throws; the source
// is read piece by piece (headers, the directories on the way, the resources taken), so a
// program of any size is fine.
void TransplantResourcesInImage(const std::string& sourceExe, std::vector<uint8_t>* image,
                                const TransplantTurn& turn = nullptr);

} // namespace tv

#endif
