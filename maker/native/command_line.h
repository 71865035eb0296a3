// The native command line, read strictly in the usual Linux way: short switches may be bundled
// ("-qo" is "-q -o"), "--" ends the switches, and an unknown switch, a bad value or a surplus
// operand is a usage error. Every option is one row of a table (its names, its value, the
// commands that take it, what it sets), from which --help is written too. The switches of pack
// keep their meaning in tolvane.exe; this unit only finds them and hands them on in tolvane.exe's
// spelling.
#ifndef NATIVE_COMMAND_LINE_H
#define NATIVE_COMMAND_LINE_H

#include <stdint.h>

#include <string>
#include <vector>

#include "commands.h"

namespace nt {

struct Options {
    bool help = false, version = false;
    const Command* command = nullptr; // null with --help or --version alone
    uint32_t codePage = 936;
    bool haveArchiveId = false;
    uint32_t archiveId = 0;
    bool quiet = false, verbose = false, json = false;
    uint32_t jobs = 0; // packing threads, 0: as many as this process may use
    bool haveParameters = false;
    std::string parameters;           // the program's command parameters (pack -mf)
    std::vector<std::string> exclude; // --exclude PATTERN, in order (pack)
    std::string filesFrom;            // --files-from FILE, "" when not given (pack)
    int64_t sourceDateEpoch = -1;     // SOURCE_DATE_EPOCH (from the environment), -1 when unset
    // pack: the maker's switches as tolvane.exe spells them ("-mf", "-fd", "-o", ...), in order.
    std::vector<std::string> switches;
    std::vector<std::string> operands; // after the command, in their order
};

// Reads the arguments after the program's name; "" or the one-line text of what is wrong (a
// usage error).
std::string ReadOptions(const std::vector<std::string>& args, Options* options);

// Says a usage error on standard error, with the hint to --help; gives the usage status.
int ReportUsageError(const std::string& error);

// The code pages --codepage takes: Windows' ANSI code pages, one of which an archive's names are
// read in on Windows.
bool IsAnsiCodePage(uint32_t codePage);

// What --help prints: the usage of each command, then the switches and options of the table.
std::string HelpText();

} // namespace nt

#endif
