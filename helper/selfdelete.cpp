// The self-delete helper: deletes one file (an archive that has just ended) as soon as the
// archive's process lets go of it. No window, no messages, exit status always 0.
//
// Built without the C run-time: it needs nothing but a handful of kernel32 calls and one of
// ntdll, and it travels inside every self-deleting archive.
#include <windows.h>

#include "fileidentity.h"
#include "sysdlls.h"

namespace {

const int kAttempts = 1000;
const DWORD kPauseMs = 20;

// Skips blanks and control characters, and a pair of double quotes with nothing between them.
const char* SkipSeparators(const char* p) {
    for (;;) {
        while (*p != 0 && static_cast<unsigned char>(*p) <= ' ')
            ++p;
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

// The archive the stub started this helper for, from the environment; false when there is none.
bool ArchiveIdentity(osfs::FileIdentity* id) {
    char text[sfx::FileIdentityTextLength + 2];
    DWORD n = GetEnvironmentVariableA(sfx::SelfDeleteIdentityVariable, text, sizeof text);
    return n == sfx::FileIdentityTextLength && sfx::ParseFileIdentity(text, id);
}

// The file is checked and deleted through one handle, so that a file put under the archive's
// name in the meantime is never the one deleted. Windows XP has no kernel32 call that deletes
// through a handle; ntdll's, which every process has loaded, serves every version.
struct IoStatus {
    LONG status;
    ULONG_PTR information;
};
struct BasicInformation {
    LARGE_INTEGER creation, lastAccess, lastWrite, change; // 0: left as they are
    ULONG attributes;
};
static_assert(sizeof(BasicInformation) == 40, "the size the system expects");
struct DispositionInformation {
    BOOLEAN deleteFile;
};
const int kBasicInformation = 4;
const int kDispositionInformation = 13;
typedef LONG(WINAPI* SetInformationFn)(HANDLE, IoStatus*, void*, ULONG, int);

// Done: the archive is deleted, or its path names another file or nothing any more, which stays
// as it is. Busy: the archive is still held; try again.
enum Attempt { Done, Busy };

Attempt TryDelete(const char* path, const osfs::FileIdentity& archive, SetInformationFn set) {
    HANDLE h = CreateFileA(path, DELETE | FILE_READ_ATTRIBUTES | FILE_WRITE_ATTRIBUTES,
                           FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, 0, OPEN_EXISTING,
                           FILE_ATTRIBUTE_NORMAL, 0);
    if (h == INVALID_HANDLE_VALUE) {
        DWORD code = GetLastError();
        return code == ERROR_FILE_NOT_FOUND || code == ERROR_PATH_NOT_FOUND ? Done : Busy;
    }
    BY_HANDLE_FILE_INFORMATION info;
    Attempt result = Busy;
    if (GetFileInformationByHandle(h, &info)) {
        osfs::FileIdentity found = {info.dwVolumeSerialNumber,
                                    (static_cast<uint64_t>(info.nFileIndexHigh) << 32) |
                                        info.nFileIndexLow};
        result = Done;
        if (found == archive) {
            IoStatus io;
            // A read-only archive can be deleted once its attributes are cleared.
            BasicInformation basic = {};
            basic.attributes = FILE_ATTRIBUTE_NORMAL;
            set(h, &io, &basic, sizeof basic, kBasicInformation);
            DispositionInformation disposition = {TRUE};
            result = set(h, &io, &disposition, sizeof disposition, kDispositionInformation) >= 0
                         ? Done
                         : Busy;
        }
    }
    CloseHandle(h);
    return result;
}

void WaitAndDelete() {
    char path[MAX_PATH * 4];
    char ignored[MAX_PATH * 4];
    const char* p = SkipSeparators(GetCommandLineA());
    p = TakeArgument(p, ignored, sizeof ignored); // the program's own name
    p = SkipSeparators(p);
    TakeArgument(p, path, sizeof path);
    osfs::FileIdentity archive;
    if (path[0] == 0 || !ArchiveIdentity(&archive) || !IsExistingFile(path)) return;
    SetInformationFn set = reinterpret_cast<SetInformationFn>(reinterpret_cast<void*>(
        GetProcAddress(GetModuleHandleA("ntdll.dll"), "NtSetInformationFile")));
    if (!set) return;
    for (int attempt = 0; attempt < kAttempts; ++attempt) {
        if (TryDelete(path, archive, set) != Busy) return;
        Sleep(kPauseMs);
    }
}

} // namespace

extern "C" void WinMainCRTStartup() {
    sysdlls::RestrictSearch();
    WaitAndDelete();
    ExitProcess(0);
}
