// The ArchiveId every archive carries: ten upper-case hexadecimal digits naming the archive's temp
// folder and its run mutex on the extracting machine. Drawn from a generator the caller keeps,
// fixed by the caller, or derived from the archive's own bytes so that a build can be repeated
// byte for byte.
#ifndef TVARCHIVEID_H
#define TVARCHIVEID_H

#include <stddef.h>
#include <stdint.h>

#include <string>

namespace tv {

// ArchiveId numbers lie below this.
const uint32_t ArchiveIdNumberLimit = 2147483647u;

// Draws ArchiveId numbers (splitmix64): the same seed gives the same sequence, and consecutive
// seeds (ticks of a clock) give different ones.
class ArchiveIdGenerator {
  public:
    explicit ArchiveIdGenerator(uint32_t seed);
    // A new number from 0 to 2,147,483,646.
    uint32_t Next();

  private:
    uint64_t state_;
};

// The number of an archive's bytes: FNV-1a (64 bits) over every byte of the file as written with
// ArchiveId 0, fed in order, piece by piece.
class ArchiveIdHash {
  public:
    void Add(const void* data, size_t count);
    uint32_t Number() const;

  private:
    uint64_t hash_ = 0xCBF29CE484222325ull;
};

// Where a build's ArchiveId comes from. Drawn: the generator's next number, so that two builds
// get two temp folders (the generator is the caller's and outlives the build). Fixed: `number`.
// FromContent: the archive is written with ArchiveId 0, then given the number of its own bytes
// (ArchiveIdHash), so that one input gives one archive while two contents get two folders.
struct ArchiveIdSource {
    enum Kind { Drawn, Fixed, FromContent };
    Kind kind = Drawn;
    ArchiveIdGenerator* generator = nullptr;
    uint32_t number = 0;
};
ArchiveIdSource DrawnFrom(ArchiveIdGenerator& generator);
ArchiveIdSource FixedArchiveId(uint32_t number);
ArchiveIdSource ArchiveIdFromContent();

// The ArchiveId text of a number: ten upper-case hexadecimal digits.
std::string ArchiveIdText(uint32_t number);
// The number of an ArchiveId text of exactly that form (and of a number the generator can draw);
// false for any other text.
bool ParseArchiveId(const std::string& text, uint32_t* number);

} // namespace tv

#endif
