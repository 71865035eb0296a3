// The exit statuses of native tolvane. StatusRows is the one table of what they mean: --help prints
// it, and the README and the man page show the same rows (a test compares all of them with it and
// with the constants here).
// A Windows code does not fit an exit status as it is (1113 would end as 89), and the statuses
// above 124 mean something to the shell; so only the codes that fit are passed on, and the
// message always prints the full code.
#ifndef NATIVE_EXIT_STATUS_H
#define NATIVE_EXIT_STATUS_H

#include <stddef.h>
#include <stdint.h>

#include <string>

namespace nt {

const int StatusSuccess = 0;
// pack refused the request or the build failed; standard output could not be written.
const int StatusFailed = 1;
// The command line is wrong: an unknown switch, a missing or surplus operand.
const int StatusUsage = 2;
// The Windows code of the failure itself when it lies from 3 to 124 (3 no such folder, 5 access
// denied, 13 damaged or unsafe archive, 23 checksum mismatch, 38 not an archive or cut short,
// 112 no room on the volume).
const uint32_t FirstPassedCode = 3, LastPassedCode = 124;
// A failure whose Windows code is 1, 2 or above 124 (160 damaged block, 206 path too long,
// 1113 a name the code page cannot hold, ...).
const int StatusOtherCode = 125;
// 128 + the signal that stopped the command: 129 SIGHUP, 130 SIGINT, 143 SIGTERM.
const int StatusSignalBase = 128;

// The exit status of a command that ended with a Windows code (0 for success).
int StatusOfCode(uint32_t code);

struct StatusRow {
    const char* status;  // "0", "3-124", "129, 130, 143"
    const char* meaning; // one sentence, plain text
};
extern const StatusRow StatusRows[];
extern const size_t StatusRowCount;

// The table as --help prints it: "Exit status:" and a row a status, its meaning wrapped.
std::string StatusTableText();

} // namespace nt

#endif
