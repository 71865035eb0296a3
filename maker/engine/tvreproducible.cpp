#include "tvreproducible.h"

#include <errno.h>
#include <stdlib.h>

namespace tv {

int64_t ParseSourceDateEpoch(const char* text) {
    if (!text || !*text) return -1;
    if (*text < '0' || *text > '9') return -2; // no sign, no blank
    char* end = nullptr;
    errno = 0;
    long long epoch = strtoll(text, &end, 10);
    if (errno != 0 || *end != '\0' || epoch > 0xFFFFFFFFll) return -2;
    return epoch;
}

int64_t SourceDateEpoch() {
    return ParseSourceDateEpoch(getenv("SOURCE_DATE_EPOCH"));
}

} // namespace tv
