// The check of a Linux source tree before it is packed: everything that tolvane.exe would meet on
// Windows only as a broken archive, or never, is refused here with a clear text naming the file.
#ifndef NATIVE_TREE_CHECK_H
#define NATIVE_TREE_CHECK_H

#include <string>
#include <vector>

#include "selection.h"

namespace nt {

// Walks the folder (a UTF-8 path) as the build will, links followed, and gives one text per
// problem: a name that is not a Windows name or has no form in the chosen code page, two names of
// one folder that differ only in case, a link that leads nowhere, a link that leads back into a
// folder it lies in (a loop), a pipe, socket or device, a folder that cannot be listed, and a path
// too long for any extraction folder. Empty when the tree can be packed. Into warnings (when
// given): each path that fits only below an extraction folder shorter than the usual ones, and
// each --exclude pattern that matches nothing. With a selection, only what it keeps is looked at.
std::vector<std::string> CheckSourceTree(const std::string& root,
                                         std::vector<std::string>* warnings = nullptr,
                                         const Selection* selection = nullptr);

// Why a single name cannot stand in a Windows folder ("" when it can): characters Windows does
// not allow in a name, control characters, a trailing point or space.
std::string WindowsNameProblem(const std::string& name);

} // namespace nt

#endif
