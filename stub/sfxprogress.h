// What the extractor's progress bar shows for a number of bytes done out of a total: where the
// filled part ends and the percent text drawn over it.
#ifndef SFXPROGRESS_H
#define SFXPROGRESS_H

#include <stdint.h>

namespace stub {

// The bar's inner rectangle in the 320 x 96 window.
const int BarLeft = 16, BarTop = 60, BarRight = 304, BarBottom = 80;
const int BarWidth = BarRight - BarLeft; // 288

struct BarView {
    int end;         // right edge of the filled part, BarLeft .. BarRight
    char percent[6]; // "0 %" .. "100 %", at most 5 characters
};

// ratio = done / total in single precision (0 when total is 0); the percent is ratio x 100
// rounded to the nearest whole number, a tie to the even one; the fill is ratio x 288 truncated.
BarView ComputeBar(int64_t done, int64_t total);

} // namespace stub

#endif
