// The system's own text for a Windows error code, as the errors that leave a build carry it.
#ifndef TVERRORS_H
#define TVERRORS_H

#include <stdint.h>

#include <string>

namespace tv {

// FormatMessage text of the code on Windows (without its trailing line break); elsewhere the
// English text of the codes the engine meets.
std::string SystemErrorText(uint32_t code);

// Throws BuildError with the text of the last OS error and the path concerned.
[[noreturn]] void ThrowLastError(const std::string& path);

} // namespace tv

#endif
