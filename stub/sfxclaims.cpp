// The claimed output paths (see sfxclaims.h).
#include "sfxclaims.h"

#include <stdlib.h>
#include <string.h>

#include "osfs.h"
#include "sfxpath.h"

namespace stub {

namespace {

// Two kinds of key per folded prefix: a claimed file stands exactly there, or below it.
uint32_t ExactKey(uint32_t hash) {
    return hash | 1;
}
uint32_t BelowKey(uint32_t hash) {
    uint32_t k = hash & ~1u;
    return k != 0 ? k : 2; // 0 marks a free slot
}

typedef void (*PrefixVisit)(void* context, uint32_t hash, bool last);

// Calls visit for every prefix of path that ends before a separator, and for the whole path
// (last): FNV-1a over the folded bytes, so that every case form of a name meets.
void ForEachPrefix(const char* path, PrefixVisit visit, void* context) {
    uint32_t hash = 2166136261u;
    size_t length = strlen(path);
    for (size_t i = 0; i < length;) {
        uint8_t c[2];
        size_t n = sfx::FoldedChar(path, length, i, osfs::IsLeadByte, c);
        if (n == 1 && c[0] == '\\' && i > 0) visit(context, hash, false);
        for (size_t k = 0; k < n; ++k)
            hash = (hash ^ c[k]) * 16777619u;
        i += n;
    }
    visit(context, hash, true);
}

size_t SlotOf(const PathClaims& claims, uint32_t key) {
    size_t mask = claims.capacity - 1;
    size_t i = size_t(key ^ (key >> 15)) & mask;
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

void Add(PathClaims& claims, uint32_t key) {
    ClaimSlot& s = claims.slots[SlotOf(claims, key)];
    if (s.key == 0) {
        s.key = key;
        ++claims.used;
    }
    ++s.count;
}

// Drops one count of key; a key whose count reaches 0 leaves, and the keys probed after it move
// up so that every key stays reachable from its home slot.
void Remove(PathClaims& claims, uint32_t key) {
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

bool Has(const PathClaims& claims, uint32_t key) {
    return claims.capacity != 0 && claims.slots[SlotOf(claims, key)].key == key;
}

void CountKey(void* keys, uint32_t, bool) {
    ++*static_cast<size_t*>(keys);
}
void AddKey(void* claims, uint32_t hash, bool last) {
    Add(*static_cast<PathClaims*>(claims), last ? ExactKey(hash) : BelowKey(hash));
}
void RemoveKey(void* claims, uint32_t hash, bool last) {
    Remove(*static_cast<PathClaims*>(claims), last ? ExactKey(hash) : BelowKey(hash));
}

struct TouchQuery {
    const PathClaims* claims;
    bool touches;
};
// A claimed file above the path, or at it; or one below the path.
void TouchKey(void* query, uint32_t hash, bool last) {
    TouchQuery& q = *static_cast<TouchQuery*>(query);
    q.touches =
        q.touches || Has(*q.claims, ExactKey(hash)) || (last && Has(*q.claims, BelowKey(hash)));
}

} // namespace

size_t ClaimKeys(const char* path) {
    size_t keys = 0;
    ForEachPrefix(path, CountKey, &keys);
    return keys;
}

bool Claim(PathClaims& claims, const char* path) {
    size_t keys = ClaimKeys(path);
    while ((claims.used + keys) * 2 > claims.capacity)
        if (!Grow(claims)) return false;
    ForEachPrefix(path, AddKey, &claims);
    return true;
}

void Unclaim(PathClaims& claims, const char* path) {
    ForEachPrefix(path, RemoveKey, &claims);
}

bool Touches(const PathClaims& claims, const char* path) {
    if (claims.used == 0) return false;
    TouchQuery q = {&claims, false};
    ForEachPrefix(path, TouchKey, &q);
    return q.touches;
}

void FreeClaims(PathClaims& claims) {
    free(claims.slots);
    claims.slots = 0;
    claims.capacity = claims.used = 0;
}

} // namespace stub
