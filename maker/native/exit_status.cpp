/*
 * Maps Windows codes to exit statuses and holds the help text that describes the mapping, so the
 * two must change together.
 */
#include "exit_status.h"

namespace nt {

int StatusOfCode(uint32_t code) {
    if (code == 0) return StatusSuccess;
    // Code 5 stays 5; code 2 would look like a usage error, so it becomes 125, as 1113 does.
    if (code >= FirstPassedCode && code <= LastPassedCode) return static_cast<int>(code);
    return StatusOtherCode;
}

const char StatusTable[] =
    "Exit status:\n"
    "  0        success\n"
    "  1        pack refused the request or the build failed; output could not be written\n"
    "  2        usage error (unknown switch, missing or surplus operand)\n"
    "  3-124    the Windows code of the failure: 3 no such folder, 5 access denied,\n"
    "           13 damaged or unsafe archive, 23 checksum mismatch, 38 not an archive or\n"
    "           cut short, 112 not enough room\n"
    "  125      a failure whose Windows code is 1, 2 or above 124 (the message gives it)\n"
    "  129, 130, 143  stopped by SIGHUP, SIGINT, SIGTERM\n";

} // namespace nt
