// Progress arithmetic in exact integers: the file bar rounds half to even, the total bar and the
// percentage are cut toward zero.
#include "tvprogress.h"

#include <stdio.h>

#include "osfs.h"
#include "u_shared.h"

namespace tv {

namespace {
// num / den rounded to the nearest whole number, halves to the even neighbour (den != 0).
int64_t RoundHalfEven(int64_t num, int64_t den) {
    if (den < 0) num = -num, den = -den;
    bool negative = num < 0;
    uint64_t n = negative ? 0 - static_cast<uint64_t>(num) : static_cast<uint64_t>(num);
    uint64_t d = static_cast<uint64_t>(den);
    uint64_t q = n / d, r = n % d;
    if (2 * r > d || (2 * r == d && (q & 1) != 0)) ++q;
    return negative ? -static_cast<int64_t>(q) : static_cast<int64_t>(q);
}
} // namespace

ProgressView ComputeProgress(int32_t fileDone, int32_t fileSize, int64_t doneTotal, int64_t total) {
    ProgressView v;
    v.FilePosition = fileSize == 0 ? ProgressMax
                                   : static_cast<int32_t>(RoundHalfEven(
                                         static_cast<int64_t>(ProgressMax) * fileDone, fileSize));
    v.SetSizeText = false;
    if (total == 0) {
        v.TotalPosition = ProgressMax;
        return v;
    }
    int64_t d = doneTotal + fileDone;
    // Totals stay far below 2^53, so these products cannot overflow.
    v.TotalPosition = static_cast<int32_t>(ProgressMax * d / total);
    int percent = static_cast<int>(d * 100 / total);
    char done[sfx::FormatSizeCapacity], all[sfx::FormatSizeCapacity];
    sfx::FormatSizeWith(d, osfs::DecimalSeparator(), done);
    sfx::FormatSizeWith(total, osfs::DecimalSeparator(), all);
    char text[2 * sfx::FormatSizeCapacity + 32];
    snprintf(text, sizeof text, "%s / %s   (%d%%)", done, all, percent);
    v.SetSizeText = true;
    v.SizeText = text;
    return v;
}

} // namespace tv
