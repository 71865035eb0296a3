// The build job: validation of a request and the writing of one archive, in the layout of
// sfxformat.h: stub image, settings header, helper entry, item entries, end record.
#include "tvbuild.h"

#include <string.h>

#include <exception>

#include "sfxformat.h"
#include "tvarchiveid.h"
#include "tventry.h"
#include "tverrors.h"
#include "tvscan.h"
#include "tvutils.h"
#include "u_messages.h"

namespace tv {

namespace {
void Show(void (*box)(void*, const std::string&), const BuildHost& host, const std::string& text) {
    if (box) box(host.context, text);
}

std::string FullPathOf(const std::string& path) {
    char full[4096];
    if (!osfs::FullPath(path.c_str(), full, sizeof full)) return path;
    return full;
}

// The name of path relative to the source folder when it lies inside it, else "". Both are
// compared as full paths, so that "..", "." and doubled separators neither hide a file inside the
// source nor let one outside it pass for inside.
std::string RelativeToSource(const BuildRequest& r, const std::string& path) {
    if (path.empty()) return std::string();
    std::string source = PathWithDelimiter(FullPathOf(r.Source));
    std::string full = FullPathOf(path);
    if (full.size() > source.size() && StartsWithText(full, source))
        return full.substr(source.size());
    return std::string();
}

bool SameFile(const std::string& a, const std::string& b) {
    return SameText(FullPathOf(a), FullPathOf(b));
}

// Closes the target file on every way out of the payload steps; after a failure what was
// gathered is still written, as far as it goes.
struct TargetFile {
    BuildState* state;
    bool lent; // the caller's file, which the caller closes
    ~TargetFile() {
        if (state->target && !state->unwritten.empty())
            osfs::Write(state->target, state->unwritten.data(),
                        static_cast<uint32_t>(state->unwritten.size()));
        if (!lent) osfs::Close(state->target);
        state->target = nullptr;
    }
};

void CopyCut(char* field, size_t fieldSize, const std::string& text, size_t maxBytes) {
    memset(field, 0, fieldSize);
    memcpy(field, text.data(), text.size() < maxBytes ? text.size() : maxBytes);
}

// The number the header carries: the generator's next, the fixed one, or 0 until the archive's
// bytes give one (WriteContentArchiveId).
uint32_t ArchiveIdNumber(const ArchiveIdSource& source) {
    switch (source.kind) {
    case ArchiveIdSource::Drawn:
        return source.generator->Next();
    case ArchiveIdSource::Fixed:
        return source.number;
    case ArchiveIdSource::FromContent:
        break;
    }
    return 0;
}

void WriteSfxHeader(BuildState& state) {
    const BuildRequest& r = state.request;
    sfx::SfxHeader h;
    memset(&h, 0, sizeof h);
    h.ExtractionMode = r.ExtractionMode;
    h.ExtractionFolder = r.ExtractionFolder;
    CopyCut(h.CmdParameters, sizeof h.CmdParameters, r.CmdParameters, sfx::CmdParametersField - 1);
    CopyCut(h.CustomFolder, sizeof h.CustomFolder, r.CustomFolder, sfx::CustomFolderField - 1);
    std::string id = ArchiveIdText(ArchiveIdNumber(state.inputs->ArchiveId));
    h.ArchiveIdLength = sfx::ArchiveIdChars;
    memcpy(h.ArchiveId, id.data(), sfx::ArchiveIdChars);
    h.OpenFolder = r.OpenFolder ? 1 : 0;
    h.Compressed = r.Compressed ? 1 : 0;
    h.SilentMode = r.SilentMode ? 1 : 0;
    h.SelfDeleteMode = r.SelfDeleteMode ? 1 : 0;
    uint8_t raw[sfx::SfxHeaderSize];
    sfx::EncodeSfxHeader(h, raw);
    AppendToTarget(state, raw, sizeof raw, r.Target);
}

// The steps of BuildArchive, in order.

bool InputsPresent(const BuildRequest& r, const BuildInputs& in) {
    bool stub = in.StubImage.data && in.StubImage.size != 0;
    bool helper = in.SelfDeleteImage.data && in.SelfDeleteImage.size != 0;
    bool id = in.ArchiveId.kind != ArchiveIdSource::Drawn || in.ArchiveId.generator;
    return stub && (helper || !r.SelfDeleteMode) && id;
}

void ShowStart(BuildState& state) {
    const BuildHost& host = *state.host;
    if (!HasProgressWindow(host)) return;
    if (host.SetSourceLine) host.SetSourceLine(host.context, MsgInitialization);
    if (host.SetTargetLine) host.SetTargetLine(host.context, state.request.Target);
    UpdateProgress(state, 0, 0);
}

// A large tree takes a while to list: a progress window gets its message-loop turns and the
// cancel is polled all along. Each item found goes to the pipeline at once, so that its readers
// read the files of the folders listed while the scan lists the rest (under Wine the listing and
// the opens wait on the one server, and the listing alone costs a fifth of a build). Nothing is
// written before the scan is complete and the build's checks have passed, so a refusal found late
// leaves the target as it was; an item the archive cannot hold is not given to the readers, nor
// anything after it, since the build is refused.
struct ScanTurns {
    BuildState* state;
    PackingPipeline* pipeline;
    uint32_t found;
    bool unfit;          // an item the archive cannot hold was found
    std::string failure; // why an item could not be given to the pipeline ("" when none)
};
const uint32_t ItemsPerTurn = 64;

// The format counts sizes in signed 32 bits.
bool FitsArchive(const tfile& item) {
    return item.ListedSize <= static_cast<uint64_t>(sfx::MaxArchiveSize);
}

// A message-loop turn for a progress window, then the cancel poll: false stops the step.
bool GiveTurn(BuildState& state) {
    const BuildHost& host = *state.host;
    if (HasProgressWindow(host) && host.PumpMessages) host.PumpMessages(host.context);
    return !CancelRequested(state);
}

bool OnItemFound(void* context, const tfile& item) {
    ScanTurns& turns = *static_cast<ScanTurns*>(context);
    turns.unfit = turns.unfit || !FitsArchive(item);
    try {
        if (!turns.unfit) turns.pipeline->Add(item);
    } catch (const std::exception& e) {
        turns.failure = ExceptionText(e);
        return false;
    }
    if (++turns.found % ItemsPerTurn != 0) return true;
    return GiveTurn(*turns.state);
}

// Reads `count` bytes of the open file at `offset` for FindPayloadOffset.
bool ReadFileAt(void* context, int64_t offset, void* buffer, uint32_t count) {
    osfs::Handle h = static_cast<osfs::Handle>(context);
    return osfs::Seek(h, offset) && osfs::Read(h, buffer, count);
}

// True when the file is an archive as this maker writes them: an image with a settings header
// behind it whose codes and ArchiveId are all ones the maker writes.
bool IsArchiveFile(const std::string& path) {
    osfs::Handle h = osfs::OpenRead(path.c_str());
    if (!h) return false;
    int32_t payload = sfx::FindPayloadOffset(ReadFileAt, h);
    uint8_t raw[sfx::SfxHeaderSize];
    bool read = payload > 0 && ReadFileAt(h, payload, raw, sizeof raw);
    osfs::Close(h);
    if (!read) return false;
    sfx::SfxHeader header;
    sfx::DecodeSfxHeader(raw, &header);
    uint32_t id = 0;
    bool flags = header.OpenFolder <= 1 && header.Compressed <= 1 && header.SilentMode <= 1 &&
                 header.SelfDeleteMode <= 1;
    return header.ExtractionMode <= sfx::ModeExtractAndRun &&
           header.ExtractionFolder <= sfx::FolderCustom && flags &&
           header.ArchiveIdLength == sfx::ArchiveIdChars &&
           ParseArchiveId(std::string(header.ArchiveId, sfx::ArchiveIdChars), &id);
}

void ScanItems(BuildState& state, PackingPipeline* pipeline) {
    const BuildRequest& r = state.request;
    ScanTurns turns = {&state, pipeline, 0, false, ""};
    // An existing target is left out of the scan under whatever name the tree has for it: an
    // archive inside its own source folder would otherwise be read back while it is rewritten.
    ScanExclusion target;
    bool exists = ExclusionOf(r.Target, &target);
    const BuildHost& host = *state.host;
    state.items = ScanSourceTree(r.Source, exists ? &target : nullptr, OnItemFound, &turns,
                                 host.KeepItem, host.context);
    if (!turns.failure.empty()) throw BuildError(turns.failure);
    // Only an old archive may be replaced that way; any other file of the tree is the user's.
    if (exists && !target.foundName.empty() && !IsArchiveFile(r.Target))
        throw BuildError(FillMessage(MsgTargetInSource, {r.Target}));
}

// The entry writer flags the one item ExecutableFile names, which the request may write in any
// form of the same full path: the item of exactly that name, else the first one of that name
// without regard to case (a tree from a file system that tells case apart may hold both). A
// run-mode archive without its program would only fail when it is run, so that build is refused.
void NameExecutableAsScanned(BuildState& state) {
    BuildRequest& r = state.request;
    const std::vector<tfile>& items = state.items;
    std::string relative = RelativeToSource(r, r.ExecutableFile);
    state.executable = SIZE_MAX;
    for (size_t i = 0; i < items.size() && !relative.empty(); ++i) {
        bool folder = (static_cast<uint32_t>(items[i].Attributes) & sfx::AttrFolder) != 0;
        if (folder || !SameText(items[i].Name, relative)) continue;
        if (state.executable == SIZE_MAX || items[i].Name == relative) state.executable = i;
        if (items[i].Name == relative) break;
    }
    if (state.executable != SIZE_MAX) {
        r.ExecutableFile = r.Source + items[state.executable].Name;
        return;
    }
    if (r.ExtractionMode == sfx::ModeExtractAndRun)
        throw BuildError(FillMessage(MsgExecutableNotStored, {r.ExecutableFile, r.Source}));
}

// The extractor takes an archive whose entries hold no byte at all for a damaged one.
void RefuseEmptyContent(const BuildState& state) {
    const BuildRequest& r = state.request;
    bool helper = r.SelfDeleteMode && state.inputs->SelfDeleteImage.size != 0;
    if (state.total == 0 && !helper) throw BuildError(FillMessage(MsgNothingToExtract, {r.Source}));
}

int64_t TotalSize(const BuildRequest& r, const std::vector<tfile>& items) {
    int64_t total = 0;
    for (const tfile& item : items) {
        // Refused before anything is written.
        if (!FitsArchive(item))
            throw BuildError(FillMessage(MsgFileTooLarge, {r.Source + item.Name}));
        total += item.FileSize;
    }
    return total;
}

void MakeTargetFolder(const BuildRequest& r) {
    size_t slash = LastSeparator(r.Target);
    if (slash == std::string::npos) throw BuildError(FillMessage(MsgNoTargetFolder, {r.Target}));
    std::string folder = r.Target.substr(0, slash);
    if (!ForceFolders(folder)) ThrowLastError(folder);
}

// The stub image with the icon and version of the executable, rewritten in memory.
std::vector<uint8_t> StubWithResources(BuildState& state) {
    const ImageBlock& stub = state.inputs->StubImage;
    std::vector<uint8_t> image(stub.data, stub.data + stub.size);
    const BuildHost& host = *state.host;
    if (host.TransplantResources)
        host.TransplantResources(host.context, state.request.ExecutableFile, image,
                                 [&state] { return GiveTurn(state); });
    return image;
}

// Replaces the ArchiveId 0 of the complete archive, whose header starts at `header`, with the one
// its bytes give.
void WriteContentArchiveId(BuildState& state, int64_t header) {
    std::string id = ArchiveIdText(state.contentHash.Number());
    if (!osfs::Seek(state.target, header + sfx::HeaderArchiveId) ||
        !osfs::Write(state.target, id.data(), sfx::ArchiveIdChars))
        ThrowLastError(state.request.Target);
}

// The whole archive in one pass: stub image, settings header, helper entry, item entries and end
// record. A cancel stops before the next item; the end record is written all the same.
void WriteArchive(BuildState& state, const std::vector<uint8_t>& image, const std::string& path,
                  osfs::Handle lent) {
    const BuildRequest& r = state.request;
    state.target = lent ? lent : osfs::CreateAlways(path.c_str());
    TargetFile closer = {&state, lent != 0};
    if (!state.target) ThrowLastError(r.Target);
    state.targetWritten = true;
    bool fromContent = state.inputs->ArchiveId.kind == ArchiveIdSource::FromContent;
    state.hashesContent = fromContent;
    AppendToTarget(state, image.data(), static_cast<uint32_t>(image.size()), r.Target);
    int64_t header = state.position;
    WriteSfxHeader(state);
    if (r.SelfDeleteMode) WriteSelfDeleteEntry(state);
    for (state.index = 0; state.index < state.items.size() && !CancelRequested(state);
         ++state.index)
        WriteEntry(state);
    uint8_t end[sfx::EntryHeaderSize] = {};
    AppendToTarget(state, end, sizeof end, r.Target);
    FlushTarget(state);
    if (fromContent && !state.cancelled) WriteContentArchiveId(state, header);
}

// A cancelled archive is deleted and the user told so; true when the build completed. A cancel
// during the scan comes before the build writes anything, but where the build writes the target
// itself the user has agreed to replace a file already there: it goes as a started archive does,
// so that the warning is true. A build that writes elsewhere first (a temporary file renamed over
// the target at the end) leaves the target as it was. When there was nothing to delete, the
// warning says that no archive was made.
bool Finish(BuildState& state, const BuildOptions& options, const std::string& path) {
    const BuildHost& host = *state.host;
    if (CancelRequested(state)) {
        // The caller's own file goes with the caller, which has no other archive to remove.
        if (options.WrittenFile) {
            Show(host.ShowWarning, host,
                 state.targetWritten ? MsgBuildAborted : MsgBuildAbortedNoTarget);
            return false;
        }
        bool direct = path == state.request.Target;
        if (!state.targetWritten && !(direct && IsFile(path))) {
            Show(host.ShowWarning, host, MsgBuildAbortedNoTarget);
            return false;
        }
        // A target that cannot go is reported: the user must not take it for a whole archive.
        if (!ForceDeleteFile(path)) ThrowLastError(path);
        Show(host.ShowWarning, host, MsgBuildAborted);
        return false;
    }
    if (options.ShowSuccessMessage) Show(host.ShowInformation, host, MsgBuildSucceeded);
    return true;
}
} // namespace

void NormalizeInputs(BuildRequest& r) {
    r.Source = PathWithDelimiter(Trim(r.Source));
    r.Target = Trim(r.Target);
    r.ExecutableFile = Trim(r.ExecutableFile);
    r.CmdParameters = Trim(r.CmdParameters);
    r.CustomFolder = PathWithDelimiter(Trim(r.CustomFolder));
}

bool ValidateBuild(BuildRequest& r, const BuildOptions& options, const BuildHost& host) {
    NormalizeInputs(r);
    // Saved before the checks, so that a refused request is still what the window shows next time.
    if (!options.ParametersComplete && host.SaveSettings) host.SaveSettings(host.context, r);
    if (!IsFolder(r.Source)) {
        Show(host.ShowError, host, FillMessage(MsgSourceNotFound, {r.Source}));
        return false;
    }
    if (r.ExtractionMode == sfx::ModeExtractAndRun) {
        if (!IsFile(r.ExecutableFile)) {
            Show(host.ShowError, host, FillMessage(MsgExecutableNotFound, {r.ExecutableFile}));
            return false;
        }
        if (RelativeToSource(r, r.ExecutableFile).empty()) {
            Show(host.ShowError, host,
                 FillMessage(MsgExecutableOutside, {r.ExecutableFile, r.Source}));
            return false;
        }
    }
    // The archive would replace the program it is meant to store (or take the icon from).
    if (!r.ExecutableFile.empty() && SameFile(r.Target, r.ExecutableFile)) {
        Show(host.ShowError, host, FillMessage(MsgTargetIsExecutable, {r.Target}));
        return false;
    }
    if (!options.OverwriteTarget && IsFile(r.Target))
        return host.AskYesNo && host.AskYesNo(host.context, MsgOverwriteTarget, false);
    return true;
}

bool BuildArchive(BuildRequest request, const BuildOptions& options, const BuildHost& host) {
    NormalizeInputs(request);
    if (!InputsPresent(request, options.Inputs)) throw BuildError(MsgInternalError);
    BuildState state;
    state.request = request;
    state.host = &host;
    state.inputs = &options.Inputs;
    const std::string& written =
        options.WrittenTarget.empty() ? state.request.Target : options.WrittenTarget;
    ShowStart(state);
    {
        // The workers start on the first files while the scan lists the rest, and go on while
        // the stub image is prepared.
        uint32_t workers = options.PackingWorkers;
        PackingPipeline pipeline(state.request, workers ? workers : DefaultPackingWorkers());
        ScanItems(state, &pipeline);
        if (!CancelRequested(state)) {
            state.total = TotalSize(state.request, state.items);
            RefuseEmptyContent(state);
            NameExecutableAsScanned(state);
            pipeline.EndOfItems();
            MakeTargetFolder(state.request);
            state.pipeline = &pipeline;
            WriteArchive(state, StubWithResources(state), written, options.WrittenFile);
            state.pipeline = nullptr;
        }
    }
    state.items.clear();
    state.items.shrink_to_fit();
    return Finish(state, options, written);
}

} // namespace tv
