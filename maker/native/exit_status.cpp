#include "exit_status.h"

namespace nt {

int StatusOfCode(uint32_t code) {
    if (code == 0) return StatusSuccess;
    // Code 5 stays 5; code 2 would look like a usage error, so it becomes 125, as 1113 does.
    if (code >= FirstPassedCode && code <= LastPassedCode) return static_cast<int>(code);
    return StatusOtherCode;
}

const StatusRow StatusRows[] = {
    {"0", "success"},
    {"1", "pack refused the request, the tree cannot be packed or the build failed; standard "
          "output could not be written"},
    {"2", "usage error: an unknown switch, a bad value of an option, a missing or surplus "
          "operand, a malformed SOURCE_DATE_EPOCH"},
    {"3-124", "the Windows code of the failure: 3 no such folder, 5 access denied, 13 damaged or "
              "unsafe archive, 23 checksum mismatch, 38 not an archive or cut short, 112 not "
              "enough room"},
    {"125", "a failure whose Windows code is 1, 2 or above 124 (160 a damaged block, 206 a path "
            "too long, 1113 a name the code page cannot hold); the message gives the full code"},
    {"129, 130, 143", "stopped by SIGHUP, SIGINT, SIGTERM"},
};
const size_t StatusRowCount = sizeof StatusRows / sizeof StatusRows[0];

std::string StatusTableText() {
    const size_t indent = 17, width = 79;
    std::string out = "Exit status:\n";
    for (const StatusRow& row : StatusRows) {
        std::string line = "  " + std::string(row.status);
        line.resize(indent - 1, ' ');
        std::string text = row.meaning;
        for (size_t at = 0; at < text.size();) { // words up to the width, then a new line
            size_t end = text.find(' ', at);
            if (end == std::string::npos) end = text.size();
            if (line.size() + 1 + (end - at) > width) {
                out += line + "\n";
                line.assign(indent - 1, ' ');
            }
            line += " " + text.substr(at, end - at);
            at = end + 1;
        }
        out += line + "\n";
    }
    return out;
}

} // namespace nt
