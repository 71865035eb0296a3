// Texts between the terminal and the seam: the terminal speaks UTF-8 with "/" paths, the engine
// and the extractor speak the chosen code page with "\" paths.
#ifndef NT_TEXT_H
#define NT_TEXT_H

#include <string>

namespace nt {

// A UTF-8 path as the seam takes it. False when the code page cannot hold it, or when it holds a
// "\" (which the seam would read as a separator).
bool SeamPath(const std::string& native, std::string* ansi);

// A code page text (a message, a path, an entry name) as the terminal shows it: UTF-8, LF line
// ends, and with asPath "/" for "\" (a Windows text such as a custom folder keeps its "\").
// Bytes the code page does not define are shown as \xNN.
std::string DisplayText(const std::string& ansi, bool asPath = true);
// The same for a listing, where the text is an archive's own and must not add a line or rewrite
// the terminal: every control character (C0, DEL, C1) is shown as \xNN or \u00NN, and the
// characters that turn the direction of what follows as \uNNNN.
std::string ListedText(const std::string& ansi, bool asPath = true);
// The same with every character kept, CR and controls included, for JSON (which escapes them).
std::string ExactText(const std::string& ansi, bool asPath = true);

// Writes "tolvane: " and the text to standard error, each further line indented.
void PrintMessage(const std::string& utf8);

} // namespace nt

#endif
