// The stub inflates zlib streams only (inflateInit, window bits 15), never gzip ones, so zlib's
// CRC-32, which only the gzip wrapper checks, is never called. Defining it here keeps the static
// library's CRC tables (about 7 KB) out of the image that heads every archive.
#include <zlib.h>

extern "C" uLong ZEXPORT crc32(uLong crc, const Bytef*, uInt) {
    return crc;
}
