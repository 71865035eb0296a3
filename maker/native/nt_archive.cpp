// list, test and extract over the stub's extraction library.
#include "nt_archive.h"

#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include <filesystem>

#include "nt_host.h"
#include "nt_text.h"
#include "osfs_names.h"
#include "osfs_nofollow.h"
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
    DrawProgress(s.display, static_cast<int32_t>(s.run.DoneSize * 1000 / total), s.archive);
}

Session::Session(const std::string& path, bool quiet) : archive(path) {
    stub::ExtractEnvironment env = {this, ScratchTemp, nullptr, nullptr, nullptr, Refresh, nullptr};
    stub::InitRun(run, env);
    display.quiet = quiet;
    display.progressBar = isatty(2) != 0;
}

uint32_t Report(Session& s, uint32_t code) {
    EndProgress(s.display);
    std::string text =
        s.archive + ": " + tv::SystemErrorText(code) + " (code " + std::to_string(code) + ")";
    std::string detail = DisplayText(s.run.detail);
    if (!detail.empty() && detail != s.archive)
        text += "\n" + detail; // a file other than the archive
    PrintMessage(text);
    return code;
}

// Opens the archive and walks it once without writing, as the stub does before it extracts.
uint32_t OpenAndScan(Session& s) {
    std::string seam;
    if (!SeamPath(s.archive, &seam)) return Report(s, osfs::ErrorNoUnicodeTranslation);
    uint32_t code = stub::OpenArchive(s.run, seam.c_str());
    if (code == 0) code = stub::ScanPass(s.run);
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

// Walks the entries of an archive the scan has accepted, adding up what each takes.
uint32_t CollectEntries(stub::ExtractRun& run, std::vector<ListedEntry>* entries) {
    int64_t position = run.payloadOffset + int64_t(sfx::SfxHeaderSize);
    for (;;) {
        uint8_t raw[sfx::EntryHeaderSize];
        ListedEntry e;
        if (!osfs::Seek(run.archive, position) || !osfs::Read(run.archive, raw, sizeof raw))
            return osfs::ErrorHandleEof;
        sfx::DecodeEntryHeader(raw, &e.header);
        if (sfx::IsEndRecord(e.header)) return 0;
        e.name.resize(static_cast<size_t>(e.header.NameLength));
        if (!osfs::Read(run.archive, &e.name[0], static_cast<uint32_t>(e.name.size())))
            return osfs::ErrorHandleEof;
        position += sfx::EntryHeaderSize + e.header.NameLength;
        if (!run.settings.Compressed) e.packed = e.header.FileSize;
        for (int64_t done = 0; run.settings.Compressed && done < e.header.FileSize;) {
            uint8_t block[sfx::BlockHeaderSize];
            int32_t rawLength, packedLength;
            if (!osfs::Seek(run.archive, position + e.packed) ||
                !osfs::Read(run.archive, block, sizeof block))
                return osfs::ErrorHandleEof;
            sfx::DecodeBlockHeader(block, &rawLength, &packedLength);
            done += rawLength;
            e.packed += sfx::BlockHeaderSize + int64_t(packedLength);
        }
        position += e.packed + sfx::ChecksumSize;
        entries->push_back(e);
    }
}
} // namespace

uint32_t ReadListing(const std::string& archive, ArchiveListing* listing) {
    Session s(archive, true);
    uint32_t code = OpenAndScan(s);
    if (code != 0) return code;
    listing->settings = s.run.settings;
    code = CollectEntries(s.run, &listing->entries);
    return code != 0 ? Report(s, code) : 0;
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
    if (!quiet) PrintMessage(archive + ": OK");
    return 0;
}

int RunExtract(const std::string& archive, const std::string& folder, bool quiet) {
    Session s(archive, quiet);
    uint32_t code = OpenAndScan(s);
    if (code != 0) return static_cast<int>(code);
    std::string seam;
    if (!SeamPath(folder, &seam))
        return static_cast<int>(Report(s, osfs::ErrorNoUnicodeTranslation));
    char full[stub::PathCapacity];
    if (!osfs::FullPath(seam.c_str(), full, sizeof full))
        return static_cast<int>(Report(s, osfs::LastError()));
    code = ExtractInto(s, full);
    return static_cast<int>(code);
}

} // namespace nt
