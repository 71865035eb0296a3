// The helpers the extractor's units share (see sfxrun.h).
#include "sfxrun.h"

#include <string.h>

#include "sfxpath.h"

namespace stub {

bool WithDelimiter(char* path, size_t capacity) {
    return sfx::PathWithDelimiter(path, capacity, osfs::IsLeadByte);
}
void DropDelimiter(char* path) {
    sfx::RemoveDelimiter(path, osfs::IsLeadByte);
}

bool CopyText(char* out, size_t capacity, const char* text) {
    size_t n = strlen(text);
    if (n + 1 > capacity) {
        if (capacity) out[0] = 0;
        return false;
    }
    memcpy(out, text, n + 1);
    return true;
}

bool AppendTo(char* out, size_t capacity, const char* text, size_t length) {
    size_t n = strlen(out);
    if (n + length + 1 > capacity) return false;
    memcpy(out + n, text, length);
    out[n + length] = 0;
    return true;
}

Code Fail(ExtractRun& run, Code code, const char* detail) {
    CopyText(run.detail, DetailCapacity, detail);
    return code;
}
Code SystemFailure(ExtractRun& run, const char* path) {
    return Fail(run, sfx::LastErrorOr(sfx::ErrorUnknownFailure), path);
}
void Pump(ExtractRun& run) {
    if (run.env.PumpMessages) run.env.PumpMessages(run.env.context);
}

Code StopCode(ExtractRun& run) {
    if (!run.env.StopRequested || !run.env.StopRequested(run.env.context)) return 0;
    return Fail(run, osfs::ErrorCancelled, "");
}

namespace {
bool IsBlankOrControl(uint8_t c) {
    return c <= ' ';
}
} // namespace

bool IsBlank(const char* text) {
    for (const uint8_t* p = reinterpret_cast<const uint8_t*>(text); *p; ++p)
        if (!IsBlankOrControl(*p)) return false;
    return true;
}

} // namespace stub
