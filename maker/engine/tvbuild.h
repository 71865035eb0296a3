// The build job: turns one build request into one archive file.
//
// The job is portable: everything it shows or asks goes through BuildHost, so the same code runs
// headless, behind the progress window, and in the native unit tests.
#ifndef TVBUILD_H
#define TVBUILD_H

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

// Seeds the generator behind every archive's ArchiveId (once, at start-up).
void SeedArchiveIds(uint32_t seed);
// A new random number from 0 to 2,147,483,646.
uint32_t NextArchiveIdNumber();
// Every following archive carries the ArchiveId of this number instead of a drawn one, so that a
// build can be repeated byte for byte.
void FixArchiveId(uint32_t number);
// The ArchiveId text of a number: ten upper-case hexadecimal digits.
std::string ArchiveIdText(uint32_t number);
// The number of an ArchiveId text of exactly that form (and of a number the generator can draw);
// false for any other text.
bool ParseArchiveId(const std::string& text, uint32_t* number);

void NormalizeInputs(BuildRequest& request);
// Tidies the request, has it saved, checks the paths and asks before replacing the target.
bool ValidateBuild(BuildRequest& request, const BuildOptions& options, const BuildHost& host);
// Writes the archive; true when completed, false when the user cancelled. Throws BuildError.
bool BuildArchive(BuildRequest request, const BuildOptions& options, const BuildHost& host);

} // namespace tv

#endif
