#include "commands.h"

#include "archive_commands.h"
#include "command_line.h"
#include "exit_status.h"
#include "pack_command.h"
#include "stop_signals.h"
#include "terminal_host.h"

namespace nt {

namespace {
// The status of a reading command that ended with a Windows code.
int Ended(int code) {
    if (StopSignal() != 0) return StatusSignalBase + StopSignal();
    return StatusOfCode(static_cast<uint32_t>(code));
}

// The success line only on a terminal or with -v; a failure is always said.
bool Quiet(const Options& o) {
    return !ShowsSuccess(DisplayState(o.quiet, o.verbose));
}

int Pack(const Options& o, const tv::BuildInputs& inputs) {
    HostState host = DisplayState(o.quiet, o.verbose);
    return RunPack(o, inputs, host);
}
int List(const Options& o, const tv::BuildInputs&) {
    return Ended(RunList(o.operands[0], o.json));
}
int Test(const Options& o, const tv::BuildInputs&) {
    return Ended(RunTest(o.operands[0], Quiet(o)));
}
int Extract(const Options& o, const tv::BuildInputs&) {
    return Ended(RunExtract(o.operands[0], o.operands[1], Quiet(o)));
}
} // namespace

const Command Commands[] = {
    {"pack", PackCommand, "[switches] SOURCE TARGET [PROGRAM] [FOLDER]",
     "SOURCE and TARGET, then PROGRAM with -mf and FOLDER with -fm", -1, Pack},
    {"list", ListCommand, "[--json] ARCHIVE", "ARCHIVE", 1, List},
    {"test", TestCommand, "ARCHIVE", "ARCHIVE", 1, Test},
    {"extract", ExtractCommand, "ARCHIVE DIR", "ARCHIVE and DIR", 2, Extract},
};
const size_t CommandCount = sizeof Commands / sizeof Commands[0];

const Command* FindCommand(const std::string& name) {
    for (const Command& c : Commands)
        if (name == c.name) return &c;
    return nullptr;
}

} // namespace nt
