// The system's own text for a Windows error code, as the errors that leave a build carry it.
#ifndef TVERRORS_H
#define TVERRORS_H

#include <stdint.h>

#include <exception>
#include <string>

namespace tv {

// The system's text of the code (osfs::SystemMessage), or "System error N" where it has none.
std::string SystemErrorText(uint32_t code);

// The text of the calling thread's last OS error and the path concerned, as a build error says it.
std::string LastErrorText(const std::string& path);
// Throws BuildError with that text.
[[noreturn]] void ThrowLastError(const std::string& path);

// What a caught exception tells the user: its own text, except that running out of memory (which
// the library reports as "std::bad_alloc" and the like) is the system's out-of-memory message.
std::string ExceptionText(const std::exception& error);

} // namespace tv

#endif
