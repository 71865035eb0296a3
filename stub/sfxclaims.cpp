// The claimed output paths (see sfxclaims.h).
#include "sfxclaims.h"

#include <stdlib.h>
#include <string.h>

#include "osfs.h"
#include "sfxpath.h"

namespace stub {

namespace {

// Two kinds of key per folded prefix: a claimed file stands exactly there, or below it.
uint64_t ExactKey(uint64_t hash) {
    return hash | 1;
}
uint64_t BelowKey(uint64_t hash) {
    uint64_t k = hash & ~uint64_t(1);
    return k != 0 ? k : 2; // 0 marks a free slot
}

// Calls visit(hash, last) for every prefix of path that ends before a separator, and for the
// whole path (last): FNV-1a over the folded bytes, so that every case form of a name meets.
template <typename Visit> void ForEachPrefix(const char* path, Visit visit) {
    uint64_t hash = 14695981039346656037ull;
    size_t length = strlen(path);
    for (size_t i = 0; i < length;) {
        uint8_t c[2];
        size_t n = sfx::FoldedChar(path, length, i, osfs::IsLeadByte, c);
        if (n == 1 && c[0] == '\\' && i > 0) visit(hash, false);
        for (size_t k = 0; k < n; ++k)
            hash = (hash ^ c[k]) * 1099511628211ull;
        i += n;
    }
    visit(hash, true);
}

size_t SlotOf(const PathClaims& claims, uint64_t key) {
    size_t mask = claims.capacity - 1;
    size_t i = size_t(key ^ (key >> 29)) & mask;
    while (claims.slots[i].key != 0 && claims.slots[i].key != key)
        i = (i + 1) & mask;
    return i;
}

bool Grow(PathClaims& claims) {
    size_t capacity = claims.capacity ? claims.capacity * 2 : 256;
    ClaimSlot* slots = static_cast<ClaimSlot*>(malloc(capacity * sizeof(ClaimSlot)));
    if (!slots) return false;
    memset(slots, 0, capacity * sizeof(ClaimSlot));
    PathClaims grown = {slots, capacity, claims.used};
    for (size_t i = 0; i < claims.capacity; ++i)
        if (claims.slots[i].key != 0)
            grown.slots[SlotOf(grown, claims.slots[i].key)] = claims.slots[i];
    free(claims.slots);
    claims = grown;
    return true;
}

void Add(PathClaims& claims, uint64_t key) {
    ClaimSlot& s = claims.slots[SlotOf(claims, key)];
    if (s.key == 0) {
        s.key = key;
        ++claims.used;
    }
    ++s.count;
}

// Drops one count of key; a key whose count reaches 0 leaves, and the keys probed after it move
// up so that every key stays reachable from its home slot.
void Remove(PathClaims& claims, uint64_t key) {
    if (claims.capacity == 0) return;
    size_t i = SlotOf(claims, key);
    if (claims.slots[i].key == 0 || --claims.slots[i].count != 0) return;
    size_t mask = claims.capacity - 1;
    claims.slots[i].key = 0;
    --claims.used;
    for (size_t j = (i + 1) & mask; claims.slots[j].key != 0; j = (j + 1) & mask) {
        ClaimSlot moved = claims.slots[j];
        claims.slots[j].key = 0;
        claims.slots[SlotOf(claims, moved.key)] = moved;
    }
}

bool Has(const PathClaims& claims, uint64_t key) {
    return claims.capacity != 0 && claims.slots[SlotOf(claims, key)].key == key;
}

} // namespace

size_t ClaimKeys(const char* path) {
    size_t keys = 0;
    ForEachPrefix(path, [&](uint64_t, bool) { ++keys; });
    return keys;
}

bool Claim(PathClaims& claims, const char* path) {
    size_t keys = ClaimKeys(path);
    while ((claims.used + keys) * 2 > claims.capacity)
        if (!Grow(claims)) return false;
    ForEachPrefix(path,
                  [&](uint64_t h, bool last) { Add(claims, last ? ExactKey(h) : BelowKey(h)); });
    return true;
}

void Unclaim(PathClaims& claims, const char* path) {
    ForEachPrefix(path,
                  [&](uint64_t h, bool last) { Remove(claims, last ? ExactKey(h) : BelowKey(h)); });
}

bool Touches(const PathClaims& claims, const char* path) {
    if (claims.used == 0) return false;
    bool touches = false;
    ForEachPrefix(path, [&](uint64_t h, bool last) {
        // A claimed file above path, or at it; or one below path.
        touches = touches || Has(claims, ExactKey(h)) || (last && Has(claims, BelowKey(h)));
    });
    return touches;
}

void FreeClaims(PathClaims& claims) {
    free(claims.slots);
    claims.slots = 0;
    claims.capacity = claims.used = 0;
}

} // namespace stub
