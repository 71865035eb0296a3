#include "terminal_host.h"

#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/ioctl.h>
#include <time.h>
#include <unistd.h>
#include <wchar.h>

#include <atomic>

#include "stop_signals.h"
#include "target_file.h"
#include "terminal_text.h"
#include "tvprogress.h"
#include "tvresources.h"
#include "u_messages.h"

namespace nt {

namespace {
const int BarWidth = 30;
const int64_t RedrawMilliseconds = 100;

std::atomic<bool> g_resized(false); // set by SIGWINCH
static_assert(std::atomic<bool>::is_always_lock_free, "a signal handler stores into it");

void OnResize(int) {
    g_resized.store(true);
}

// The columns a UTF-8 character takes on the terminal (2 for most CJK), and its length in bytes.
int CharacterColumns(const std::string& text, size_t at, size_t* length) {
    mbstate_t state;
    memset(&state, 0, sizeof state);
    wchar_t c;
    size_t n = mbrtowc(&c, text.c_str() + at, text.size() - at, &state);
    if (n == 0 || n > text.size() - at) n = 1; // not UTF-8 (the text is escaped): a byte each
    *length = n;
    int columns = n == 1 ? 1 : wcwidth(c);
    return columns < 0 ? 1 : columns;
}

int TextColumns(const std::string& text) {
    int columns = 0;
    for (size_t i = 0, n; i < text.size(); i += n)
        columns += CharacterColumns(text, i, &n);
    return columns;
}

// The end of text that fits into room columns: all of it, or "..." and its last characters.
std::string FittingEnd(const std::string& text, int room) {
    if (TextColumns(text) <= room) return text;
    std::vector<size_t> starts; // of each character
    for (size_t i = 0, n; i < text.size(); i += n) {
        starts.push_back(i);
        CharacterColumns(text, i, &n);
    }
    size_t from = text.size();
    int used = 3;
    for (size_t k = starts.size(); k-- > 0;) {
        size_t n;
        int w = CharacterColumns(text, starts[k], &n);
        if (used + w > room) break;
        used += w;
        from = starts[k];
    }
    return room < 3 ? std::string() : "..." + text.substr(from);
}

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
    // The translation comes before the conversion because its table is compared with the engine's
    // original bytes.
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
    // The initialization text comes through the same callback but names no file, so it gets no
    // "packing" line.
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

// What the selection keeps, less a build's unfinished archive (the tree check warns of it).
bool KeepItem(void* context, const std::string& name, bool folder) {
    size_t slash = name.rfind('\\');
    if (IsTemporaryName(slash == std::string::npos ? name : name.substr(slash + 1))) return false;
    const Selection* selection = StateOf(context).selection;
    return !selection || Keeps(*selection, ExactText(name), folder);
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
    host.KeepItem = KeepItem;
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
    if (state.progressBar) {
        state.columns = TerminalColumns(state.terminalFd);
        WatchTerminalSize();
    }
    return state;
}

bool ShowsSuccess(const HostState& state) {
    return !state.quiet && (state.terminal || state.verbose);
}

int TerminalColumns(int fd) {
    struct winsize size;
    if (ioctl(fd, TIOCGWINSZ, &size) != 0 || size.ws_col == 0) return 80;
    return size.ws_col;
}

void WatchTerminalSize() {
    struct sigaction action;
    memset(&action, 0, sizeof action);
    action.sa_handler = OnResize;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART; // a read or write in progress goes on
    sigaction(SIGWINCH, &action, nullptr);
}

void DrawProgress(HostState& state, int32_t permille, const std::string& file) {
    if (!state.progressBar || state.quiet) return;
    int64_t now = NowMilliseconds();
    bool completes = permille >= tv::ProgressMax && state.lastPermille < tv::ProgressMax;
    if (state.barShown && !completes && now - state.lastDraw < RedrawMilliseconds) return;
    state.lastDraw = now;
    state.lastPermille = permille;
    if (g_resized.exchange(false)) state.columns = TerminalColumns(state.terminalFd);
    // "[bar] 100%  name" in the columns before the last; a narrow terminal gets a shorter bar,
    // then none, and the end of the name in what is left.
    int room = state.columns - 1;
    int barWidth = room - 7 - 14 < BarWidth ? room - 7 - 14 : BarWidth;
    char percent[16];
    snprintf(percent, sizeof percent, "%3d%%", permille / 10);
    std::string line = percent;
    if (barWidth >= 5) {
        std::string bar(static_cast<size_t>(permille * barWidth / tv::ProgressMax), '#');
        bar.resize(static_cast<size_t>(barWidth), '.');
        line = "[" + bar + "] " + line;
    }
    int left = room - static_cast<int>(line.size()) - 2;
    if (left >= 4)
        line += "  " + FittingEnd(file, left);
    else if (static_cast<int>(line.size()) > room) // not even the share fits
        line.clear();
    fprintf(stderr, "\r%s\x1b[K", line.c_str());
    fflush(stderr);
    state.barShown = true;
}

void EndProgress(HostState& state) {
    if (!state.barShown) return;
    fputc('\n', stderr);
    state.barShown = false;
}

} // namespace nt
