// The ArchiveId generator (splitmix64), the hash of an archive's bytes and the ArchiveId's text
// form.
#include "tvarchiveid.h"

#include <stdio.h>

#include "sfxformat.h"

namespace tv {

ArchiveIdGenerator::ArchiveIdGenerator(uint32_t seed)
    : state_(0x9E3779B97F4A7C15ull * (seed + 1ull)) {}

uint32_t ArchiveIdGenerator::Next() {
    // splitmix64: well mixed even from consecutive seeds.
    uint64_t z = (state_ += 0x9E3779B97F4A7C15ull);
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
    z ^= z >> 31;
    return static_cast<uint32_t>(z % ArchiveIdNumberLimit); // 0 .. 2,147,483,646
}

void ArchiveIdHash::Add(const void* data, size_t count) {
    const uint8_t* bytes = static_cast<const uint8_t*>(data);
    uint64_t h = hash_;
    for (size_t i = 0; i < count; ++i)
        h = (h ^ bytes[i]) * 0x100000001B3ull;
    hash_ = h;
}

uint32_t ArchiveIdHash::Number() const {
    return static_cast<uint32_t>(hash_ % ArchiveIdNumberLimit);
}

ArchiveIdSource DrawnFrom(ArchiveIdGenerator& generator) {
    ArchiveIdSource s;
    s.generator = &generator;
    return s;
}

ArchiveIdSource FixedArchiveId(uint32_t number) {
    ArchiveIdSource s;
    s.kind = ArchiveIdSource::Fixed;
    s.number = number;
    return s;
}

ArchiveIdSource ArchiveIdFromContent() {
    ArchiveIdSource s;
    s.kind = ArchiveIdSource::FromContent;
    return s;
}

std::string ArchiveIdText(uint32_t number) {
    char id[16];
    // 32 bits fill at most eight digits, so the text starts with at least two zeros: 255 gives
    // 00000000FF.
    snprintf(id, sizeof id, "%010X", static_cast<unsigned>(number));
    return id;
}

bool ParseArchiveId(const std::string& text, uint32_t* number) {
    if (text.size() != sfx::ArchiveIdChars) return false;
    uint64_t value = 0;
    for (char c : text) {
        int digit = (c >= '0' && c <= '9') ? c - '0' : (c >= 'A' && c <= 'F') ? c - 'A' + 10 : -1;
        if (digit < 0) return false;
        // Ten digits make at most 40 bits, so this cannot overflow.
        value = value * 16 + static_cast<uint64_t>(digit);
    }
    // Checked before narrowing, which would drop high bits: 007FFFFFFE passes, 007FFFFFFF does
    // not. On failure *number stays untouched.
    if (value >= ArchiveIdNumberLimit) return false;
    *number = static_cast<uint32_t>(value);
    return true;
}

} // namespace tv
