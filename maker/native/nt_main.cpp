// tolvane on Linux: packs a folder into the same archive tolvane.exe makes, and lists, tests and
// extracts archives. The command line is read here; each command lives in its own unit.
#include <locale.h>
#include <malloc.h>
#include <signal.h>
#include <stdio.h>
#include <time.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "nt_archive.h"
#include "nt_images.h"
#include "nt_options.h"
#include "nt_pack.h"
#include "nt_text.h"
#include "osfs_names.h"
#include "tvbuild.h"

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
    "PROGRAM is a path inside SOURCE; its icon and version go into the archive.\n"
    "\n"
    "Options:\n"
    "  --codepage N       code page of the names in the archive (default 936)\n"
    "  --archive-id ID    the archive's ArchiveId (ten hex digits), for reproducible builds\n"
    "  -q, --quiet        no progress bar and no success line\n"
    "  --json             list: the listing as JSON\n"
    "\n"
    "Exit status: 0 on success; pack gives 1 when it refuses a request (a missing source, an\n"
    "existing target without -o) or a build fails. list, test and extract end with the Windows\n"
    "code the archive itself would end with for the damage.\n";

void Stop(int) {
    nt::InterruptRequested = 1;
}

void SeedIds() {
    uint32_t seed = static_cast<uint32_t>(time(nullptr)) ^ (static_cast<uint32_t>(getpid()) << 16);
    if (FILE* f = fopen("/dev/urandom", "rb")) {
        if (fread(&seed, sizeof seed, 1, f) != 1) seed ^= static_cast<uint32_t>(clock());
        fclose(f);
    }
    tv::SeedArchiveIds(seed);
}

int RunCommand(const nt::Options& o) {
    nt::HostState host;
    host.quiet = o.quiet;
    host.progressBar = isatty(2) != 0;
    if (o.command == "pack") return nt::RunPack(o.arguments, host);
    if (o.command == "list") return nt::RunList(o.arguments[0], o.json);
    if (o.command == "test") return nt::RunTest(o.arguments[0], o.quiet);
    return nt::RunExtract(o.arguments[0], o.arguments[1], o.quiet);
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
        nt::PrintMessage(error + "\n(tolvane --help shows the usage)");
        return 1;
    }
    if (o.help) return fputs(Usage, stdout), 0;
    if (o.version) return printf("tolvane %s (Linux)\n", TOLVANE_VERSION), 0;
    if (!osfs::SelectNameCodePage(o.codePage)) {
        nt::PrintMessage("code page " + std::to_string(o.codePage) + " is not supported here");
        return 1;
    }
    nt::InstallImages();
    SeedIds();
    if (o.haveArchiveId) tv::FixArchiveId(o.archiveId);
    signal(SIGINT, Stop);
    signal(SIGTERM, Stop);
    return RunCommand(o);
}
