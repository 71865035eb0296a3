// Bounded little-endian reading of untrusted bytes: every read reports failure instead of reading
// past the end, and once a read fails the reader stays failed.
#ifndef BYTEREADER_H
#define BYTEREADER_H

#include <stddef.h>
#include <stdint.h>
#include <string.h>

namespace sfx {

// Moves a cursor through borrowed memory, which must outlive the reader. The functions keep pos at
// or below size and leave it unmoved on failure. A failed integer read returns 0, also a valid
// value, so callers test ok, once after several reads if they like. The Put and Get helpers take
// bare pointers and check no bounds.
struct ByteReader {
    const uint8_t* data;
    size_t size;
    size_t pos;
    bool ok;
};

inline ByteReader MakeReader(const uint8_t* data, size_t size) {
    ByteReader r = {data, size, 0, true};
    return r;
}
// Comparing with the remainder avoids pos + n, which could wrap for a huge n. With size 10 and pos
// 8, n = 3 fails because 3 > 2.
inline bool CanRead(const ByteReader& r, size_t n) { return r.ok && n <= r.size - r.pos; }
inline bool Seek(ByteReader& r, size_t pos) {
    // A pos equal to size is accepted; only a later read of one or more bytes fails.
    if (!r.ok || pos > r.size) return r.ok = false;
    r.pos = pos;
    return true;
}
inline bool Skip(ByteReader& r, size_t n) {
    if (!CanRead(r, n)) return r.ok = false;
    r.pos += n;
    return true;
}
inline bool ReadBytes(ByteReader& r, void* out, size_t n) {
    if (!CanRead(r, n)) return r.ok = false;
    memcpy(out, r.data + r.pos, n);
    r.pos += n;
    return true;
}
inline uint8_t ReadU8(ByteReader& r) {
    if (!CanRead(r, 1)) return r.ok = false, 0;
    return r.data[r.pos++];
}
inline uint16_t ReadU16(ByteReader& r) {
    if (!CanRead(r, 2)) return r.ok = false, 0;
    const uint8_t* p = r.data + r.pos;
    r.pos += 2;
    return static_cast<uint16_t>(p[0] | (p[1] << 8));
}
inline uint32_t ReadU32(ByteReader& r) {
    if (!CanRead(r, 4)) return r.ok = false, 0;
    const uint8_t* p = r.data + r.pos;
    r.pos += 4;
    // Widening before the shift matters: a byte promotes to signed int, which 0x80 << 24 would
    // overflow.
    return static_cast<uint32_t>(p[0]) | (static_cast<uint32_t>(p[1]) << 8) |
           (static_cast<uint32_t>(p[2]) << 16) | (static_cast<uint32_t>(p[3]) << 24);
}

inline void PutU16(uint8_t* p, uint16_t v) {
    p[0] = static_cast<uint8_t>(v);
    p[1] = static_cast<uint8_t>(v >> 8);
}
inline void PutU32(uint8_t* p, uint32_t v) {
    p[0] = static_cast<uint8_t>(v);
    p[1] = static_cast<uint8_t>(v >> 8);
    p[2] = static_cast<uint8_t>(v >> 16);
    p[3] = static_cast<uint8_t>(v >> 24);
}
inline uint16_t GetU16(const uint8_t* p) { return static_cast<uint16_t>(p[0] | (p[1] << 8)); }
inline uint32_t GetU32(const uint8_t* p) {
    return static_cast<uint32_t>(p[0]) | (static_cast<uint32_t>(p[1]) << 8) |
           (static_cast<uint32_t>(p[2]) << 16) | (static_cast<uint32_t>(p[3]) << 24);
}

} // namespace sfx

#endif
