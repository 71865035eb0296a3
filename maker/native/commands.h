// The commands of native tolvane in one table: each one's name, operands and what runs it. The
// command line finds a command here by its name; main runs what it found.
#ifndef NATIVE_COMMANDS_H
#define NATIVE_COMMANDS_H

#include <stddef.h>

#include <string>

#include "tvrequest.h"

namespace nt {

struct Options;

// A command's bit in the set of commands that take an option.
enum CommandSet : unsigned {
    PackCommand = 1,
    ListCommand = 2,
    TestCommand = 4,
    ExtractCommand = 8,
    AnyCommand = 15,
};

struct Command {
    const char* name;
    unsigned bit;
    const char* synopsis; // what follows the name in the usage
    const char* operands; // the operands named in a usage error ("ARCHIVE and DIR")
    int operandCount;     // how many it takes; -1: as many as the maker's switches ask (pack)
    // Runs it with what a build takes (the carried images, the ArchiveId source); the exit status.
    int (*run)(const Options& options, const tv::BuildInputs& inputs);
};

extern const Command Commands[];
extern const size_t CommandCount;

// The command of that name, null for none.
const Command* FindCommand(const std::string& name);

} // namespace nt

#endif
