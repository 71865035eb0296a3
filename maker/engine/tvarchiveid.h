// The ArchiveId every archive carries: ten upper-case hexadecimal digits naming the archive's temp
// folder and its run mutex on the extracting machine. Drawn from a seeded generator, or fixed so
// that a build can be repeated byte for byte.
#ifndef TVARCHIVEID_H
#define TVARCHIVEID_H

#include <stdint.h>

#include <string>

namespace tv {

// ArchiveId numbers lie below this.
const uint32_t ArchiveIdNumberLimit = 2147483647u;

// Seeds the generator behind every archive's ArchiveId (once, at start-up).
void SeedArchiveIds(uint32_t seed);
// A new random number from 0 to 2,147,483,646.
uint32_t NextArchiveIdNumber();
// Every following archive carries the ArchiveId of this number instead of a drawn one, so that a
// build can be repeated byte for byte.
void FixArchiveId(uint32_t number);
// The number the next archive carries: the fixed one if any, else a newly drawn one.
uint32_t ArchiveIdNumberForBuild();
// The ArchiveId text of a number: ten upper-case hexadecimal digits.
std::string ArchiveIdText(uint32_t number);
// The number of an ArchiveId text of exactly that form (and of a number the generator can draw);
// false for any other text.
bool ParseArchiveId(const std::string& text, uint32_t* number);

} // namespace tv

#endif
