// Win32 side of the seam: thin wrappers over the ANSI file-system calls.
#include "osfs.h"

#include <windows.h>

namespace osfs {

namespace {
Handle FromWin(HANDLE h) {
    return h == INVALID_HANDLE_VALUE ? 0 : static_cast<Handle>(h);
}
HANDLE Win(Handle h) {
    return static_cast<HANDLE>(h);
}

bool g_clampTimes = false; // set once before a build (ClampListedTimes)
uint64_t g_latestTime = 0; // as a FILETIME count

// A listed time: as Windows gives it, or clamped and in UTC for a reproducible build.
bool ListedTime(const FILETIME& written, SYSTEMTIME* st) {
    if (!g_clampTimes) {
        FILETIME local;
        return FileTimeToLocalFileTime(&written, &local) && FileTimeToSystemTime(&local, st);
    }
    uint64_t t = (static_cast<uint64_t>(written.dwHighDateTime) << 32) | written.dwLowDateTime;
    if (t > g_latestTime) t = g_latestTime;
    FILETIME clamped = {static_cast<DWORD>(t), static_cast<DWORD>(t >> 32)};
    return FileTimeToSystemTime(&clamped, st);
}
} // namespace

Handle OpenRead(const char* path) {
    HANDLE h = CreateFileA(path, GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, 0, OPEN_EXISTING,
                           FILE_ATTRIBUTE_NORMAL, 0);
    // Wine opens a POSIX pipe (a pipe to the system) or device (a character device) here without
    // waiting, and a read of it would wait for a writer or never end: only a disk file is read.
    if (h != INVALID_HANDLE_VALUE && GetFileType(h) != FILE_TYPE_DISK) {
        CloseHandle(h);
        ::SetLastError(ErrorOpenFailed);
        return 0;
    }
    return FromWin(h);
}
Handle CreateAlways(const char* path) {
    // Written by this handle alone: a second program writing the same file fails to open it
    // (ERROR_SHARING_VIOLATION) instead of mixing its bytes into this one's.
    HANDLE h = CreateFileA(path, GENERIC_WRITE, FILE_SHARE_READ, 0, CREATE_ALWAYS,
                           FILE_ATTRIBUTE_NORMAL, 0);
    // Only what was there before can be other than a file (Wine opens a POSIX pipe or device
    // here, and every byte written to it would be lost); a new file costs no further call.
    if (h != INVALID_HANDLE_VALUE && GetLastError() == ERROR_ALREADY_EXISTS) {
        if (GetFileType(h) != FILE_TYPE_DISK) {
            CloseHandle(h);
            ::SetLastError(ErrorOpenFailed);
            return 0;
        }
        ::SetLastError(ERROR_ALREADY_EXISTS);
    }
    return FromWin(h);
}
Handle OpenWrite(const char* path) {
    return FromWin(CreateFileA(path, GENERIC_WRITE, FILE_SHARE_READ, 0, OPEN_EXISTING,
                               FILE_ATTRIBUTE_NORMAL, 0));
}
void Close(Handle h) {
    if (h) CloseHandle(Win(h));
}

Handle CreateNew(const char* path) {
    return FromWin(
        CreateFileA(path, GENERIC_WRITE, FILE_SHARE_READ, 0, CREATE_NEW, FILE_ATTRIBUTE_NORMAL, 0));
}

bool FolderKey(const char*, uint64_t*) {
    SetLastError(ERROR_NOT_SUPPORTED);
    return false;
}

namespace {
// The spare of path's folder: the folder, then U+2BC1, a character of no ANSI code page, so that
// no name an ANSI program writes reaches it. It is never longer than path.
bool SpareName(const char* path, wchar_t* out) {
    int n = MultiByteToWideChar(CP_ACP, 0, path, -1, out, MAX_PATH);
    if (n <= 1) return false;
    for (n -= 1; n > 0 && out[n - 1] != L'\\' && out[n - 1] != L'/';)
        --n;
    out[n] = 0x2BC1;
    out[n + 1] = 0;
    return true;
}
} // namespace

uint32_t CheckReplaceable(const char* path) {
    // Wine gives no attributes for a POSIX pipe: the open below tells what it is.
    DWORD attributes = GetFileAttributesA(path);
    if (attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY))
        return ErrorAccessDenied;
    // Opened as the extraction would write it: a file another program writes refuses with a
    // sharing violation; Wine opens a POSIX pipe or device here, which is no file to replace.
    HANDLE h = CreateFileA(path, GENERIC_WRITE, FILE_SHARE_READ, 0, OPEN_EXISTING,
                           FILE_ATTRIBUTE_NORMAL, 0);
    if (h == INVALID_HANDLE_VALUE) {
        DWORD code = GetLastError();
        bool readOnly =
            attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_READONLY);
        return code == ERROR_ACCESS_DENIED && readOnly ? 0 : code;
    }
    uint32_t code = GetFileType(h) == FILE_TYPE_DISK ? 0 : ErrorOpenFailed;
    CloseHandle(h);
    return code;
}

Handle CreateSpare(const char* path) {
    wchar_t spare[MAX_PATH];
    if (!SpareName(path, spare)) return 0;
    for (int attempt = 0;; ++attempt) {
        HANDLE h = CreateFileW(spare, GENERIC_WRITE, FILE_SHARE_READ, 0, CREATE_NEW,
                               FILE_ATTRIBUTE_NORMAL, 0);
        if (h != INVALID_HANDLE_VALUE || attempt == 1 || GetLastError() != ERROR_FILE_EXISTS)
            return FromWin(h);
        // Left by a run that ended before its rename: only extractors make such a name.
        SetFileAttributesW(spare, FILE_ATTRIBUTE_NORMAL);
        if (!DeleteFileW(spare)) return 0;
    }
}

bool PutSpareInPlace(const char* path) {
    wchar_t spare[MAX_PATH], target[MAX_PATH];
    if (!SpareName(path, spare) || MultiByteToWideChar(CP_ACP, 0, path, -1, target, MAX_PATH) <= 0)
        return false;
    if (MoveFileExW(spare, target, MOVEFILE_REPLACE_EXISTING)) return true;
    // A read-only, hidden or system file is replaced only once its attributes are cleared; they
    // come back when the rename still fails.
    const DWORD guarded = FILE_ATTRIBUTE_READONLY | FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_SYSTEM;
    DWORD code = GetLastError();
    DWORD attributes = GetFileAttributesA(path);
    if (code == ERROR_ACCESS_DENIED && attributes != INVALID_FILE_ATTRIBUTES &&
        (attributes & guarded) && SetFileAttributesA(path, FILE_ATTRIBUTE_NORMAL)) {
        if (MoveFileExW(spare, target, MOVEFILE_REPLACE_EXISTING)) return true;
        code = GetLastError();
        SetFileAttributesA(path, attributes);
    }
    ::SetLastError(code);
    return false;
}

void RemoveSpare(const char* path) {
    wchar_t spare[MAX_PATH];
    if (SpareName(path, spare)) DeleteFileW(spare);
}

namespace {
// Exactly count bytes, from the file position or (at) from the offset it gives. A synchronous
// handle reads at the offset given and the system keeps the calls on one handle apart.
bool ReadExactly(Handle h, void* buffer, uint32_t count, OVERLAPPED* at) {
    DWORD got = 0;
    if (!ReadFile(Win(h), buffer, count, &got, at)) {
        if (GetLastError() == 0) ::SetLastError(ErrorHandleEof);
        return false;
    }
    if (got != count) {
        // A short read at the end of a cut-off file carries no system error of its own.
        ::SetLastError(ErrorHandleEof);
        return false;
    }
    return true;
}
} // namespace

bool Read(Handle h, void* buffer, uint32_t count) {
    return ReadExactly(h, buffer, count, 0);
}

#ifdef TV_TEST_READ_PAUSE
namespace {
// Only in the maker the Wine tests build for themselves: with TOLVANE_TEST_PAUSE naming a path,
// the first read past a file's first block makes "<path>.paused", and every such read waits
// until "<path>.resume" exists. What each read sees is then fixed by the test's change between.
void PauseForTheTest() {
    char base[MAX_PATH], name[MAX_PATH + 8];
    DWORD n = GetEnvironmentVariableA("TOLVANE_TEST_PAUSE", base, MAX_PATH);
    if (n == 0 || n >= MAX_PATH) return;
    wsprintfA(name, "%s.paused", base);
    HANDLE marker = CreateFileA(name, GENERIC_WRITE, 0, 0, CREATE_NEW, FILE_ATTRIBUTE_NORMAL, 0);
    if (marker != INVALID_HANDLE_VALUE) CloseHandle(marker); // made once, by the first read
    wsprintfA(name, "%s.resume", base);
    while (GetFileAttributesA(name) == INVALID_FILE_ATTRIBUTES)
        Sleep(5);
}
} // namespace
#endif

bool ReadAt(Handle h, int64_t position, void* buffer, uint32_t count) {
#ifdef TV_TEST_READ_PAUSE
    if (position > 0) PauseForTheTest();
#endif
    OVERLAPPED at = {};
    at.Offset = static_cast<DWORD>(position & 0xFFFFFFFF);
    at.OffsetHigh = static_cast<DWORD>(position >> 32);
    return ReadExactly(h, buffer, count, &at);
}

bool Write(Handle h, const void* data, uint32_t count) {
    DWORD put = 0;
    if (!WriteFile(Win(h), data, count, &put, 0)) return false;
    if (put != count) {
        ::SetLastError(ErrorDiskFull);
        return false;
    }
    return true;
}

bool Seek(Handle h, int64_t position) {
    LONG high = static_cast<LONG>(position >> 32);
    ::SetLastError(0);
    DWORD low = SetFilePointer(Win(h), static_cast<LONG>(position & 0xFFFFFFFF), &high, FILE_BEGIN);
    return !(low == INVALID_SET_FILE_POINTER && GetLastError() != 0);
}
bool SeekEnd(Handle h) {
    LONG high = 0;
    ::SetLastError(0);
    DWORD low = SetFilePointer(Win(h), 0, &high, FILE_END);
    return !(low == INVALID_SET_FILE_POINTER && GetLastError() != 0);
}
int64_t Tell(Handle h) {
    LONG high = 0;
    ::SetLastError(0);
    DWORD low = SetFilePointer(Win(h), 0, &high, FILE_CURRENT);
    if (low == INVALID_SET_FILE_POINTER && GetLastError() != 0) return -1;
    return (static_cast<int64_t>(high) << 32) | low;
}
int64_t Size(Handle h) {
    DWORD high = 0;
    ::SetLastError(0);
    DWORD low = GetFileSize(Win(h), &high);
    if (low == INVALID_FILE_SIZE && GetLastError() != 0) return -1;
    return (static_cast<int64_t>(high) << 32) | low;
}

// The size and the write time alone: under Wine both come from the file itself, while the whole
// file information (GetFileInformationByHandle) also asks for the volume's serial, which costs
// more than the rest of a small file's read.
bool StampOf(Handle h, FileStamp* stamp) {
    LARGE_INTEGER size;
    FILETIME written;
    if (!GetFileSizeEx(Win(h), &size) || !GetFileTime(Win(h), 0, 0, &written)) return false;
    stamp->size = size.QuadPart;
    stamp->lastWrite =
        (static_cast<uint64_t>(written.dwHighDateTime) << 32) | written.dwLowDateTime;
    stamp->change = 0;
    stamp->links = 0;
    return true;
}

Handle OpenRead(const char* path, FileStamp* stamp) {
    Handle h = OpenRead(path);
    if (h && !StampOf(h, stamp)) {
        DWORD error = GetLastError();
        CloseHandle(Win(h));
        ::SetLastError(error);
        return 0;
    }
    return h;
}

bool SetLastWriteTime(Handle h, const sfx::LocalTime& t) {
    SYSTEMTIME st = {};
    st.wYear = static_cast<WORD>(t.year);
    st.wMonth = static_cast<WORD>(t.month);
    st.wDay = static_cast<WORD>(t.day);
    st.wHour = static_cast<WORD>(t.hour);
    st.wMinute = static_cast<WORD>(t.minute);
    st.wSecond = static_cast<WORD>(t.second);
    FILETIME local, utc;
    if (!SystemTimeToFileTime(&st, &local)) return false;
    if (!LocalFileTimeToFileTime(&local, &utc)) return false;
    return SetFileTime(Win(h), 0, 0, &utc) != 0;
}

uint32_t GetAttributes(const char* path) {
    return GetFileAttributesA(path);
}
bool SetAttributes(const char* path, uint32_t attributes) {
    return SetFileAttributesA(path, attributes) != 0;
}
bool SetOpenFileAttributes(Handle, const char* path, uint32_t attributes) {
    return SetFileAttributesA(path, attributes) != 0; // as ever: Windows decides what links do
}
bool CreateFolder(const char* path) {
    return CreateDirectoryA(path, 0) != 0;
}
bool RemoveFolder(const char* path) {
    return RemoveDirectoryA(path) != 0;
}
bool RemoveFile(const char* path) {
    return DeleteFileA(path) != 0;
}

// Through a handle opened on the link itself, checked to be one before it is marked for deletion.
bool RemoveLink(const char* path) {
    HANDLE h = CreateFileA(path, DELETE | FILE_READ_ATTRIBUTES,
                           FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, 0, OPEN_EXISTING,
                           FILE_FLAG_OPEN_REPARSE_POINT | FILE_FLAG_BACKUP_SEMANTICS, 0);
    if (h == INVALID_HANDLE_VALUE) return false;
    BY_HANDLE_FILE_INFORMATION info;
    bool link = GetFileInformationByHandle(h, &info) &&
                (info.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0;
    FILE_DISPOSITION_INFO disposition = {TRUE};
    bool removed = link && SetFileInformationByHandle(h, FileDispositionInfo, &disposition,
                                                      sizeof disposition);
    DWORD code = link ? GetLastError() : ErrorNotAReparsePoint;
    CloseHandle(h);
    if (!removed) ::SetLastError(code);
    return removed;
}

bool FullPath(const char* path, char* out, size_t capacity) {
    char* filePart = 0;
    DWORD n = GetFullPathNameA(path, static_cast<DWORD>(capacity), out, &filePart);
    if (n == 0) return false;
    if (n >= capacity) {
        ::SetLastError(ErrorFilenameTooLong);
        return false;
    }
    return true;
}

int64_t FreeSpace(const char* folder) {
    ULARGE_INTEGER available;
    if (!GetDiskFreeSpaceExA(folder, &available, 0, 0)) return -1;
    return static_cast<int64_t>(available.QuadPart);
}

bool ListFolder(const char* folder, ListCallback callback, void* context) {
    char pattern[MAX_PATH * 4];
    size_t n = lstrlenA(folder);
    if (n + 4 >= sizeof pattern) {
        ::SetLastError(ErrorFilenameTooLong);
        return false;
    }
    lstrcpyA(pattern, folder);
    lstrcpyA(pattern + n, "*.*");
    WIN32_FIND_DATAA fd;
    HANDLE find = FindFirstFileA(pattern, &fd);
    if (find == INVALID_HANDLE_VALUE) {
        // Nothing matches only in a folder without "." and "..": the empty root of a drive.
        return GetLastError() == ERROR_FILE_NOT_FOUND;
    }
    do {
        DirEntry e;
        e.name = fd.cFileName;
        e.attributes = fd.dwFileAttributes;
        e.size = (static_cast<uint64_t>(fd.nFileSizeHigh) << 32) | fd.nFileSizeLow;
        SYSTEMTIME st;
        e.lastWrite.year = 1980;
        e.lastWrite.month = e.lastWrite.day = 1;
        e.lastWrite.hour = e.lastWrite.minute = e.lastWrite.second = 0;
        if (ListedTime(fd.ftLastWriteTime, &st)) {
            e.lastWrite.year = st.wYear;
            e.lastWrite.month = st.wMonth;
            e.lastWrite.day = st.wDay;
            e.lastWrite.hour = st.wHour;
            e.lastWrite.minute = st.wMinute;
            e.lastWrite.second = st.wSecond;
        }
        callback(context, e);
    } while (FindNextFileA(find, &fd));
    DWORD ended = GetLastError(); // a listing that breaks off is no listing
    FindClose(find);
    ::SetLastError(ended);
    return ended == ERROR_NO_MORE_FILES;
}

void ClampListedTimes(int64_t epoch) {
    // FILETIME counts 100 ns from 1601, the epoch seconds from 1970.
    g_latestTime = (static_cast<uint64_t>(epoch) + 11644473600ull) * 10000000ull;
    g_clampTimes = true;
}

bool IdentityOf(const char* path, FileIdentity* identity) {
    // No access asked: only the file's information is read. Backup semantics open folders too.
    HANDLE h = CreateFileA(path, 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, 0,
                           OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, 0);
    if (h == INVALID_HANDLE_VALUE) return false;
    BY_HANDLE_FILE_INFORMATION info;
    BOOL ok = GetFileInformationByHandle(h, &info);
    DWORD error = GetLastError();
    CloseHandle(h);
    if (!ok) {
        ::SetLastError(error);
        return false;
    }
    identity->volume = info.dwVolumeSerialNumber;
    identity->index = (static_cast<uint64_t>(info.nFileIndexHigh) << 32) | info.nFileIndexLow;
    return true;
}

void Pause(uint32_t milliseconds) {
    ::Sleep(milliseconds);
}

uint32_t LastError() {
    return GetLastError();
}
void SetLastError(uint32_t code) {
    ::SetLastError(code);
}

bool IsLeadByte(uint8_t byte) {
    return IsDBCSLeadByte(byte) != 0;
}
bool IsCodePageText(const char* text, uint32_t length) {
    // Without the flag the system turns a pair it does not know into its default character.
    return length == 0 || MultiByteToWideChar(CP_ACP, MB_ERR_INVALID_CHARS, text,
                                              static_cast<int>(length), 0, 0) != 0;
}
// The system locale's mapping, so accented letters fold too. Asked once for every byte, one at a
// time (a lead byte is no character of its own): paths are folded byte by byte, each call would
// cost a conversion, and the code page does not change while a program runs. Two threads that
// fill the table at once write the same bytes.
uint8_t LowerCaseByte(uint8_t byte) {
    static uint8_t lower[256];
    static volatile LONG ready = 0;
    if (!ready) {
        for (int i = 0; i < 256; ++i) {
            char c = static_cast<char>(i);
            CharLowerBuffA(&c, 1);
            lower[i] = static_cast<uint8_t>(c);
        }
        InterlockedExchange(&ready, 1);
    }
    return lower[byte];
}
uint32_t WideToAnsi(const uint16_t* wide, uint32_t length, char* out, uint32_t capacity) {
    if (length == 0) return 0;
    const wchar_t* w = reinterpret_cast<const wchar_t*>(wide);
    int n = WideCharToMultiByte(CP_ACP, 0, w, static_cast<int>(length), 0, 0, 0, 0);
    if (n > 0 && static_cast<uint32_t>(n) <= capacity)
        WideCharToMultiByte(CP_ACP, 0, w, static_cast<int>(length), out, n, 0, 0);
    return n > 0 ? static_cast<uint32_t>(n) : 0;
}
uint32_t AnsiToWide(const char* ansi, uint32_t length, uint16_t* out, uint32_t capacity) {
    if (length == 0) return 0;
    wchar_t* w = reinterpret_cast<wchar_t*>(out);
    int n = MultiByteToWideChar(CP_ACP, 0, ansi, static_cast<int>(length), 0, 0);
    if (n > 0 && static_cast<uint32_t>(n) <= capacity)
        MultiByteToWideChar(CP_ACP, 0, ansi, static_cast<int>(length), w, n);
    return n > 0 ? static_cast<uint32_t>(n) : 0;
}
uint16_t UpperCaseUnit(uint16_t unit) {
    wchar_t c = unit;
    CharUpperBuffW(&c, 1);
    return static_cast<uint16_t>(c);
}
uint16_t UserUiLanguage() {
    return GetUserDefaultUILanguage();
}
uint16_t SystemDefaultLanguage() {
    return GetSystemDefaultLangID();
}
uint32_t SystemMessage(uint32_t code, char* out, uint32_t capacity) {
    if (capacity == 0) return 0;
    DWORD n = FormatMessageA(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, 0, code, 0,
                             out, capacity, 0);
    if (n >= capacity) n = capacity - 1;
    while (n > 0 && static_cast<uint8_t>(out[n - 1]) <= ' ')
        --n;
    out[n] = 0;
    return n;
}
char DecimalSeparator() {
    char s[8];
    if (GetLocaleInfoA(LOCALE_USER_DEFAULT, LOCALE_SDECIMAL, s, sizeof s) > 0 && s[0]) return s[0];
    return '.';
}

namespace {
struct ThreadStart {
    ThreadBody body;
    void* argument;
};
DWORD WINAPI RunThread(LPVOID start) {
    ThreadStart s = *static_cast<ThreadStart*>(start);
    HeapFree(GetProcessHeap(), 0, start);
    s.body(s.argument);
    return 0;
}
} // namespace

// Heap calls rather than new: the extractor links this file without the C++ run-time.
Thread StartThread(ThreadBody body, void* argument) {
    ThreadStart* start = static_cast<ThreadStart*>(HeapAlloc(GetProcessHeap(), 0, sizeof *start));
    if (!start) return 0;
    start->body = body;
    start->argument = argument;
    HANDLE thread = CreateThread(0, 0, RunThread, start, 0, 0);
    if (!thread) HeapFree(GetProcessHeap(), 0, start);
    return thread;
}
void JoinThread(Thread thread) {
    if (!thread) return;
    WaitForSingleObject(Win(thread), INFINITE);
    CloseHandle(Win(thread));
}
void DetachThread(Thread thread) {
    if (thread) CloseHandle(Win(thread));
}
uint32_t ProcessorCount() {
    DWORD_PTR process = 0, system = 0;
    uint32_t n = 0;
    if (GetProcessAffinityMask(GetCurrentProcess(), &process, &system))
        for (; process; process &= process - 1)
            ++n;
    return n ? n : 1;
}

struct Monitor {
    CRITICAL_SECTION lock;
    CONDITION_VARIABLE wake[MonitorConditions];
};
Monitor* NewMonitor() {
    Monitor* m = static_cast<Monitor*>(HeapAlloc(GetProcessHeap(), 0, sizeof(Monitor)));
    if (!m) return 0;
    InitializeCriticalSection(&m->lock);
    for (CONDITION_VARIABLE& c : m->wake)
        InitializeConditionVariable(&c);
    return m;
}
void FreeMonitor(Monitor* m) {
    if (!m) return;
    DeleteCriticalSection(&m->lock);
    HeapFree(GetProcessHeap(), 0, m);
}
void Enter(Monitor* m) {
    EnterCriticalSection(&m->lock);
}
void Leave(Monitor* m) {
    LeaveCriticalSection(&m->lock);
}
void Wait(Monitor* m, uint32_t condition) {
    SleepConditionVariableCS(&m->wake[condition], &m->lock, INFINITE);
}
bool WaitFor(Monitor* m, uint32_t milliseconds, uint32_t condition) {
    return SleepConditionVariableCS(&m->wake[condition], &m->lock, milliseconds) ||
           GetLastError() != ERROR_TIMEOUT;
}
void WakeAll(Monitor* m, uint32_t condition) {
    WakeAllConditionVariable(&m->wake[condition]);
}
void WakeOne(Monitor* m, uint32_t condition) {
    WakeConditionVariable(&m->wake[condition]);
}

} // namespace osfs
