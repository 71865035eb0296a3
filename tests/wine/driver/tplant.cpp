// The DLL the planted-DLL tests leave beside a program under the names of system DLLs. Whoever
// loads it makes it write "<its own path>.loaded", holding the loading program's path; the tests
// look for those files. It imports nothing but kernel32, so that it loads under any name.
//
// It also exports GetFileVersionInfoSizeA, the one entry point of version.dll that tcontrol.exe
// imports, so that the control program starts with it in place of the system's.
#include <windows.h>

extern "C" BOOL WINAPI DllMain(HINSTANCE self, DWORD reason, LPVOID) {
    if (reason != DLL_PROCESS_ATTACH) return TRUE;
    char mark[MAX_PATH + 16];
    DWORD n = GetModuleFileNameA(self, mark, MAX_PATH);
    if (n == 0 || n >= MAX_PATH) return TRUE;
    lstrcatA(mark, ".loaded");
    char loader[MAX_PATH];
    DWORD length = GetModuleFileNameA(0, loader, sizeof loader);
    HANDLE f = CreateFileA(mark, GENERIC_WRITE, FILE_SHARE_READ, 0, CREATE_ALWAYS,
                           FILE_ATTRIBUTE_NORMAL, 0);
    if (f == INVALID_HANDLE_VALUE) return TRUE;
    DWORD written = 0;
    WriteFile(f, loader, length, &written, 0);
    CloseHandle(f);
    return TRUE;
}

extern "C" __declspec(dllexport) DWORD WINAPI GetFileVersionInfoSizeA(LPCSTR, LPDWORD handle) {
    if (handle) *handle = 0;
    SetLastError(ERROR_RESOURCE_TYPE_NOT_FOUND);
    return 0;
}
