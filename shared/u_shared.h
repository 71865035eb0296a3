// Helpers that the maker and the stub both carry and that must give identical results in both.
#ifndef U_SHARED_H
#define U_SHARED_H

#include <stddef.h>
#include <stdint.h>

namespace sfx {

// Unsigned 32-bit wrapping sum of the bytes: the arithmetic of every entry checksum.
uint32_t ByteSum(const void* data, uint32_t length);

// Longest text FormatSize writes, terminator included ("-8388608.0000 TB" and the like).
const size_t FormatSizeCapacity = 32;

// Human-readable size ("1.50 MB") with the given decimal separator (the locale's is
// osfs::DecimalSeparator()); rounding is half away from zero on the exact decimal digits. Writes a
// terminated text into out and returns its length.
size_t FormatSizeWith(int64_t size, char decimalSeparator, char out[FormatSizeCapacity]);

// Broken-down local time, as the file system's clock shows it.
struct LocalTime {
    int year, month, day, hour, minute, second;
};
// DOS date/time (date high, time low). Times before 1980 or after 2107 are stored as the nearest
// representable DOS time instead of an undefined value.
uint32_t DosTimeFromLocal(const LocalTime& t);
// The converse; gives false for a value that is no valid DOS date and time.
bool LocalFromDosTime(uint32_t dosTime, LocalTime* t);

} // namespace sfx

#endif
