// The self-delete helper: deletes one file (an archive that has just ended) as soon as the
// archive's process lets go of it. No window, no messages, exit status always 0.
//
// Built without the C run-time: it needs nothing but a handful of kernel32 calls, and it travels
// inside every self-deleting archive.
#include <windows.h>

#include "sysdlls.h"

namespace {

const int kAttempts = 1000;
const DWORD kPauseMs = 20;

// Skips blanks and control characters, and a pair of double quotes with nothing between them.
const char* SkipSeparators(const char* p) {
    for (;;) {
        while (*p != 0 && static_cast<unsigned char>(*p) <= ' ') ++p;
        if (p[0] == '"' && p[1] == '"') {
            p += 2;
            continue;
        }
        return p;
    }
}

// Copies one argument starting at p into out (a double-quoted stretch may hold blanks; the quotes
// are dropped) and returns where the next one begins. Truncates at capacity - 1 bytes.
const char* TakeArgument(const char* p, char* out, int capacity) {
    int n = 0;
    while (static_cast<unsigned char>(*p) > ' ') {
        if (*p == '"') {
            ++p;
            while (*p != 0 && *p != '"') {
                if (n < capacity - 1) out[n++] = *p;
                ++p;
            }
            if (*p != 0) ++p;
        } else {
            if (n < capacity - 1) out[n++] = *p;
            ++p;
        }
    }
    out[n] = 0;
    return p;
}

// A file counts as present when the listing finds it, it is no folder, and its last-write time
// has a DOS form in local time.
bool IsExistingFile(const char* path) {
    WIN32_FIND_DATAA data;
    HANDLE find = FindFirstFileA(path, &data);
    if (find == INVALID_HANDLE_VALUE) return false;
    FindClose(find);
    if (data.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) return false;
    FILETIME local;
    WORD dosDate, dosTime;
    return FileTimeToLocalFileTime(&data.ftLastWriteTime, &local) &&
           FileTimeToDosDateTime(&local, &dosDate, &dosTime);
}

void WaitAndDelete() {
    char path[MAX_PATH * 4];
    char ignored[MAX_PATH * 4];
    const char* p = SkipSeparators(GetCommandLineA());
    p = TakeArgument(p, ignored, sizeof ignored); // the program's own name
    p = SkipSeparators(p);
    TakeArgument(p, path, sizeof path);
    if (path[0] == 0 || !IsExistingFile(path)) return;
    for (int attempt = 0; attempt < kAttempts; ++attempt) {
        SetFileAttributesA(path, 0);
        if (DeleteFileA(path)) return;
        Sleep(kPauseMs);
    }
}

} // namespace

extern "C" void WinMainCRTStartup() {
    sysdlls::RestrictSearch();
    WaitAndDelete();
    ExitProcess(0);
}
