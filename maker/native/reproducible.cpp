#include "reproducible.h"

#include <stdio.h>
#include <time.h>
#include <unistd.h>

namespace nt {

uint32_t RandomSeed() {
    uint32_t seed = static_cast<uint32_t>(time(nullptr)) ^ (static_cast<uint32_t>(getpid()) << 16);
    if (FILE* f = fopen("/dev/urandom", "rb")) {
        if (fread(&seed, sizeof seed, 1, f) != 1) seed ^= static_cast<uint32_t>(clock());
        fclose(f);
    }
    return seed;
}

tv::ArchiveIdSource ArchiveIdOf(const Options& o, tv::ArchiveIdGenerator& drawn) {
    if (o.haveArchiveId) return tv::FixedArchiveId(o.archiveId);
    if (o.sourceDateEpoch >= 0) return tv::ArchiveIdFromContent();
    return tv::DrawnFrom(drawn);
}

} // namespace nt
