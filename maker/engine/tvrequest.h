// What a build is asked and what it may ask back: the request, the start options, the host the
// job talks to, the error that leaves a build and the cancel flag. Everything of the engine that
// takes part in a build includes this header, not the top-level job (tvbuild.h).
#ifndef TVREQUEST_H
#define TVREQUEST_H

#include <stdint.h>

#include <stdexcept>
#include <string>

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

// The start options the build job reads (set once from the command line).
struct BuildOptions {
    bool ParametersComplete = false;
    bool OverwriteTarget = false;
    bool ShowSuccessMessage = true;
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
    // after setting the source line at the start of each file.
    void (*SetSourceLine)(void* context, const std::string& text) = nullptr;
    void (*SetTargetLine)(void* context, const std::string& text) = nullptr;
    void (*UpdateProgress)(void* context, int32_t fileDone, int32_t fileSize, int64_t doneTotal,
                           int64_t total) = nullptr;
    void (*PumpMessages)(void* context) = nullptr;
    // Icon and version of the executable into the freshly written stub image (NT family only).
    void (*TransplantResources)(void* context, const std::string& executable,
                                const std::string& target) = nullptr;
};

// Errors of reading, writing and compressing leave BuildArchive as this; the caller shows what().
struct BuildError : std::runtime_error {
    using std::runtime_error::runtime_error;
};

// Process-wide cancel flag: cleared at the start of every build, set by the progress window's
// Cancel, polled by the entry writer before every item and every block.
extern bool AbortRequested;

} // namespace tv

#endif
