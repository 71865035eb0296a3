// The maker's entry point. It loads the two embedded programs, reads the command line once into
// the start options and then either builds the archive without any window (-h) or hands over to
// the main window.
//
// Exit codes: 0 after a build, a refused request, an incomplete -h command line or a start-up that
// failed (a corrupted maker, a malformed SOURCE_DATE_EPOCH); 1 when an error escapes a build. A
// failure is never reported as 0 once the build has started writing: the top-level handler
// catches it and ends with 1.
#include <windows.h>

#include <commctrl.h>
#include <stdlib.h>

#include <exception>
#include <string>
#include <vector>

#include "f_tolvane.h"
#include "osfs.h"
#include "sysdlls.h"
#include "tvarchiveid.h"
#include "tvbuild.h"
#include "tvbuildhost.h"
#include "tvdialogs.h"
#include "tverrors.h"
#include "tvreproducible.h"
#include "tvutils.h"
#include "tvutils_win32.h"
#include "u_messages.h"

// The C run-time splits the command line into __argv by the usual quoting rules; it must not also
// expand wildcards, or a "*" in an argument would turn into file names.
extern "C" {
int _dowildcard = 0;
}

namespace {

// The seed of this run's ArchiveIds: a counter that differs from start to start.
uint32_t StartSeed() {
    LARGE_INTEGER counter;
    if (QueryPerformanceCounter(&counter)) return static_cast<uint32_t>(counter.LowPart);
    return GetTickCount();
}

// Start-up of the maker's units, before the command line is read: the about box's page name and
// the inputs of every build of this run. They are the two embedded programs (a maker without them
// refuses to run) and the ArchiveId source: with SOURCE_DATE_EPOCH set, a reproducible build as
// the native maker makes it (file times clamped to the epoch and taken in UTC, each ArchiveId
// derived from its archive's bytes), else ArchiveIds drawn from `drawn`. False once the reason
// the maker cannot run is shown.
bool StartUnits(tv::ArchiveIdGenerator& drawn, tv::BuildInputs* inputs) {
    tv::ProductPageName = "tolvane";
    if (!tv::LoadResourceToMemory("EXE", "SFXHEAD", &inputs->StubImage) ||
        !tv::LoadResourceToMemory("EXE", "SELFDELETE", &inputs->SelfDeleteImage)) {
        tv::ShowError(tv::MsgInternalError);
        return false;
    }
    int64_t epoch = tv::SourceDateEpoch();
    if (epoch == -2) {
        tv::ShowError(tv::FillMessage(tv::MsgBadSourceDateEpoch, {getenv("SOURCE_DATE_EPOCH")}));
        return false;
    }
    inputs->ArchiveId = tv::DrawnFrom(drawn);
    if (epoch >= 0) {
        osfs::ClampListedTimes(epoch);
        inputs->ArchiveId = tv::ArchiveIdFromContent();
    }
    return true;
}

// The arguments as the C run-time split them (ANSI, the usual quoting rules); [0] is the program.
std::vector<std::string> CommandLineArguments() {
    std::vector<std::string> args;
    for (int i = 0; i < __argc; ++i)
        args.push_back(__argv[i] ? __argv[i] : "");
    if (args.empty()) args.push_back(std::string());
    return args;
}

// The -h road: validate and build when the command line is complete, with no window at all.
void BuildHeadless(const tv::StartOptions& options, const tv::BuildInputs& inputs) {
    if (!options.ParametersComplete) return;
    tv::BuildRequest request = options.Request;
    tv::BuildOptions buildOptions = tv::BuildOptionsOf(options, inputs);
    tv::BuildHost host = tv::DialogBuildHost(); // boxes only: no progress, no settings
    if (tv::ValidateBuild(request, buildOptions, host))
        tv::BuildArchive(request, buildOptions, host);
}

int Run() {
    tv::ArchiveIdGenerator drawn(StartSeed());
    tv::BuildInputs inputs;
    if (!StartUnits(drawn, &inputs)) return 0;
    tv::StartOptions options = tv::ReadStartOptions(CommandLineArguments());
    if (options.HideMainWindow) {
        BuildHeadless(options, inputs);
        return 0;
    }
    INITCOMMONCONTROLSEX controls = {sizeof controls, ICC_WIN95_CLASSES | ICC_STANDARD_CLASSES};
    InitCommonControlsEx(&controls);
    tv::ApplicationTitle = "Tolvane";
    return tv::RunWindowedApplication(options, inputs);
}

} // namespace

int WINAPI WinMain(HINSTANCE, HINSTANCE, LPSTR, int) {
    sysdlls::RestrictSearch();
    sysdlls::PreloadForWindows();
    // The top-level error handler: whatever escapes is shown with its text and ends the process
    // with 1, so that a failed build never looks like a success.
    try {
        return Run();
    } catch (const std::exception& error) {
        tv::ShowError(tv::ExceptionText(error));
    } catch (...) {
        tv::ShowError("Unexpected error");
    }
    return 1;
}
