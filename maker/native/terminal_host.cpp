#include "terminal_host.h"

#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <time.h>
#include <unistd.h>

#include "stop_signals.h"
#include "terminal_text.h"
#include "tvprogress.h"
#include "tvresources.h"
#include "u_messages.h"

namespace nt {

namespace {
const int BarWidth = 30;
const int64_t RedrawMilliseconds = 100;

int64_t NowMilliseconds() {
    struct timespec t;
    clock_gettime(CLOCK_MONOTONIC, &t);
    return int64_t(t.tv_sec) * 1000 + t.tv_nsec / 1000000;
}

HostState& StateOf(void* context) {
    return *static_cast<HostState*>(context);
}

void Say(void* context, const std::string& text) {
    EndProgress(StateOf(context));
    PrintMessage(DisplayText(EnglishText(text)));
}

void Inform(void* context, const std::string& text) {
    if (ShowsSuccess(StateOf(context))) Say(context, text);
}

// There is nobody to ask: an existing target stays, as a No would keep it.
bool Refuse(void* context, const std::string& text) {
    Say(context, text);
    return false;
}

void SetSourceLine(void* context, const std::string& text) {
    HostState& state = StateOf(context);
    state.currentFile = DisplayText(text);
    if (state.verbose && !state.quiet && text != tv::MsgInitialization) {
        EndProgress(state);
        PrintMessage("packing " + state.currentFile);
    }
}

void UpdateProgress(void* context, int32_t fileDone, int32_t fileSize, int64_t doneTotal,
                    int64_t total) {
    HostState& state = StateOf(context);
    // Before the scan has summed the sizes there is nothing to show a share of.
    tv::ProgressView view = tv::ComputeProgress(fileDone, fileSize, doneTotal, total);
    DrawProgress(state, total > 0 ? view.TotalPosition : 0, state.currentFile);
}

// The transplant as tolvane.exe does it on the NT family.
void Transplant(void*, const std::string& executable, std::vector<uint8_t>& image,
                const std::function<bool()>& turn) {
    tv::TransplantResourcesInImage(executable, &image, turn);
}

bool KeepItem(void* context, const std::string& name) {
    return Keeps(*StateOf(context).selection, ExactText(name));
}

bool CancelRequested(void*) {
    return StopSignal() != 0;
}
} // namespace

std::string EnglishText(const std::string& text) {
    static const struct {
        const char* engine;
        const char* english;
        bool stop; // said after the signal that stopped the build
    } table[] = {
        {tv::MsgOverwriteTarget, "The target file exists already; -o replaces it", false},
        {tv::MsgBuildSucceeded, "The archive was created", false},
        // The unfinished archive is a temporary file beside the target (target_file.h).
        {tv::MsgBuildAborted, ": the unfinished archive was removed, the target is as it was",
         true},
        {tv::MsgBuildAbortedNoTarget, ": no archive was made, the target is as it was", true},
        {tv::MsgCompressionError, "Compression error", false},
    };
    for (const auto& row : table) {
        if (text != row.engine) continue;
        if (!row.stop) return row.english;
        std::string stopped = StoppedText();
        stopped[0] = 'S';
        return stopped + row.english;
    }
    return text;
}

tv::BuildHost NativeBuildHost(HostState& state) {
    tv::BuildHost host;
    host.context = &state;
    host.ShowError = Say;
    host.ShowWarning = Say;
    host.ShowInformation = Inform;
    host.AskYesNo = [](void* c, const std::string& text, bool) { return Refuse(c, text); };
    host.TransplantResources = Transplant;
    host.CancelRequested = CancelRequested;
    if (state.selection) host.KeepItem = KeepItem;
    if ((state.progressBar || state.verbose) && !state.quiet) {
        host.SetSourceLine = SetSourceLine;
        host.UpdateProgress = UpdateProgress;
    }
    return host;
}

HostState DisplayState(bool quiet, bool verbose) {
    HostState state;
    state.quiet = quiet;
    state.verbose = verbose;
    state.terminal = isatty(2) != 0;
    const char* term = getenv("TERM");
    state.progressBar = state.terminal && !(term && strcmp(term, "dumb") == 0);
    return state;
}

bool ShowsSuccess(const HostState& state) {
    return !state.quiet && (state.terminal || state.verbose);
}

void DrawProgress(HostState& state, int32_t permille, const std::string& file) {
    if (!state.progressBar || state.quiet) return;
    int64_t now = NowMilliseconds();
    bool completes = permille >= tv::ProgressMax && state.lastPermille < tv::ProgressMax;
    if (state.barShown && !completes && now - state.lastDraw < RedrawMilliseconds) return;
    state.lastDraw = now;
    state.lastPermille = permille;
    int filled = permille * BarWidth / tv::ProgressMax;
    std::string bar(static_cast<size_t>(filled), '#');
    bar.resize(BarWidth, '.');
    // The end of a long name, cut at the start of a UTF-8 character.
    size_t from = file.size() > 40 ? file.size() - 37 : 0;
    while (from > 0 && from < file.size() && (static_cast<uint8_t>(file[from]) & 0xC0) == 0x80)
        ++from;
    std::string name = from ? "..." + file.substr(from) : file;
    fprintf(stderr, "\r[%s] %3d%%  %s\x1b[K", bar.c_str(), permille / 10, name.c_str());
    fflush(stderr);
    state.barShown = true;
}

void EndProgress(HostState& state) {
    if (!state.barShown) return;
    fputc('\n', stderr);
    state.barShown = false;
}

} // namespace nt
