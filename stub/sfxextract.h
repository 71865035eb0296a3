// The extractor's portable work: opening the archive that follows the stub image, the walk that
// checks it before anything is written, the choice and creation of the extraction folder, the
// free-space check, the extraction itself and the clean-up after a run.
//
// Everything here reaches the operating system through the osfs seam and through the few
// services of ExtractEnvironment, so the same code runs inside sfxhead.exe and in the native
// tests. No exceptions, no iostreams, no std::string: paths live in fixed buffers whose lengths
// are checked, and every failure comes back as a Windows error code plus a detail text that the
// caller hands to the error box.
#ifndef SFXEXTRACT_H
#define SFXEXTRACT_H

#include <stddef.h>
#include <stdint.h>

#include "osfs.h"
#include "sfxcodes.h"
#include "sfxformat.h"
#include "sfxtexts.h"

namespace stub {

// Room for one path, terminator included. The ANSI file calls take at most sfx::MaxPath
// characters, so a path that does not fit here could not be opened anyway.
const size_t PathCapacity = 1024;
static_assert(PathCapacity > size_t(sfx::MaxPath) * 2, "room for MaxPath double-byte characters");
// The detail text of an error box: a path, or the free-space line.
const size_t DetailCapacity = PathCapacity + 96;

// Shell folder codes, the same numbers as the Windows CSIDL values.
const int ShellDesktop = 0x0010;   // CSIDL_DESKTOPDIRECTORY
const int ShellDocuments = 0x0005; // CSIDL_PERSONAL

// The services the extraction needs beyond files and folders. sfxhead fills them with the Windows
// calls; the tests fill them with folders of their own. Each text service writes a terminated
// text into out and gives true, or gives false when the system has no answer or the answer does
// not fit into capacity.
struct ExtractEnvironment {
    void* context;
    bool (*TempPath)(void* context, char* out, size_t capacity);
    bool (*ShellFolder)(void* context, int csidl, char* out, size_t capacity);
    bool (*CurrentFolder)(void* context, char* out, size_t capacity);
    // %NAME% of a defined variable becomes its value; an undefined one stays as written.
    bool (*ExpandVariables)(void* context, const char* text, char* out, size_t capacity);
    void (*RefreshProgress)(void* context); // after every block of file data
    // Offered after every entry of the walk and every block; the environment decides whether the
    // window, if any, gets a turn now.
    void (*PumpMessages)(void* context);
    // Polled before every entry of the scan and every piece of the second walk: true ends the
    // walk with ErrorCancelled (a signal to the native extractor). Null: nothing stops a walk.
    bool (*StopRequested)(void* context);
};

// Bytes read from the archive at once; reads that large or larger bypass the window.
const uint32_t ReadWindowSize = 1u << 20;

// The reader's state: the archive, where it reads, the settings read from it and the detail of
// its last failure. The scan and the test pass use it on the run's thread; while the extraction
// runs it belongs to the reader alone (a thread of its own), and the reader touches nothing else
// of the run but the texts it was given to read.
struct ArchiveReader {
    osfs::Handle archive;
    int64_t fileSize;
    // Reads go through a read-ahead window: cursor is where the next read starts, the window
    // holds windowLength bytes from windowStart.
    int64_t cursor;
    int64_t windowStart;
    uint32_t windowLength;
    int32_t payloadOffset;
    sfx::SfxHeader settings;
    const char* ownPath;         // the run's OwnPath: the detail of a failed read
    char detail[DetailCapacity]; // the detail text of its last failure
    uint8_t window[ReadWindowSize];
};

// The state of one run of the extractor: the reader's, and the writer's beside it.
struct ExtractRun {
    ExtractEnvironment env;

    char OwnPath[PathCapacity]; // the archive: the stub's own file
    ArchiveReader reader;

    int64_t TotalSize;
    int64_t DoneSize;
    char OutputFolder[PathCapacity];
    char ExecutablePath[PathCapacity];
    char HelperPath[PathCapacity];
    // The files this run created, each once it exists: the one list a clean-up removes files by.
    // A file that stood there before the run is replaced by name and never goes on it, so no
    // clean-up removes a file that existed before the run (it may hold the archive's content).
    TextList ExtractedFiles;
    TextList CreatedFolders;

    char detail[DetailCapacity]; // the detail text of the last failure

    // Threads that write small files beside this one: 0 for as many as the processors allow (up
    // to a small limit), 1 for this thread alone.
    int WriterThreads;

    // Why the helper's copy could not be written at HelperPath, nor under any numbered name (a
    // Windows error code): 0 when it was, or when the archive carries none. The files are
    // extracted all the same.
    uint32_t HelperRefused;
};

// True for an entry name both walks accept: one that stays inside its folder, in characters of
// the code page.
bool AcceptedEntryName(const char* name, uint32_t length);

// Sets every field to its start value; env is copied in.
void InitRun(ExtractRun& run, const ExtractEnvironment& env);
// Closes the archive and frees both lists.
void ReleaseRun(ExtractRun& run);

// The result of every step: 0, or a Windows error code with run.detail filled in.
typedef uint32_t Code;

// Opens ownPath, finds the payload offset and reads the settings header into reader.settings:
// ErrorNoPayload when no payload stands behind the image (or a read fails without a code),
// ErrorPathTooLong for a path beyond PathCapacity, else the failed call's code.
Code OpenArchive(ExtractRun& run, const char* ownPath);
void CloseArchive(ExtractRun& run);

// One entry as the scan has checked it.
struct ScannedEntry {
    const sfx::SfxEntryHeader* header;
    const char* name; // its header's NameLength bytes as stored, terminated
    int64_t packed;   // archive bytes of its content, block headers included; -1 when not reached
    bool safe;        // a name an extraction may create (AcceptedEntryName)
};

// Sees every entry the scan checks, in archive order, once its content is passed. An entry of an
// unsafe name refuses the archive (ErrorDamagedArchive) after the observer has seen it (packed
// -1), unless markUnsafe is set: then the observer sees it marked and the scan goes on.
struct ScanObserver {
    void* context;
    void (*Entry)(void* context, const ScannedEntry& entry);
    bool markUnsafe;
};

// Walks every entry without writing: sums TotalSize and makes sure the archive is complete, its
// ArchiveId is one a maker writes, and every name stays inside its folder and is made of
// characters of the system's code page that Windows takes in names (ErrorDamagedArchive when
// not). The observer, if any, sees each entry as it is checked.
Code ScanPass(ExtractRun& run, const ScanObserver* observer = 0);

// The system temp folder ending in "\", with the archive's own "~sfx" + ArchiveId subfolder when
// withSubfolder is set. False (and out empty) when the system gives none or it does not fit.
bool GetTempFolder(const ExtractRun& run, bool withSubfolder, char out[PathCapacity]);
// The temp subfolder of GetTempFolder with "~" and number behind its name ("~sfx<ArchiveId>~2\"),
// or the subfolder itself for number 0: where a run goes whose own subfolder is in use.
bool GetTempFolderVariant(const ExtractRun& run, uint32_t number, char out[PathCapacity]);
// Whether OutputFolder is the temp subfolder: no other code names a folder.
bool InTempFolder(const ExtractRun& run);
// Sets OutputFolder from the ExtractionFolder code (any code but the four named folders means
// the temp subfolder); it stays empty when the system gives no such folder or it does not fit.
void ResolveOutputFolder(ExtractRun& run);
// Turns OutputFolder into its full path and checks that TotalSize fits on its volume:
// ErrorNoFolder when OutputFolder is empty, ErrorNotEnoughSpace when the files do not fit.
Code CheckFreeSpace(ExtractRun& run);
// Creates path with all missing parents; records path (without trailing "\") in CreatedFolders
// only when it did not exist and was created. A folder that cannot be made gives the failed
// call's code, with the folder as the detail.
Code MakeFolder(ExtractRun& run, const char* path);
// The second walk: creates the folders and writes the files. A second thread reads and inflates
// the archive ahead while this one writes, in archive order; the first failure in that order
// ends the walk, and no file after it is started.
Code ExtractPass(ExtractRun& run);
// The second walk without writing anything: every block is inflated and every checksum
// compared, and the result is the code ExtractPass gives for the same archive.
Code TestPass(ExtractRun& run);

// The output folder ready to be written into once the scan has passed: free space, the folder
// itself.
Code PrepareOutputFolder(ExtractRun& run);
// The extraction into OutputFolder once the scan has passed: PrepareOutputFolder, ExtractPass.
Code ExtractIntoOutputFolder(ExtractRun& run);
// The whole extraction after the settings are read: ScanPass, OutputFolder, then the above.
Code ExtractArchive(ExtractRun& run);

// Removes a folder and its subfolders, deepest first, as far as they hold no files. A link or
// junction met there (or given as folder) is never walked into: the link itself is removed.
void RemoveFolderTree(const char* folder);
// After a run: deletes every extracted file and removes the folders the run created. What is still
// in use for a moment is tried again, for about two seconds in all.
void RemoveExtracted(ExtractRun& run);
// The clean-up when a run ends with code: a run-mode archive removes what it extracted, and a
// failed run will not start the self-delete helper (HelperPath is then empty; its copy stays).
void CleanUp(ExtractRun& run, Code code);

} // namespace stub

#endif
