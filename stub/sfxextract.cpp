// The extractor's run (see sfxextract.h): its start and end, and the steps of a whole extraction.
#include "sfxextract.h"

#include <string.h>

#include "sfxpath.h"

namespace stub {

bool AcceptedEntryName(const char* name, uint32_t length) {
    return sfx::IsSafeEntryName(name, length, osfs::IsLeadByte) &&
           osfs::IsCodePageText(name, length);
}

void InitRun(ExtractRun& run, const ExtractEnvironment& env) {
    memset(&run, 0, sizeof run);
    run.env = env;
    // The reader keeps a pointer into run itself, so a run must stay at its address after this
    // call.
    run.reader.ownPath = run.OwnPath;
}

void ReleaseRun(ExtractRun& run) {
    CloseArchive(run);
    ClearTexts(run.ExtractedFiles);
    ClearTexts(run.CreatedFolders);
}

Code PrepareOutputFolder(ExtractRun& run) {
    Code code = CheckFreeSpace(run);
    if (code != 0) return code;
    return MakeFolder(run, run.OutputFolder);
}

Code ExtractIntoOutputFolder(ExtractRun& run) {
    Code code = PrepareOutputFolder(run);
    if (code != 0) return code;
    return ExtractPass(run);
}

Code ExtractArchive(ExtractRun& run) {
    Code code = ScanPass(run);
    if (code != 0) return code;
    // Reports no failure itself: an OutputFolder left empty comes back as ErrorNoFolder from the
    // free-space check.
    ResolveOutputFolder(run);
    return ExtractIntoOutputFolder(run);
}

} // namespace stub
