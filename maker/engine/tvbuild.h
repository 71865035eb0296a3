// The build job: turns one build request into one archive file.
//
// The job is portable: everything it shows or asks goes through BuildHost, so the same code runs
// headless, behind the progress window, and in the native unit tests.
#ifndef TVBUILD_H
#define TVBUILD_H

#include <stdint.h>

#include "tvrequest.h"

namespace tv {

void NormalizeInputs(BuildRequest& request);
// Tidies the request, has it saved, checks the paths and asks before replacing the target.
bool ValidateBuild(BuildRequest& request, const BuildOptions& options, const BuildHost& host);
// Writes the archive; true when completed, false when the user cancelled. Throws BuildError.
bool BuildArchive(BuildRequest request, const BuildOptions& options, const BuildHost& host);

} // namespace tv

#endif
