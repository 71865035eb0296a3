// The control of the planted-DLL tests: a program that loads DLLs the careless way, to show that
// a planted DLL beside a program is found and leaves its mark. It imports version.dll in its
// image (resolved at start-up, before its first line runs) and loads each DLL named on its
// command line (names without blanks) with a plain LoadLibraryA, which searches the program's
// own folder first. It imports nothing else and has no C run-time, so that it starts among
// planted DLLs. Exit status: 0, or the number of names that could not be loaded.
#include <windows.h>

namespace {

// The command line after the program's own name.
const char* Arguments() {
    const char* p = GetCommandLineA();
    bool quoted = false;
    while (*p && (quoted || (*p != ' ' && *p != '\t'))) {
        if (*p == '"') quoted = !quoted;
        ++p;
    }
    return p;
}

} // namespace

extern "C" void WinMainCRTStartup() {
    char self[MAX_PATH];
    DWORD unused = 0;
    GetModuleFileNameA(0, self, sizeof self);
    GetFileVersionInfoSizeA(self, &unused);

    int failed = 0;
    const char* p = Arguments();
    for (;;) {
        while (*p == ' ' || *p == '\t')
            ++p;
        if (!*p) break;
        char name[MAX_PATH];
        int n = 0;
        while (*p && *p != ' ' && *p != '\t' && n < MAX_PATH - 1)
            name[n++] = *p++;
        name[n] = 0;
        if (!LoadLibraryA(name)) ++failed;
    }
    ExitProcess(failed);
}
