// The build host of the native maker: no window and no questions. Messages go to standard error
// in English; a progress bar is drawn there when it is a terminal.
#ifndef NATIVE_TERMINAL_HOST_H
#define NATIVE_TERMINAL_HOST_H

#include <stdint.h>

#include <string>

#include "selection.h"
#include "tvbuild.h"

namespace nt {

struct HostState {
    bool quiet = false;        // no success line, no progress bar
    bool verbose = false;      // the success line without a terminal; pack names each file
    bool terminal = false;     // standard error is a terminal
    bool progressBar = false;  // a terminal that can redraw a line (TERM is not "dumb")
    int terminalFd = 2;        // where the bar is drawn: its width is read from it
    int columns = 80;          // the terminal's width, read again after SIGWINCH
    std::string currentFile;   // the source line of the progress display
    bool barShown = false;     // a bar line waits to be ended
    int64_t lastDraw = 0;      // when the bar was drawn last (monotonic milliseconds)
    int32_t lastPermille = -1; // and at what share
    const Selection* selection = nullptr; // what pack takes from the source, null for all
};

// The display settings of a command: the terminal, TERM and the -q/-v switches.
HostState DisplayState(bool quiet, bool verbose);
// True when a success line ("The archive was created", "OK") is to be shown: on a terminal or
// with -v, never with -q.
bool ShowsSuccess(const HostState& state);

// The host over state (which must outlive the build). A stop signal cancels the build.
tv::BuildHost NativeBuildHost(HostState& state);
// The width of the terminal open at fd (TIOCGWINSZ), 80 when it gives none.
int TerminalColumns(int fd);
// From now on a change of the terminal's size (SIGWINCH) has the next drawing read the width again.
void WatchTerminalSize();
// Draws the bar at permille of the whole, with the name of the file at work, never past the
// terminal's last column but one (a line that fills it would wrap on some terminals); at most ten
// times a second (a redraw per block would flood a slow terminal), and always at 100%.
void DrawProgress(HostState& state, int32_t permille, const std::string& file);
// Ends a bar line left on the terminal.
void EndProgress(HostState& state);

// The English text of an engine message (the engine's own texts are code page 936); a text that
// has no translation is given back as it is.
std::string EnglishText(const std::string& text);

} // namespace nt

#endif
