// list, test and extract over the stub's extraction library.
#include "archive_commands.h"

#include <errno.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include <filesystem>

#include <sys/stat.h>

#include "terminal_host.h"
#include "stop_signals.h"
#include "target_file.h"
#include "terminal_text.h"
#include "osfs_names.h"
#include "osfs_nofollow.h"
#include "sfxcodes.h"
#include "sfxextract.h"
#include "sfxpath.h"
#include "tverrors.h"

namespace nt {

namespace {
// A private folder below $TMPDIR for what extract must write but not keep (the self-delete
// helper goes to the stub's temp folder, not into DIR); removed with everything in it when the
// command ends.
struct ScratchFolder {
    std::string native, seam; // seam form ends in "\"; both empty when none could be made
    ScratchFolder() {
        const char* base = getenv("TMPDIR");
        std::string pattern = std::string(base && *base ? base : "/tmp") + "/tolvane-XXXXXX";
        if (!mkdtemp(&pattern[0])) return;
        native = pattern;
        if (!SeamPath(native + "/", &seam)) seam.clear();
    }
    ~ScratchFolder() {
        if (native.empty()) return;
        namespace fs = std::filesystem;
        std::error_code ec;
        // Read-only folders were extracted as such: give the owner the right to empty them.
        for (const auto& e : fs::recursive_directory_iterator(native, ec))
            if (e.is_directory(ec))
                fs::permissions(e.path(), fs::perms::owner_all, fs::perm_options::add, ec);
        fs::remove_all(native, ec);
    }
};

// One opened archive: the stub's run over it, its scratch folder and the progress display.
struct Session {
    ScratchFolder scratch;
    stub::ExtractRun run;
    HostState display;
    std::string archive; // as typed
    Session(const std::string& path, bool quiet);
    ~Session() { stub::ReleaseRun(run); }
};

// The stub's temp folder (where the self-delete helper goes) is the scratch folder.
bool ScratchTemp(void* context, char* out, size_t capacity) {
    const std::string& seam = static_cast<Session*>(context)->scratch.seam;
    if (seam.empty() || seam.size() + 1 > capacity) return false;
    memcpy(out, seam.c_str(), seam.size() + 1);
    return true;
}

void Refresh(void* context) {
    Session& s = *static_cast<Session*>(context);
    int64_t total = s.run.TotalSize > 0 ? s.run.TotalSize : 1;
    DrawProgress(s.display, static_cast<int32_t>(s.run.DoneSize * 1000 / total),
                 NameText(s.archive));
}

// A stop signal ends the walk at its next entry or block.
bool Stop(void*) {
    return StopSignal() != 0;
}

Session::Session(const std::string& path, bool quiet) : archive(path) {
    stub::ExtractEnvironment env = {this,    ScratchTemp, nullptr, nullptr,
                                    nullptr, Refresh,     nullptr, Stop};
    stub::InitRun(run, env);
    display = DisplayState(quiet, false);
}

// What a code means for an archive, said before the system's own text.
std::string Meaning(uint32_t code) {
    switch (code) {
    case sfx::ErrorBlockDoesNotInflate:
        return "damaged data: a block of this entry does not inflate";
    case sfx::ErrorChecksumMismatch:
        return "damaged data: the checksum of this entry does not match";
    case osfs::ErrorCancelled:
        return StoppedText();
    default:
        return std::string();
    }
}

uint32_t Report(Session& s, uint32_t code, std::string meaning = std::string()) {
    EndProgress(s.display);
    if (meaning.empty()) meaning = Meaning(code);
    std::string system = tv::SystemErrorText(code);
    std::string number = "code " + std::to_string(code);
    if (!meaning.empty() && !system.empty() && system.back() == '.') system.pop_back();
    std::string text = NameText(s.archive) + ": " +
                       (meaning.empty() ? system + " (" + number + ")"
                                        : meaning + " (" + system + ", " + number + ")");
    // An entry's name is the archive's own text: shown as a listing shows it.
    std::string detail = ListedText(s.run.detail);
    if (!detail.empty() && detail != NameText(s.archive))
        text += "\n" + detail; // a file other than the archive
    PrintMessage(text);
    return code;
}

// What the scan shows of the entries: each one for a listing, and the first unsafe name.
struct ScanView {
    std::vector<ListedEntry>* entries; // null: the entries are not kept
    std::string unsafe;
    bool sawUnsafe = false;
};

void SeeEntry(void* context, const stub::ScannedEntry& seen) {
    ScanView& view = *static_cast<ScanView*>(context);
    std::string name(seen.name, static_cast<size_t>(seen.header->NameLength));
    if (!seen.safe && !view.sawUnsafe) {
        view.unsafe = name;
        view.sawUnsafe = true;
    }
    if (!view.entries) return;
    ListedEntry e;
    e.header = *seen.header;
    e.name = name;
    e.packed = seen.packed;
    e.safe = seen.safe;
    view.entries->push_back(e);
}

// The meaning of a refused scan: the entry whose name would leave its folder, named; "" when the
// damage is another.
std::string UnsafeEntry(const ScanView& view) {
    if (!view.sawUnsafe) return std::string();
    return "unsafe entry \"" + ListedText(view.unsafe) +
           "\", a name no extraction may create (it would leave DIR or is no Windows name)";
}

// Opens the archive and walks it once without writing, as the stub does before it extracts. With
// entries, the walk keeps every entry for a listing and marks an unsafe name instead of refusing
// the archive for it.
uint32_t OpenAndScan(Session& s, std::vector<ListedEntry>* entries = nullptr) {
    std::string seam;
    if (!SeamPath(s.archive, &seam)) return Report(s, osfs::ErrorNoUnicodeTranslation);
    struct stat st;
    if (stat(s.archive.c_str(), &st) == 0 && S_ISDIR(st.st_mode))
        return Report(s, osfs::ErrorAccessDenied, "is a folder, not an archive");
    uint32_t code = stub::OpenArchive(s.run, seam.c_str());
    // The file opened, but no stub image with a payload behind it was found.
    if (code == sfx::ErrorNoPayload && s.run.reader.archive)
        return Report(s, code, "not a tolvane archive");
    ScanView view;
    view.entries = entries;
    stub::ScanObserver observer = {&view, SeeEntry, entries != nullptr};
    if (code == 0) code = stub::ScanPass(s.run, &observer);
    if (code == sfx::ErrorDamagedArchive) return Report(s, code, UnsafeEntry(view));
    return code != 0 ? Report(s, code) : 0;
}

// While it lives, the seam follows no link below the folder: what DIR holds already (a link to
// elsewhere, left there by anyone) is never written, changed or removed through.
struct NoLinksBelow {
    explicit NoLinksBelow(const char* folder) { osfs::FollowNoLinksBelow(folder); }
    ~NoLinksBelow() { osfs::FollowNoLinksBelow(nullptr); }
};

// The second walk into folder (seam form): the stub's own extraction with its checks.
uint32_t ExtractInto(Session& s, const std::string& folder) {
    if (folder.size() + 1 > sizeof s.run.OutputFolder) return Report(s, osfs::ErrorFilenameTooLong);
    memcpy(s.run.OutputFolder, folder.c_str(), folder.size() + 1);
    sfx::PathWithDelimiter(s.run.OutputFolder, sizeof s.run.OutputFolder, osfs::IsLeadByte);
    NoLinksBelow guard(s.run.OutputFolder);
    uint32_t code = stub::ExtractIntoOutputFolder(s.run);
    EndProgress(s.display);
    if (code != 0) {
        stub::RemoveExtracted(s.run); // a failed extraction leaves nothing of its own behind
        return Report(s, code);
    }
    return 0;
}

} // namespace

uint32_t ReadListing(const std::string& archive, ArchiveListing* listing) {
    Session s(archive, true);
    uint32_t code = OpenAndScan(s, &listing->entries);
    if (code != 0) return code;
    listing->settings = s.run.reader.settings;
    return 0;
}

int RunList(const std::string& archive, bool json) {
    ArchiveListing listing;
    uint32_t code = ReadListing(archive, &listing);
    if (code != 0) return static_cast<int>(code);
    fputs((json ? ListingJson(listing) : ListingText(listing)).c_str(), stdout);
    return 0;
}

int RunTest(const std::string& archive, bool quiet) {
    Session s(archive, quiet);
    uint32_t code = OpenAndScan(s);
    if (code != 0) return static_cast<int>(code);
    // The stub's second walk without writing: no output folder, so that an error names the
    // entry itself.
    code = stub::TestPass(s.run);
    EndProgress(s.display);
    if (code != 0) return static_cast<int>(Report(s, code));
    if (!quiet) PrintMessage(NameText(archive) + ": OK");
    return 0;
}

int RunExtract(const std::string& archive, const std::string& folder, bool quiet) {
    Session s(archive, quiet);
    uint32_t code = OpenAndScan(s);
    if (code != 0) return static_cast<int>(code);
    std::string seam, ansi;
    // DIR is the system's path: one the code page cannot hold is made here and reached through
    // a native root (removed again when nothing could be extracted into it).
    MadeFolders made;
    if (!osfs::NativeToAnsi(folder, &ansi) && !made.Make(folder))
        return static_cast<int>(
            Report(s, osfs::ErrorPathNotFound, NameText(folder) + ": " + strerror(errno)));
    if (!SeamPath(folder, &seam))
        return static_cast<int>(Report(s, osfs::ErrorNoUnicodeTranslation));
    char full[stub::PathCapacity];
    if (!osfs::FullPath(seam.c_str(), full, sizeof full))
        return static_cast<int>(Report(s, osfs::LastError()));
    code = ExtractInto(s, full);
    if (code == 0) made.Keep();
    return static_cast<int>(code);
}

} // namespace nt
