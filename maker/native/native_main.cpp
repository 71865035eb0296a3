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

#include "archive_commands.h"
#include "carried_images.h"
#include "command_line.h"
#include "pack_command.h"
#include "reproducible.h"
#include "exit_status.h"
#include "stop_signals.h"
#include "terminal_text.h"
#include "osfs_names.h"
#include "tvarchiveid.h"

namespace {

const char Usage[] =
    "Usage:\n"
    "  tolvane pack [switches] SOURCE TARGET [PROGRAM] [FOLDER]\n"
    "  tolvane list [--json] ARCHIVE\n"
    "  tolvane test ARCHIVE\n"
    "  tolvane extract ARCHIVE DIR\n"
    "  tolvane --help | --version\n"
    "\n"
    "pack builds the archive tolvane.exe builds from the same folder and switches:\n"
    "  -me  extract only (default)        -mf  extract, run PROGRAM, remove the files\n"
    "  -ft  temp folder (default)  -fd desktop  -fp documents  -fc current folder\n"
    "  -fm  the custom FOLDER, the archive's own text (%VARIABLES% are expanded on Windows)\n"
    "  -e   open the folder after extraction   -s  silent   -d  self-deleting archive\n"
    "  -o   replace an existing TARGET         -c, -h  accepted, change nothing\n"
    "PROGRAM is a path inside SOURCE; its icon and version go into the archive. The archive is\n"
    "written beside TARGET and renamed over it when complete: a failed build keeps the old one.\n"
    "\n"
    "Options (short switches may be bundled, as -qo; -- ends the switches):\n"
    "  --codepage N       code page of the names in the archive (default 936)\n"
    "  --archive-id ID    pack: the archive's ArchiveId (ten hex digits)\n"
    "  --parameters TEXT  pack: the command parameters of PROGRAM (-mf)\n"
    "  --exclude PATTERN  pack: leave out what matches, repeatable; .gitignore patterns: a\n"
    "                     trailing / matches folders only, a leading or inner / anchors to\n"
    "                     SOURCE, ** spans folders, no / matches a name at any depth; case\n"
    "                     is ignored as on Windows; one that matches nothing is a warning\n"
    "  --files-from FILE  pack: only the paths FILE lists, one a line (- for standard input)\n"
    "  -j, --jobs N       pack: packing threads (default: the processors this process may use)\n"
    "  -q, --quiet        no progress bar and no success line\n"
    "  -v, --verbose      the success line without a terminal; pack names each file\n"
    "  --json             list: the listing as JSON\n"
    "SOURCE_DATE_EPOCH set: pack stores later file times as it, in UTC, and derives the\n"
    "ArchiveId from the archive's bytes (unless --archive-id gives one).\n"
    "\n";

void SeedIds() {
    uint32_t seed = static_cast<uint32_t>(time(nullptr)) ^ (static_cast<uint32_t>(getpid()) << 16);
    if (FILE* f = fopen("/dev/urandom", "rb")) {
        if (fread(&seed, sizeof seed, 1, f) != 1) seed ^= static_cast<uint32_t>(clock());
        fclose(f);
    }
    tv::SeedArchiveIds(seed);
}

// The exit status of the command (the reading commands give a Windows code).
int RunCommand(const nt::Options& o) {
    nt::HostState host = nt::DisplayState(o.quiet, o.verbose);
    if (o.command == "pack") return nt::RunPack(o, host);
    int code;
    if (o.command == "list") {
        code = nt::RunList(o.operands[0], o.json);
    } else {
        // The success line only on a terminal or with -v; a failure is always said.
        bool quiet = !nt::ShowsSuccess(host);
        code = o.command == "test" ? nt::RunTest(o.operands[0], quiet)
                                   : nt::RunExtract(o.operands[0], o.operands[1], quiet);
    }
    if (nt::StopSignal() != 0) return nt::StatusSignalBase + nt::StopSignal();
    return nt::StatusOfCode(static_cast<uint32_t>(code));
}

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
    if (!error.empty()) {
        fprintf(stderr, "tolvane: %s (tolvane --help shows the usage)\n", error.c_str());
        return nt::StatusUsage;
    }
    if (o.help) return fputs(Usage, stdout), fputs(nt::StatusTable, stdout), Flushed(0);
    if (o.version) return printf("tolvane %s (Linux)\n", TOLVANE_VERSION), Flushed(0);
    if (!osfs::SelectNameCodePage(o.codePage)) {
        nt::PrintMessage("code page " + std::to_string(o.codePage) + " is not supported here");
        return nt::StatusUsage;
    }
    o.sourceDateEpoch = nt::SourceDateEpoch();
    if (o.sourceDateEpoch == -2) {
        nt::PrintMessage("SOURCE_DATE_EPOCH must be a number of seconds since 1970");
        return nt::StatusUsage;
    }
    if (o.sourceDateEpoch >= 0 && o.command == "pack") osfs::ClampListedTimes(o.sourceDateEpoch);
    nt::InstallImages();
    SeedIds();
    if (o.haveArchiveId) tv::FixArchiveId(o.archiveId);
    nt::InstallStopSignals();
    return Flushed(RunCommand(o));
}
