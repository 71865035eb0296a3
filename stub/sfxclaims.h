// The output paths of the files handed to the writer threads and not yet finished, so that the
// extraction never lets an entry run ahead of an earlier file it could meet: one for the same
// path (Windows compares names without case), for a folder above that path or for a path below
// it. Keys are hashes of the folded paths; two paths that only share a hash wait for each other
// without need, never the other way round.
#ifndef SFXCLAIMS_H
#define SFXCLAIMS_H

#include <stddef.h>
#include <stdint.h>

namespace stub {

struct ClaimSlot {
    uint32_t key; // 0: free
    uint32_t count;
};

// An open-addressing table of keys with counts, grown by doubling; empty until the first claim.
struct PathClaims {
    ClaimSlot* slots;
    size_t capacity; // a power of two, or 0
    size_t used;
};

// Claims a file's path: the path itself and every folder above it. False when memory runs out
// (nothing is claimed then).
bool Claim(PathClaims& claims, const char* path);
// Gives back what Claim took for the same path.
void Unclaim(PathClaims& claims, const char* path);
// Whether a claimed file is at path, below it or in a folder above it.
bool Touches(const PathClaims& claims, const char* path);
// The bytes the table takes for each key, to count into the memory in flight.
const size_t ClaimBytesPerKey = 2 * sizeof(ClaimSlot);
// Keys a claim of path takes: one per component.
size_t ClaimKeys(const char* path);
void FreeClaims(PathClaims& claims);

} // namespace stub

#endif
