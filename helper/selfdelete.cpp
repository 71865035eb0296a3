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

bool IdentityOf(HANDLE h, osfs::FileIdentity* id, DWORD* attributes) {
    BY_HANDLE_FILE_INFORMATION info;
    if (!GetFileInformationByHandle(h, &info)) return false;
    id->volume = info.dwVolumeSerialNumber;
    id->index = (static_cast<uint64_t>(info.nFileIndexHigh) << 32) | info.nFileIndexLow;
    *attributes = info.dwFileAttributes;
    return true;
}

// Deletes the file h has open. A read-only file can only be deleted once that bit is cleared: it
// is cleared just before, and put back when the deletion fails, so that an archive still held
// when the helper gives up keeps its attributes.
Attempt DeleteThrough(HANDLE h, DWORD attributes, SetInformationFn set) {
    IoStatus io;
    BasicInformation basic = {};
    bool cleared = (attributes & FILE_ATTRIBUTE_READONLY) != 0;
    if (cleared) {
        basic.attributes = FILE_ATTRIBUTE_NORMAL;
        set(h, &io, &basic, sizeof basic, kBasicInformation);
    }
    DispositionInformation disposition = {TRUE};
    if (set(h, &io, &disposition, sizeof disposition, kDispositionInformation) >= 0) return Done;
    if (cleared) {
        basic.attributes = attributes;
        set(h, &io, &basic, sizeof basic, kBasicInformation);
    }
    return Busy;
}

// Where the last name of path starts: after its last "\\" or "/", a trail byte of a double-byte
// character never counting as one.
const char* AfterLastDelimiter(const char* path) {
    const char* last = path;
    for (const char* p = path; *p; ++p) {
        if (IsDBCSLeadByte(static_cast<BYTE>(*p)) && p[1] != 0)
            ++p;
        else if (*p == '\\' || *p == '/')
            last = p + 1;
    }
    return last;
}

typedef DWORD(WINAPI* FinalPathFn)(HANDLE, LPSTR, DWORD, DWORD);
const DWORD kPathRoom = MAX_PATH * 2 + 8; // double-byte names and the long-path prefix

// The final path of what h has open (links and other drive names resolved); false when the
// system cannot tell.
bool FinalPath(FinalPathFn final, HANDLE h, char out[kPathRoom]) {
    DWORD n = final(h, out, kPathRoom, 0);
    return n > 0 && n < kPathRoom;
}

bool FolderFinalPath(FinalPathFn final, const char* folder, char out[kPathRoom]) {
    HANDLE h = CreateFileA(folder, FILE_READ_ATTRIBUTES,
                           FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, 0, OPEN_EXISTING,
                           FILE_FLAG_BACKUP_SEMANTICS, 0);
    if (h == INVALID_HANDLE_VALUE) return false;
    bool ok = FinalPath(final, h, out);
    CloseHandle(h);
    return ok;
}

// Whether path names the file that file has open by its own name, rather than through a link
// that is the last part of the path: the final path of the file is that of its folder followed by
// the path's last name (in its long form). When the system cannot tell (no such call before
// Vista, which had no links to files either), the path counts as the file's own name.
// Not inlined: its buffers would join those of its callers in one frame beyond a page, which
// needs a stack probe the helper does not link.
__attribute__((noinline)) bool NamesTheFileItself(const char* path, HANDLE file) {
    FinalPathFn final = reinterpret_cast<FinalPathFn>(reinterpret_cast<void*>(
        GetProcAddress(GetModuleHandleA("kernel32.dll"), "GetFinalPathNameByHandleA")));
    char full[kPathRoom], longName[kPathRoom], folder[kPathRoom], actual[kPathRoom];
    char* name = 0;
    DWORD n = GetFullPathNameA(path, kPathRoom, full, &name);
    if (!final || n == 0 || n >= kPathRoom || !name || !FinalPath(final, file, actual)) return true;
    lstrcpynA(folder, full, static_cast<int>(name - full) + 1);
    n = GetLongPathNameA(full, longName, kPathRoom);
    if (n == 0 || n >= kPathRoom) lstrcpyA(longName, full);
    const char* last = AfterLastDelimiter(longName);
    if (!FolderFinalPath(final, folder, folder)) return true;
    if (*AfterLastDelimiter(folder) != 0) lstrcatA(folder, "\\");
    if (lstrlenA(folder) + lstrlenA(last) >= static_cast<int>(kPathRoom)) return true;
    lstrcatA(folder, last);
    return lstrcmpiA(folder, actual) == 0;
}

// The archive was started through a link: the link goes, and the file it leads to stays. Where
// the link itself cannot be opened (Wine opens what it leads to), nothing is deleted.
Attempt DeleteLink(const char* path, SetInformationFn set) {
    HANDLE h = CreateFileA(path, DELETE | FILE_READ_ATTRIBUTES,
                           FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, 0, OPEN_EXISTING,
                           FILE_FLAG_OPEN_REPARSE_POINT, 0);
    if (h == INVALID_HANDLE_VALUE) return Done;
    osfs::FileIdentity link;
    DWORD attributes = 0;
    Attempt result = Done;
    if (IdentityOf(h, &link, &attributes) && (attributes & FILE_ATTRIBUTE_REPARSE_POINT)) {
        IoStatus io;
        DispositionInformation disposition = {TRUE};
        if (set(h, &io, &disposition, sizeof disposition, kDispositionInformation) < 0)
            result = Busy;
    }
    CloseHandle(h);
    return result;
}

Attempt TryDelete(const char* path, const osfs::FileIdentity& archive, SetInformationFn set) {
    HANDLE h = CreateFileA(path, DELETE | FILE_READ_ATTRIBUTES | FILE_WRITE_ATTRIBUTES,
                           FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, 0, OPEN_EXISTING,
                           FILE_ATTRIBUTE_NORMAL, 0);
    if (h == INVALID_HANDLE_VALUE) {
        DWORD code = GetLastError();
        return code == ERROR_FILE_NOT_FOUND || code == ERROR_PATH_NOT_FOUND ? Done : Busy;
    }
    osfs::FileIdentity found;
    DWORD attributes = 0;
    Attempt result = Done;
    if (!IdentityOf(h, &found, &attributes))
        result = Busy;
    else if (found == archive)
        result =
            NamesTheFileItself(path, h) ? DeleteThrough(h, attributes, set) : DeleteLink(path, set);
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
