#include "tverrors.h"

#include <stdio.h>

#include "osfs.h"
#include "tvrequest.h"

#ifdef _WIN32
#include <windows.h>
#endif

namespace tv {

std::string SystemErrorText(uint32_t code) {
#ifdef _WIN32
    char* text = nullptr;
    DWORD n = FormatMessageA(FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM |
                                 FORMAT_MESSAGE_IGNORE_INSERTS,
                             nullptr, code, 0, reinterpret_cast<char*>(&text), 0, nullptr);
    std::string s;
    if (n != 0 && text) s.assign(text, n);
    if (text) LocalFree(text);
    while (!s.empty() && (s.back() == '\r' || s.back() == '\n' || s.back() == ' '))
        s.pop_back();
    if (!s.empty()) return s;
#else
    switch (code) {
    case osfs::ErrorFileNotFound:
        return "The system cannot find the file specified.";
    case osfs::ErrorPathNotFound:
        return "The system cannot find the path specified.";
    case osfs::ErrorAccessDenied:
        return "Access is denied.";
    case osfs::ErrorNotEnoughMemory:
        return "Not enough memory resources are available to process this command.";
    case osfs::ErrorInvalidData:
        return "The data is invalid.";
    case osfs::ErrorCrc:
        return "Data error (cyclic redundancy check).";
    case osfs::ErrorHandleEof:
        return "Reached the end of the file.";
    case osfs::ErrorInvalidParameter:
        return "The parameter is incorrect.";
    case osfs::ErrorBadArguments:
        return "One or more arguments are not correct.";
    case osfs::ErrorDiskFull:
        return "There is not enough space on the disk.";
    case osfs::ErrorFilenameTooLong:
        return "The filename or extension is too long.";
    case osfs::ErrorAlreadyExists:
        return "Cannot create a file when that file already exists.";
    case osfs::ErrorNoUnicodeTranslation:
        return "No mapping for the Unicode character exists in the target multi-byte code page.";
    default:
        break;
    }
#endif
    char fallback[40];
    snprintf(fallback, sizeof fallback, "System error %u", static_cast<unsigned>(code));
    return fallback;
}

void ThrowLastError(const std::string& path) {
    uint32_t code = osfs::LastError();
    throw BuildError(SystemErrorText(code) + "\r\n\r\n" + path);
}

} // namespace tv
