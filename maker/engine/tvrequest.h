// What a build is asked and what it may ask back: the request, the start options, the host the
// job talks to (and through which it learns of a cancel) and the error that leaves a build.
// Everything of the engine that takes part in a build includes this header, not the top-level job
// (tvbuild.h).
#ifndef TVREQUEST_H
#define TVREQUEST_H

#include <stdint.h>

#include <functional>
#include <stdexcept>
#include <string>
#include <vector>

#include "tvarchiveid.h"
#include "osfs.h"

namespace tv {

// The eleven values of a build request, in the order every caller passes them.
struct BuildRequest {
    std::string Source;
    std::string Target;
    std::string ExecutableFile;
    std::string CmdParameters;
    std::string CustomFolder;
    uint8_t ExtractionMode = 0;
    uint8_t ExtractionFolder = 0;
    bool OpenFolder = false;
    bool Compressed = true;
    bool SilentMode = false;
    bool SelfDeleteMode = false;
};

// A program the maker carries into its archives, in the caller's memory (the Windows maker's own
// resources, the native one's linked-in copies): the build neither copies it out nor frees it.
struct ImageBlock {
    const uint8_t* data = nullptr;
    uint32_t size = 0;
};

// What a build writes besides the source tree: the extractor stub at the head of the archive, the
// self-delete helper stored as its first entry when asked for, and where its ArchiveId comes
// from. A build without the stub (or without the helper it is asked to store, or without the
// generator its ArchiveId is to be drawn from) is refused as an internal error.
struct BuildInputs {
    ImageBlock StubImage;
    ImageBlock SelfDeleteImage;
    ArchiveIdSource ArchiveId;
};

// The start options the build job reads (set once from the command line) and its inputs.
struct BuildOptions {
    bool ParametersComplete = false;
    bool OverwriteTarget = false;
    bool ShowSuccessMessage = true;
    // Threads that read and compress the content; 0: one per logical processor (capped).
    uint32_t PackingWorkers = 0;
    // The file the archive is written into, when not Target itself: a temporary file beside the
    // target that the caller renames over it once the build completes, so that a failed build
    // leaves the previous archive. Messages still name Target.
    std::string WrittenTarget;
    BuildInputs Inputs;
    // An open, empty file the archive is written into instead, lent by the caller (a file without
    // a name, which the caller names once the archive is complete): the build neither closes nor
    // removes it, a cancelled or failed one leaves it to the caller to discard.
    osfs::Handle WrittenFile = 0;
};

// What the build job needs from its surroundings. Any member may be left null: a null progress
// member means there is no progress window (the headless road), a null box shows nothing and a
// null question counts as No.
struct BuildHost {
    void* context = nullptr;
    void (*ShowError)(void* context, const std::string& text) = nullptr;
    void (*ShowInformation)(void* context, const std::string& text) = nullptr;
    void (*ShowWarning)(void* context, const std::string& text) = nullptr;
    bool (*AskYesNo)(void* context, const std::string& text, bool defaultYes) = nullptr;
    // Saves the ten options of a request from the window (not called with a complete command line).
    void (*SaveSettings)(void* context, const BuildRequest& request) = nullptr;
    // Progress window: source line, target line, the display update and a message-loop turn.
    // UpdateProgress being null means there is no progress window: then none of these four is
    // called. UpdateProgress only moves the display (see ComputeProgress in tvprogress.h); the
    // engine gives the message loop its turn by calling PumpMessages right after each update and
    // after setting the source line at the start of each file. Every member is called on the
    // thread that runs BuildArchive, never on one of its workers.
    void (*SetSourceLine)(void* context, const std::string& text) = nullptr;
    void (*SetTargetLine)(void* context, const std::string& text) = nullptr;
    void (*UpdateProgress)(void* context, int32_t fileDone, int32_t fileSize, int64_t doneTotal,
                           int64_t total) = nullptr;
    void (*PumpMessages)(void* context) = nullptr;
    // Polled before every item and every block, and once more at the end: true stops the build,
    // which then deletes its target. Null: the build cannot be cancelled.
    bool (*CancelRequested)(void* context) = nullptr;
    // Which items of the source go into the archive (name relative to the source, "\" between
    // folders; folder when it lists as one), asked by the scan for each entry it lists. Null
    // keeps every item.
    bool (*KeepItem)(void* context, const std::string& name, bool folder) = nullptr;
    // Icon and version of the executable into the stub image, in memory, before the image is
    // written as the head of the target (NT family only). A long transplant calls `turn` now and
    // then, which gives the message loop its turn and answers false when the build is cancelled.
    void (*TransplantResources)(void* context, const std::string& executable,
                                std::vector<uint8_t>& image,
                                const std::function<bool()>& turn) = nullptr;
};

// Errors of reading, writing and compressing leave BuildArchive as this; the caller shows what().
struct BuildError : std::runtime_error {
    using std::runtime_error::runtime_error;
};

} // namespace tv

#endif
