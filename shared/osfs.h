// The one seam through which the portable logic reaches the operating system: files, folders,
// attributes, times, free space, the locale's decimal separator and languages, and threads with a
// lock and a condition to wait on.
//
// Paths are always written the Windows way, with "\" between components; the POSIX side turns
// them into "/" paths. Texts are 8-bit ANSI bytes. Errors are Windows system error codes
// (LastError), which the POSIX side maps from errno.
#ifndef OSFS_H
#define OSFS_H

#include <stddef.h>
#include <stdint.h>

#include "u_shared.h"

namespace osfs {

typedef void* Handle; // 0 is no file

const uint32_t InvalidAttributes = 0xFFFFFFFFu;

// Windows system error codes the programs use, by their system names.
const uint32_t ErrorFileNotFound = 2;
const uint32_t ErrorPathNotFound = 3;
const uint32_t ErrorAccessDenied = 5;
const uint32_t ErrorNotEnoughMemory = 8;
const uint32_t ErrorInvalidData = 13;
const uint32_t ErrorCrc = 23;
const uint32_t ErrorGenFailure = 31;
const uint32_t ErrorHandleEof = 38;
const uint32_t ErrorFileExists = 80;
const uint32_t ErrorInvalidParameter = 87;
const uint32_t ErrorDiskFull = 112;
const uint32_t ErrorNegativeSeek = 131;
const uint32_t ErrorDirNotEmpty = 145;
const uint32_t ErrorBadArguments = 160;
const uint32_t ErrorAlreadyExists = 183;
const uint32_t ErrorFilenameTooLong = 206;
const uint32_t ErrorOpenFailed = 110; // what the path names is no file to read or write (a pipe)
const uint32_t ErrorSharingViolation = 32;       // another program has the file open
const uint32_t ErrorStoppedOnSymlink = 681;      // a link met where none may be followed
const uint32_t ErrorNoUnicodeTranslation = 1113; // a name without a form in the other set
const uint32_t ErrorCancelled = 1223;
const uint32_t ErrorBusy = 170; // the resource is in use
const uint32_t ErrorNotAReparsePoint = 4390;

// Read only, others may read and write meanwhile. Only a regular file opens: a pipe, socket or
// device fails with ErrorOpenFailed, without waiting for a writer.
Handle OpenRead(const char* path);
// Created or emptied, for writing; others may read it meanwhile, not write it. After a success
// LastError is ErrorAlreadyExists when a file was there and has been emptied, 0 when the file is
// new. What stands at path and is no file (a pipe, a device) is not written to and the call never
// waits for it: it fails with ErrorOpenFailed (a folder: ErrorAccessDenied).
Handle CreateAlways(const char* path);
Handle OpenWrite(const char* path); // existing file, for writing, positioned at its start
// Created only when nothing stands at path (shared as CreateAlways shares it): whatever stands
// there, a file of that name or of any other spelling the file system takes as the same (case, a
// short name), a folder, a pipe or a link, fails it with ErrorFileExists and is left as it is.
Handle CreateNew(const char* path);
// The folder that holds path's last component, as a number: two paths of one folder give the same
// key, whatever spellings of it they use (a folder the file system takes by another case, a
// short name); two folders give different keys but for a rare clash of their numbers. Files of
// different folders can never meet under one name, so the extraction may create them at once.
// False, with LastError set, when the folder cannot be reached, or where the side cannot tell
// cheaply: the Windows side always (a folder's identity is a round trip to the system's server
// under Wine, as dear as a file's creation).
bool FolderKey(const char* path, uint64_t* key);

// A file that stands at path is replaced only by a complete one: the new content goes into the
// spare of path's folder (a name no archive entry can have, since it holds a character no entry
// name may hold, so never a name the extraction writes), which then takes path's place by one
// rename; every other name of the old file (a hard link) keeps the old content.
// 0 when what stands at path is a file a spare may replace, else the code that refuses it:
// ErrorSharingViolation for a file another program writes (or a running program), ErrorAccessDenied
// for a folder, ErrorOpenFailed for a pipe or a device, ErrorStoppedOnSymlink for a link where the
// POSIX side follows none.
uint32_t CheckReplaceable(const char* path);
// The spare beside path, created empty for writing; one left by an earlier run is replaced.
Handle CreateSpare(const char* path);
// Renames the closed spare over path (a read-only, hidden or system file there too); false, both
// as they were, when the system refuses.
bool PutSpareInPlace(const char* path);
void RemoveSpare(const char* path);
void Close(Handle h);
// Reads exactly count bytes; false on failure, with the system's code in LastError, or on a short
// read at the end of the file, with 38 (ErrorHandleEof).
bool Read(Handle h, void* buffer, uint32_t count);
bool Write(Handle h, const void* data, uint32_t count);
// Reads exactly count bytes from position on, as Read does, whatever the file position; several
// threads may read one open file at once this way.
bool ReadAt(Handle h, int64_t position, void* buffer, uint32_t count);
bool Seek(Handle h, int64_t position);
bool SeekEnd(Handle h);
int64_t Tell(Handle h);
int64_t Size(Handle h); // -1 on failure

// What the system records of an open file's content: its size and last-write time, and on the
// POSIX side also its change time, which moves with every write even when the writer puts the
// old last-write time back (Windows gives no such time to this purpose: 0), and its link count.
struct FileStamp {
    int64_t size;
    uint64_t lastWrite; // in the system's own units
    uint64_t change;
    uint64_t links; // names the file has
};
// True when nothing was written to the open file between the two stamps, as far as the system
// can tell. A name taken away or added (the file replaced by another under its name) moves the
// change time too and leaves the content as it was: the change time counts only while the
// number of names stays.
inline bool SameVersion(const FileStamp& a, const FileStamp& b) {
    return a.size == b.size && a.lastWrite == b.lastWrite &&
           (a.change == b.change || a.links != b.links);
}
bool StampOf(Handle h, FileStamp* stamp);
// OpenRead, and the file's stamp as StampOf would give it right after the open (on the POSIX side
// from the open's own look at the file, one call fewer a file).
Handle OpenRead(const char* path, FileStamp* stamp);

// Owns an open file and closes it when it goes, on every way out of a scope (an exception too).
class FileOwner {
  public:
    explicit FileOwner(Handle h = 0) : h_(h) {}
    ~FileOwner() { Close(h_); }
    FileOwner(FileOwner&& other) noexcept : h_(other.h_) { other.h_ = 0; }
    FileOwner& operator=(FileOwner&& other) noexcept {
        if (this != &other) {
            Close(h_);
            h_ = other.h_;
            other.h_ = 0;
        }
        return *this;
    }
    FileOwner(const FileOwner&) = delete;
    FileOwner& operator=(const FileOwner&) = delete;
    Handle get() const { return h_; }
    explicit operator bool() const { return h_ != 0; }

  private:
    Handle h_;
};
// Sets the last-write time of an open file from a local time.
bool SetLastWriteTime(Handle h, const sfx::LocalTime& t);

// InvalidAttributes when nothing is there. A link to a folder carries AttrReparsePoint besides
// the attributes of the folder it leads to, as the Windows call reports it.
uint32_t GetAttributes(const char* path);
bool SetAttributes(const char* path, uint32_t attributes);
// The same for the file open as h, which path names, before it is closed: the POSIX side changes
// the open file itself (never what a link put at path meanwhile), Windows sets them by the path.
bool SetOpenFileAttributes(Handle h, const char* path, uint32_t attributes);
bool CreateFolder(const char* path); // one level
bool RemoveFolder(const char* path); // only when empty
bool RemoveFile(const char* path);
// Removes the link or junction at path itself, never what it leads to. False, with nothing
// removed, when path is no link, or when the system opens what the link leads to in its place
// (Wine does), so that the link cannot be told apart from its target.
bool RemoveLink(const char* path);

// Full path of path; a trailing "\" stays. False when it does not fit into capacity.
bool FullPath(const char* path, char* out, size_t capacity);
// Bytes available to the caller on the volume that holds folder; -1 when unknown.
int64_t FreeSpace(const char* folder);

struct DirEntry {
    const char* name;
    uint32_t attributes;
    uint64_t size;
    sfx::LocalTime lastWrite; // local time (UTC after ClampListedTimes)
};
typedef void (*ListCallback)(void* context, const DirEntry& entry);
// What tells two paths of one file or folder from paths of two: its volume and its number there,
// links followed.
struct FileIdentity {
    uint64_t volume;
    uint64_t index;
};
inline bool operator==(const FileIdentity& a, const FileIdentity& b) {
    return a.volume == b.volume && a.index == b.index;
}
// False when nothing is there or the system cannot say.
bool IdentityOf(const char* path, FileIdentity* identity);

// Lists every entry of folder (which ends in "\"), "." and ".." included, in the order the file
// system gives them. A name the code page cannot hold comes with a "?" for each character it
// lacks, as Windows gives it. False when the folder cannot be listed, or its listing breaks off.
bool ListFolder(const char* folder, ListCallback callback, void* context);
// Reproducible listings: from now on a listed time later than epoch (seconds since 1970, UTC) is
// listed as epoch, and listed times are converted with UTC instead of the local zone, so that a
// build gives the same bytes in any checkout, time zone and machine. Set once, before a build.
void ClampListedTimes(int64_t epoch);

// Of the calling thread, as on Windows.
uint32_t LastError();
void SetLastError(uint32_t code);

// Waits that long before a call is tried again (the clean-up's retries).
void Pause(uint32_t milliseconds);

// True when byte is the lead byte of a double-byte character in the system's ANSI code page.
bool IsLeadByte(uint8_t byte);
// True when the length bytes of text are characters of the system's ANSI code page: each byte is
// a character of its own, or a lead byte with a byte behind it that the code page takes as a
// trail byte.
bool IsCodePageText(const char* text, uint32_t length);
char DecimalSeparator();
// The system's own text for a Windows error code, in the system's language, without the line
// break and blanks at its end, into out (always ended with a zero); its length, 0 when the system
// has no text for the code.
uint32_t SystemMessage(uint32_t code, char* out, uint32_t capacity);
// The lower-case form of a single-byte character in the system's ANSI code page (not a lead byte).
uint8_t LowerCaseByte(uint8_t byte);
// Text between UTF-16 and the ANSI code page as the system's ANSI calls convert it (a resource
// name listed, then looked up): a unit the code page lacks becomes its default character "?".
// Each gives the length of the result and writes it only when it fits into capacity.
uint32_t WideToAnsi(const uint16_t* wide, uint32_t length, char* out, uint32_t capacity);
uint32_t AnsiToWide(const char* ansi, uint32_t length, uint16_t* out, uint32_t capacity);
// A UTF-16 unit in upper case, as the system upper-cases a name before it looks it up.
uint16_t UpperCaseUnit(uint16_t unit);
// The languages the system's resource lookup prefers, as Windows language ids: the user's UI
// language and the system's default language (0 when the system names none).
uint16_t UserUiLanguage();
uint16_t SystemDefaultLanguage();

// Threads, for work that runs beside the main thread. A body runs once on its own thread;
// JoinThread waits for it to return and releases the thread.
typedef void* Thread; // 0 is no thread
typedef void (*ThreadBody)(void* argument);
Thread StartThread(ThreadBody body, void* argument); // 0 when no thread could be started
void JoinThread(Thread thread);
// Releases the thread without waiting: it runs on until its body returns.
void DetachThread(Thread thread);
// Logical processors this process may run on (at least 1).
uint32_t ProcessorCount();

// A lock with a few conditions that waiters sleep on until another thread wakes them; threads
// that wait for different things sleep on different conditions (0 to MonitorConditions - 1, 0
// when none is named), so that a wake reaches only those it concerns. Wait releases the lock
// while it sleeps and holds it again when it returns; a wake may be spurious, so waiters test
// their condition in a loop.
struct Monitor;
const uint32_t MonitorConditions = 3;
Monitor* NewMonitor(); // 0 when out of memory
void FreeMonitor(Monitor* monitor);
void Enter(Monitor* monitor);
void Leave(Monitor* monitor);
void Wait(Monitor* monitor, uint32_t condition = 0);
// Wait for at most that long: for a thread that has other work to do meanwhile. False when the
// time ran out without a wake.
bool WaitFor(Monitor* monitor, uint32_t milliseconds, uint32_t condition = 0);
void WakeAll(Monitor* monitor, uint32_t condition = 0);
// Wakes one thread waiting on the condition: for one whose waiters at that moment are all alike.
void WakeOne(Monitor* monitor, uint32_t condition = 0);

} // namespace osfs

#endif
