// tolvane on Linux: packs a folder into the same archive tolvane.exe makes, and lists, tests and
// extracts archives. The command line is read here; each command lives in its own unit.
#include <errno.h>
#include <locale.h>
#include <malloc.h>
#include <signal.h>
#include <stdio.h>
#include <string.h>
#include <time.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "carried_images.h"
#include "command_line.h"
#include "reproducible.h"
#include "exit_status.h"
#include "stop_signals.h"
#include "terminal_text.h"
#include "osfs.h"
#include "osfs_names.h"
#include "tvarchiveid.h"
#include "tvreproducible.h"

namespace {

// Standard output is the result of list, --help and --version: a write that failed (a full
// disk, a closed pipe or descriptor) is a failure, not a success with nothing said.
int Flushed(int status) {
    if (fflush(stdout) == 0 && !ferror(stdout)) return status;
    int error = errno;
    nt::PrintMessage(std::string("standard output: ") + strerror(error ? error : EIO));
    return status == nt::StatusSuccess ? nt::StatusFailed : status;
}

} // namespace

int main(int argc, char** argv) {
    // Names are compared in upper case as Windows does, which needs the Unicode character classes.
    setlocale(LC_CTYPE, "C.UTF-8");
    // Buffers of 1 MiB and more (the pipeline's blocks) get pages of their own and give them back
    // when freed. glibc would otherwise raise that threshold after the first freed block and keep
    // the freed blocks in each thread's heap, so that the process held far more than the blocks
    // in flight (690 MB instead of 450 for a 1 GiB file of random bytes on 15 packers).
    mallopt(M_MMAP_THRESHOLD, 1 << 20);
    nt::Options o;
    std::string error = nt::ReadOptions(std::vector<std::string>(argv + 1, argv + argc), &o);
    if (!error.empty()) return nt::ReportUsageError(error);
    if (o.help)
        return fputs(nt::HelpText().c_str(), stdout), fputs(nt::StatusTableText().c_str(), stdout),
               Flushed(0);
    if (o.version) return printf("tolvane %s (Linux)\n", TOLVANE_VERSION), Flushed(0);
    if (!osfs::SelectNameCodePage(o.codePage)) {
        nt::PrintMessage("code page " + std::to_string(o.codePage) + " is not supported here");
        return nt::StatusUsage;
    }
    o.sourceDateEpoch = tv::SourceDateEpoch();
    if (o.sourceDateEpoch == -2) {
        nt::PrintMessage("SOURCE_DATE_EPOCH must be a number of seconds since 1970");
        return nt::StatusUsage;
    }
    if (o.sourceDateEpoch >= 0 && o.command->bit == nt::PackCommand)
        osfs::ClampListedTimes(o.sourceDateEpoch);
    tv::ArchiveIdGenerator drawn(nt::RandomSeed());
    tv::BuildInputs inputs;
    nt::TakeCarriedImages(&inputs);
    inputs.ArchiveId = nt::ArchiveIdOf(o, drawn);
    nt::InstallStopSignals();
    return Flushed(o.command->run(o, inputs));
}
