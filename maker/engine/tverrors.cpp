/*
 * Turns OS error codes and caught exceptions into user-facing text, with SystemErrorText supplying
 * the wording for both path functions and out-of-memory.
 */
#include "tverrors.h"

#include <stdio.h>

#include <new>
#include <stdexcept>

#include "osfs.h"
#include "tvrequest.h"

namespace tv {

std::string SystemErrorText(uint32_t code) {
    char text[512];
    uint32_t n = osfs::SystemMessage(code, text, sizeof text);
    if (n != 0) return std::string(text, n);
    // Needs at most 24 bytes: 13 of text, 10 digits and the terminator.
    char fallback[40];
    snprintf(fallback, sizeof fallback, "System error %u", static_cast<unsigned>(code));
    return fallback;
}

std::string LastErrorText(const std::string& path) {
    // Read before any text is built, since those calls could change the thread's last error.
    uint32_t code = osfs::LastError();
    return SystemErrorText(code) + "\r\n\r\n" + path;
}

void ThrowLastError(const std::string& path) {
    throw BuildError(LastErrorText(path));
}

std::string ExceptionText(const std::exception& error) {
    if (dynamic_cast<const std::bad_alloc*>(&error) ||
        dynamic_cast<const std::length_error*>(&error))
        return SystemErrorText(osfs::ErrorNotEnoughMemory);
    return error.what();
}

} // namespace tv
