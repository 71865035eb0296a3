// The ArchiveId generator (splitmix64) and the ArchiveId's text form.
#include "tvarchiveid.h"

#include <stdio.h>

#include "sfxformat.h"

namespace tv {

namespace {
uint64_t g_idState = 0x853C49E6748FEA9Bull;
// A separate flag, since 0 is itself a number that can be fixed.
bool g_idFixed = false;
uint32_t g_fixedId = 0;
} // namespace

void SeedArchiveIds(uint32_t seed) {
    g_idState = 0x9E3779B97F4A7C15ull * (seed + 1ull);
}

uint32_t NextArchiveIdNumber() {
    // splitmix64: well mixed even from consecutive seeds.
    uint64_t z = (g_idState += 0x9E3779B97F4A7C15ull);
    // Unsigned 64-bit arithmetic wraps, which the mixing relies on.
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
    z ^= z >> 31;
    return static_cast<uint32_t>(z % ArchiveIdNumberLimit); // 0 .. 2,147,483,646
}

void FixArchiveId(uint32_t number) {
    g_idFixed = true;
    g_fixedId = number;
}

uint32_t ArchiveIdNumberForBuild() {
    // With a fixed number the generator does not advance.
    return g_idFixed ? g_fixedId : NextArchiveIdNumber();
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
