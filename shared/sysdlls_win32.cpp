// The narrowed DLL search each program sets as its first act. On its own (the helper needs
// nothing else); the loading of system DLLs is in sysload_win32.cpp.
#include "sysdlls.h"

#include <windows.h>

namespace sysdlls {

void RestrictSearch() {
    typedef BOOL(WINAPI * SetDefaultDllDirectoriesFn)(DWORD);
    SetDefaultDllDirectoriesFn setDefault =
        reinterpret_cast<SetDefaultDllDirectoriesFn>(reinterpret_cast<void*>(
            GetProcAddress(GetModuleHandleA("kernel32.dll"), "SetDefaultDllDirectories")));
    if (setDefault && setDefault(LOAD_LIBRARY_SEARCH_SYSTEM32)) return;
    // Without it, at least the current folder leaves the search.
    SetDllDirectoryA("");
}

} // namespace sysdlls
