// The checksum, size text and DOS time rules; pure functions, no OS calls.
#include "u_shared.h"

namespace sfx {

uint32_t ByteSum(const void* data, uint32_t length) {
    const uint8_t* p = static_cast<const uint8_t*>(data);
    uint32_t sum = 0;
    for (uint32_t i = 0; i < length; ++i) sum += p[i];
    return sum;
}

namespace {
struct SizeRow {
    unsigned shift;    // divisor is 2^shift
    unsigned decimals;
    const char* unit;
};
// Largest unit first, because FormatSizeWith takes the first row the size reaches; the byte row
// must stay at index 4, its fallback.
const SizeRow kRows[] = {
    {40, 4, " TB"}, {30, 3, " GB"}, {20, 2, " MB"}, {10, 1, " kB"}, {0, 0, " B"},
};
const uint64_t kPow10[] = {1, 10, 100, 1000, 10000};

// Collects the digits lowest first and then reverses them into out; the do loop runs once even for
// 0, which gives "0". No terminator is written.
size_t PutDecimal(uint64_t v, char* out) {
    char digits[24];
    size_t n = 0;
    do {
        digits[n++] = static_cast<char>('0' + v % 10);
        v /= 10;
    } while (v != 0);
    for (size_t i = 0; i < n; ++i) out[i] = digits[n - 1 - i];
    return n;
}
} // namespace

size_t FormatSizeWith(int64_t size, char decimalSeparator, char out[FormatSizeCapacity]) {
    bool negative = size < 0;
    // Negating after the cast keeps the lowest int64_t defined: its magnitude 2^63 fits only the
    // unsigned type.
    uint64_t m = negative ? 0 - static_cast<uint64_t>(size) : static_cast<uint64_t>(size);
    const SizeRow* row = &kRows[4];
    for (const SizeRow& r : kRows) {
        if (m >= (static_cast<uint64_t>(1) << r.shift) && r.shift != 0) {
            row = &r;
            break;
        }
    }
    // The divisor is a power of two, so the quotient is exact: split it into whole and fraction
    // and round the fraction's decimal digits half away from zero with integer arithmetic.
    uint64_t whole = m >> row->shift;
    uint64_t remainder = m & ((static_cast<uint64_t>(1) << row->shift) - 1);
    // For 1536 bytes the kB row leaves whole 1 and remainder 512; 5120 >> 10 is 5 with no rest, so
    // the text is "1.5 kB".
    uint64_t scaled = remainder * kPow10[row->decimals]; // below 2^54
    uint64_t fraction = scaled >> row->shift;
    uint64_t rest = scaled - (fraction << row->shift);
    if (row->shift != 0 && rest * 2 >= (static_cast<uint64_t>(1) << row->shift)) ++fraction;
    // Rounding up can fill the fraction: 1048575 bytes give 1023 and 9, the rest rounds 9 to 10,
    // and the carry makes "1024.0 kB", since the unit is not chosen again.
    if (fraction == kPow10[row->decimals] && row->decimals != 0) {
        fraction = 0;
        ++whole;
    }
    size_t n = 0;
    if (negative) out[n++] = '-';
    n += PutDecimal(whole, out + n);
    if (row->decimals != 0) {
        out[n++] = decimalSeparator;
        char digits[8];
        for (unsigned i = 0; i < row->decimals; ++i) {
            // Filled from the right so that leading zeros stay: a fraction of 5 in the MB row
            // becomes "05".
            digits[row->decimals - 1 - i] = static_cast<char>('0' + fraction % 10);
            fraction /= 10;
        }
        for (unsigned i = 0; i < row->decimals; ++i) out[n++] = digits[i];
    }
    for (const char* u = row->unit; *u; ++u) out[n++] = *u;
    out[n] = 0;
    return n;
}

uint32_t DosTimeFromLocal(const LocalTime& t) {
    if (t.year < 1980) return (0u << 25) | (1u << 21) | (1u << 16); // 1980-01-01 00:00:00
    if (t.year > 2107)                                                 // 2107-12-31 23:59:58
        return (127u << 25) | (12u << 21) | (31u << 16) | (23u << 11) | (59u << 5) | 29u;
    uint32_t date = (static_cast<uint32_t>(t.year - 1980) << 9) |
                    (static_cast<uint32_t>(t.month) << 5) | static_cast<uint32_t>(t.day);
    // Seconds are kept in steps of two: 59 is stored as 29 and reads back as 58.
    uint32_t time = (static_cast<uint32_t>(t.hour) << 11) |
                    (static_cast<uint32_t>(t.minute) << 5) | static_cast<uint32_t>(t.second / 2);
    return (date << 16) | time;
}

bool LocalFromDosTime(uint32_t dosTime, LocalTime* t) {
    uint32_t date = dosTime >> 16, time = dosTime & 0xFFFF;
    t->year = 1980 + static_cast<int>(date >> 9);
    t->month = static_cast<int>((date >> 5) & 15);
    t->day = static_cast<int>(date & 31);
    t->hour = static_cast<int>(time >> 11);
    t->minute = static_cast<int>((time >> 5) & 63);
    t->second = static_cast<int>((time & 31) * 2);
    // t is filled in even when this gives false. A seconds field of 30 or 31 yields 60 or 62 and
    // is refused.
    return t->month >= 1 && t->month <= 12 && t->day >= 1 && t->hour < 24 && t->minute < 60 &&
           t->second < 60;
}

} // namespace sfx
