// The build job: turns one build request into one archive file.
//
// The job is portable: everything it shows or asks goes through BuildHost, so the same code runs
// headless, behind the progress window, and in the native unit tests.
#ifndef TVBUILD_H
#define TVBUILD_H

#include <stdint.h>

#include "tvrequest.h"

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
// The ArchiveId text of a number: ten upper-case hexadecimal digits.
std::string ArchiveIdText(uint32_t number);
// The number of an ArchiveId text of exactly that form (and of a number the generator can draw);
// false for any other text.
bool ParseArchiveId(const std::string& text, uint32_t* number);

void NormalizeInputs(BuildRequest& request);
// Tidies the request, has it saved, checks the paths and asks before replacing the target.
bool ValidateBuild(BuildRequest& request, const BuildOptions& options, const BuildHost& host);
// Writes the archive; true when completed, false when the user cancelled. Throws BuildError.
bool BuildArchive(BuildRequest request, const BuildOptions& options, const BuildHost& host);

} // namespace tv

#endif
