// The native command line: the command, the options of this program, and the arguments that
// go on to the command (for pack, the switches and parameters of tolvane.exe).
#ifndef NT_OPTIONS_H
#define NT_OPTIONS_H

#include <stdint.h>

#include <string>
#include <vector>

namespace nt {

struct Options {
    bool help = false, version = false;
    std::string command; // pack, list, test or extract
    uint32_t codePage = 936;
    bool haveArchiveId = false;
    uint32_t archiveId = 0;
    bool quiet = false, json = false;
    std::vector<std::string> arguments; // in their order, the options above taken out
};

// Reads the arguments after the program's name; "" or the text of what is wrong.
std::string ReadOptions(const std::vector<std::string>& args, Options* options);

} // namespace nt

#endif
