// Texts between the terminal and the seam: the terminal speaks UTF-8 with "/" paths, the engine
// and the extractor speak the chosen code page with "\" paths.
#ifndef NATIVE_TERMINAL_TEXT_H
#define NATIVE_TERMINAL_TEXT_H

#include <string>

namespace nt {

// Where a path outside the code page is rooted (osfs_names.h): at the path itself (a folder to
// pack or extract into, an archive to read) or at its folder (a target, whose own name must fit).
enum class RootAt { Path, Folder };

// A UTF-8 path as the seam takes it: as it is when the code page holds it (and the current folder,
// for a relative one), else made absolute and reached through a native root. False when even so
// the code page cannot hold it, or when it holds a "\" (which the seam would read as a separator).
bool SeamPath(const std::string& native, std::string* ansi, RootAt at = RootAt::Path);

// A code page text (a message, a path, an entry name) as the terminal shows it: UTF-8, LF line
// ends, and with asPath "/" for "\" (a Windows text such as a custom folder keeps its "\") and
// the native path for a root's stand-in. Bytes the code page does not define are shown as \xNN,
// and the other control characters as NameText shows them.
std::string DisplayText(const std::string& ansi, bool asPath = true);
// The same for a listing, where the text is an archive's own and must not add a line or rewrite
// the terminal: every control character (C0, DEL, C1) is shown as \xNN or \u00NN, and the
// characters that turn the direction of what follows as \uNNNN.
std::string ListedText(const std::string& ansi, bool asPath = true);
// The same with every character kept, CR and controls included, for JSON (which escapes them).
std::string ExactText(const std::string& ansi, bool asPath = true);

// A native name or path (the system's bytes, meant as UTF-8) as every message prints it, the same
// way a listing shows an archive's names: a control character (C0, DEL, C1) as \xNN or \u00NN,
// the characters that turn the direction of what follows as \uNNNN, and a byte that is no part
// of valid UTF-8 as \xNN. A name so never adds a line to a message or rewrites the terminal.
std::string NameText(const std::string& native);

// True when the text is valid UTF-8.
bool IsUtf8(const std::string& text);

// Writes "tolvane: " and the text to standard error, each further line indented.
void PrintMessage(const std::string& utf8);

} // namespace nt

#endif
