// Loading of system DLLs from the system folder, for the run-time import tables and for the
// DLLs the programs with windows load ahead of need.
#include "sysdlls.h"

#include <windows.h>

namespace {

// One DLL of a run-time import table, laid out by cmake/sysimports.py.
struct SystemDll {
    HMODULE module; // 0 until the first call into it
    const char* name;
};

// The DLL from the system folder. Systems whose loader lacks the search flags (Vista and 7
// without their update) refuse them with ERROR_INVALID_PARAMETER: the DLL is then named by its
// full path, and its own dependencies are searched from its folder, not the program's.
HMODULE LoadFromSystemFolder(const char* name) {
    HMODULE module = LoadLibraryExA(name, 0, LOAD_LIBRARY_SEARCH_SYSTEM32);
    if (module || GetLastError() != ERROR_INVALID_PARAMETER) return module;
    char path[MAX_PATH + 32];
    UINT n = GetSystemDirectoryA(path, MAX_PATH);
    if (n == 0 || n >= MAX_PATH || n + 1 + lstrlenA(name) >= static_cast<int>(sizeof path))
        return 0;
    path[n] = '\\';
    lstrcpyA(path + n + 1, name);
    return LoadLibraryExA(path, 0, LOAD_WITH_ALTERED_SEARCH_PATH);
}

} // namespace

namespace sysdlls {

void PreloadForWindows() {
    // The input method support (imm32) asks for ole32; the visual styles (uxtheme) draw with
    // msimg32.
    LoadFromSystemFolder("ole32.dll");
    LoadFromSystemFolder("msimg32.dll");
}

} // namespace sysdlls

// The first call of an entry point in a run-time import table: loads its DLL once, looks the
// entry up, and stores it where the table's later calls find it. Two threads may get here at
// once for the same DLL or entry: both load it (the system counts the loads) and store the same
// values. A system DLL or entry that cannot be had leaves nothing to call; the program ends with
// the system's code for it (126 or 127).
extern "C" FARPROC WINAPI SysImportResolve(SystemDll* dll, FARPROC* slot, const char* entry) {
    if (!dll->module) {
        sysdlls::RestrictSearch();
        dll->module = LoadFromSystemFolder(dll->name);
        if (!dll->module) ExitProcess(ERROR_MOD_NOT_FOUND);
    }
    FARPROC address = GetProcAddress(dll->module, entry);
    if (!address) ExitProcess(ERROR_PROC_NOT_FOUND);
    *slot = address;
    return address;
}
