// The build job's two surroundings in the maker: the boxes alone (the command line's road), and the
// boxes with the progress window and the saved settings (the windowed road).
#include "tvbuildhost.h"

#include <windows.h>

#include "tvdialogs.h"
#include "tvresources.h"
#include "tvsettings.h"

namespace tv {

namespace {
void HostShowError(void*, const std::string& text) {
    ShowError(text);
}
void HostShowInformation(void*, const std::string& text) {
    ShowInformation(text);
}
void HostShowWarning(void*, const std::string& text) {
    ShowWarning(text);
}
bool HostAskYesNo(void*, const std::string& text, bool defaultYes) {
    return AskYesNo(text, defaultYes);
}
// Only on the NT family.
void HostTransplantResources(void*, const std::string& executable, std::vector<uint8_t>& image,
                             const std::function<bool()>& turn) {
    OSVERSIONINFOA version = {};
    version.dwOSVersionInfoSize = sizeof version;
    if (!GetVersionExA(&version) || version.dwPlatformId != VER_PLATFORM_WIN32_NT) return;
    TransplantResourcesInImage(executable, &image, turn);
}
} // namespace

BuildHost DialogBuildHost() {
    BuildHost host;
    host.ShowError = HostShowError;
    host.ShowInformation = HostShowInformation;
    host.ShowWarning = HostShowWarning;
    host.AskYesNo = HostAskYesNo;
    host.TransplantResources = HostTransplantResources;
    return host;
}

namespace {

// The engine calls this only for a request from the window, never with a complete command line.
void HostSaveSettings(void*, const BuildRequest& request) {
    SaveSettings(request);
}

Tfprogress* WindowOf(void* context) {
    return static_cast<Tfprogress*>(context);
}

void HostSetSourceLine(void* context, const std::string& text) {
    WindowOf(context)->SetSourceLine(text);
}

void HostSetTargetLine(void* context, const std::string& text) {
    WindowOf(context)->SetTargetLine(text);
}

void HostUpdateProgress(void* context, int32_t fileDone, int32_t fileSize, int64_t doneTotal,
                        int64_t total) {
    UpdateProgress(WindowOf(context), fileDone, fileSize, doneTotal, total);
}

// The message-loop turn: the moment a click on Cancel is handled.
void HostPumpMessages(void*) {
    ProcessMessages();
}

bool HostCancelRequested(void* context) {
    return WindowOf(context)->CancelRequested();
}

// The cancel's warning, unless the program is about to end on a close request.
void HostShowCancelWarning(void* context, const std::string& text) {
    if (!WindowOf(context)->ClosingProgram()) ShowWarning(text);
}

} // namespace

BuildHost WindowedBuildHost(Tfprogress* window) {
    BuildHost host = DialogBuildHost();
    host.SaveSettings = HostSaveSettings;
    if (!window) return host;
    host.context = window;
    host.SetSourceLine = HostSetSourceLine;
    host.SetTargetLine = HostSetTargetLine;
    host.UpdateProgress = HostUpdateProgress;
    host.PumpMessages = HostPumpMessages;
    host.CancelRequested = HostCancelRequested;
    host.ShowWarning = HostShowCancelWarning;
    return host;
}

} // namespace tv
