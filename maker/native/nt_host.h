// The build host of the native maker: no window and no questions. Messages go to standard error
// in English; a progress bar is drawn there when it is a terminal.
#ifndef NT_HOST_H
#define NT_HOST_H

#include <string>

#include "tvbuild.h"

namespace nt {

struct HostState {
    bool quiet = false;       // no success line, no progress bar
    bool progressBar = false; // standard error is a terminal
    std::string currentFile;  // the source line of the progress display
    bool barShown = false;    // a bar line waits to be ended
};

// The host over state (which must outlive the build).
tv::BuildHost NativeBuildHost(HostState& state);
// Draws the bar at permille of the whole, with the name of the file at work.
void DrawProgress(HostState& state, int32_t permille, const std::string& file);
// Ends a bar line left on the terminal.
void EndProgress(HostState& state);

// The English text of an engine message (the engine's own texts are code page 936); a text that
// has no translation is given back as it is.
std::string EnglishText(const std::string& text);

} // namespace nt

#endif
