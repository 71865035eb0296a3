/*
 * Clamps the share of bytes done to 0 .. 1 and derives both the fill edge and the percent text
 * from that one ratio.
 */
#include "sfxprogress.h"

namespace stub {

BarView ComputeBar(int64_t done, int64_t total) {
    float ratio = total != 0 ? static_cast<float>(static_cast<double>(done) / total) : 0.0f;
    // A damaged archive could pass its declared total; the bar never leaves its well.
    if (!(ratio >= 0.0f)) ratio = 0.0f;
    if (ratio > 1.0f) ratio = 1.0f;

    BarView v;
    v.end = BarLeft + static_cast<int>(static_cast<double>(ratio) * BarWidth);

    double scaled = static_cast<double>(ratio) * 100.0;
    int whole = static_cast<int>(scaled);
    double fraction = scaled - whole;
    // 1/8 gives 12.5 and stays 12; 3/8 gives 37.5 and becomes 38.
    if (fraction > 0.5 || (fraction == 0.5 && (whole & 1) != 0)) ++whole;

    char digits[4];
    int n = 0;
    do {
        digits[n++] = static_cast<char>('0' + whole % 10);
        whole /= 10;
    } while (whole != 0 && n < 3);
    // The digits came out lowest first, so they are copied backwards; "100 %" and its terminator
    // fill percent.
    int k = 0;
    while (n > 0)
        v.percent[k++] = digits[--n];
    v.percent[k++] = ' ';
    v.percent[k++] = '%';
    v.percent[k] = 0;
    return v;
}

} // namespace stub
