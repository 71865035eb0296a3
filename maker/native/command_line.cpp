#include "command_line.h"

#include <stdlib.h>
#include <string.h>
#include <strings.h>

#include "exit_status.h"
#include "terminal_text.h"
#include "tvarchiveid.h"
#include "tvpipeline.h"
#include "tvstart.h"

namespace nt {

namespace {
// An option's value as given, and the option as typed ("-j", "--jobs"); "" or the error.
typedef std::string (*Handler)(Options& o, const std::string& typed, const std::string& value);

struct OptionSpec {
    const char* shortName; // the letters after "-" ("q", "mf"), null for none
    const char* longName;  // the name after "--", null for none
    const char* value;     // the value's name in --help, null when the option takes none
    unsigned commands;     // the commands that take it (CommandSet bits)
    bool maker;            // one of tolvane.exe's switches: matched in any case, handed on
    bool Options::*flag;   // what an option without a handler sets
    Handler handle;
    const char* help;
};

// Accepts decimal digits only, so signs and spaces fail. At most five digits keeps strtoul far
// from overflow: "00016" gives 16, while "0" and "000016" are refused. number may be overwritten
// even when the result is false.
bool ParseNumber(const std::string& text, uint32_t limit, uint32_t* number) {
    if (text.empty() || text.size() > 5 ||
        text.find_first_not_of("0123456789") != std::string::npos)
        return false;
    *number = static_cast<uint32_t>(strtoul(text.c_str(), nullptr, 10));
    return *number != 0 && *number <= limit;
}

const uint32_t MaxJobs = tv::MaxPackingWorkers;
// The code pages IsAnsiCodePage takes, as the texts name them.
const char AnsiCodePages[] = "874, 932, 936, 949, 950 and 1250 to 1258";

std::string CodePage(Options& o, const std::string& typed, const std::string& value) {
    if (!ParseNumber(value, 99999, &o.codePage) || !IsAnsiCodePage(o.codePage))
        return typed + " needs one of the Windows ANSI code pages " + AnsiCodePages;
    return std::string();
}
std::string ArchiveId(Options& o, const std::string& typed, const std::string& value) {
    if (!tv::ParseArchiveId(value, &o.archiveId))
        return typed + " needs ten upper-case hex digits, at most 007FFFFFFE";
    o.haveArchiveId = true;
    return std::string();
}
std::string Jobs(Options& o, const std::string& typed, const std::string& value) {
    if (!ParseNumber(value, MaxJobs, &o.jobs))
        return typed + " needs a number of threads from 1 to " + std::to_string(MaxJobs);
    return std::string();
}
std::string Parameters(Options& o, const std::string&, const std::string& value) {
    o.parameters = value;
    o.haveParameters = true;
    return std::string();
}
std::string Exclude(Options& o, const std::string& typed, const std::string& value) {
    if (value.empty()) return typed + " needs a pattern";
    o.exclude.push_back(value);
    return std::string();
}
std::string FilesFrom(Options& o, const std::string& typed, const std::string& value) {
    if (value.empty()) return typed + " needs a file (- for standard input)";
    o.filesFrom = value;
    return std::string();
}
std::string MakerSwitch(Options& o, const std::string& typed, const std::string&) {
    o.switches.push_back(typed);
    return std::string();
}

// Every option and switch. A switch of tolvane.exe is "-" and its letters in any case, as
// tolvane.exe reads it; the native options are case-sensitive.
const OptionSpec Table[] = {
    {"me", nullptr, nullptr, PackCommand, true, nullptr, MakerSwitch, "extract only (default)"},
    {"mf", nullptr, nullptr, PackCommand, true, nullptr, MakerSwitch,
     "extract, run PROGRAM, remove the files"},
    {"ft", nullptr, nullptr, PackCommand, true, nullptr, MakerSwitch,
     "extract into the temp folder (default)"},
    {"fd", nullptr, nullptr, PackCommand, true, nullptr, MakerSwitch, "... the desktop"},
    {"fp", nullptr, nullptr, PackCommand, true, nullptr, MakerSwitch, "... the documents"},
    {"fc", nullptr, nullptr, PackCommand, true, nullptr, MakerSwitch, "... the current folder"},
    {"fm", nullptr, nullptr, PackCommand, true, nullptr, MakerSwitch,
     "... the custom FOLDER (the archive's text; %VARIABLES% expand on Windows)"},
    {"e", nullptr, nullptr, PackCommand, true, nullptr, MakerSwitch,
     "open the folder after extraction"},
    {"s", nullptr, nullptr, PackCommand, true, nullptr, MakerSwitch, "silent archive"},
    {"d", nullptr, nullptr, PackCommand, true, nullptr, MakerSwitch, "self-deleting archive"},
    {"o", nullptr, nullptr, PackCommand, true, nullptr, MakerSwitch, "replace an existing TARGET"},
    {"c", nullptr, nullptr, PackCommand, true, nullptr, MakerSwitch, "accepted, changes nothing"},
    {"h", nullptr, nullptr, PackCommand, true, nullptr, MakerSwitch, "accepted, changes nothing"},
    {nullptr, "codepage", "N", AnyCommand, false, nullptr, CodePage,
     "code page of the names in the archive (default 936)"},
    {nullptr, "archive-id", "ID", PackCommand, false, nullptr, ArchiveId,
     "the archive's ArchiveId (ten hex digits)"},
    {nullptr, "parameters", "TEXT", PackCommand, false, nullptr, Parameters,
     "the command parameters of PROGRAM (-mf), at most 127 bytes"},
    {nullptr, "exclude", "PATTERN", PackCommand, false, nullptr, Exclude,
     "leave out what matches, repeatable; .gitignore patterns: a\n"
     "trailing / matches folders only, a leading or inner / anchors to\n"
     "SOURCE, ** spans folders, no / matches a name at any depth; case\n"
     "is ignored as on Windows; one that matches nothing is a warning"},
    {nullptr, "files-from", "FILE", PackCommand, false, nullptr, FilesFrom,
     "only the paths FILE lists, one a line (- for standard input)"},
    {"j", "jobs", "N", PackCommand, false, nullptr, Jobs,
     "packing threads (default: the processors this process may use)"},
    {"q", "quiet", nullptr, AnyCommand, false, &Options::quiet, nullptr,
     "no progress bar and no success line"},
    {"v", "verbose", nullptr, AnyCommand, false, &Options::verbose, nullptr,
     "the success line without a terminal; pack names each file"},
    {nullptr, "json", nullptr, ListCommand, false, &Options::json, nullptr, "the listing as JSON"},
    {nullptr, "help", nullptr, AnyCommand, false, &Options::help, nullptr, "this text"},
    {nullptr, "version", nullptr, AnyCommand, false, &Options::version, nullptr, "the version"},
};

struct Reader {
    const std::vector<std::string>& args;
    size_t next = 0;
    Options* o;
    // The options given, as typed, that only some commands take: checked once the command is
    // known.
    std::vector<std::pair<std::string, unsigned>> scoped;
};

// Gives the option its value (value: the value when it takes one); "" or the error.
std::string Apply(Reader& r, const OptionSpec& spec, const std::string& typed,
                  const std::string& value) {
    if (spec.commands != AnyCommand) r.scoped.push_back({typed, spec.commands});
    if (spec.flag) {
        r.o->*spec.flag = true;
        return std::string();
    }
    return spec.handle(*r.o, typed, value);
}

// The option's value from the next argument; false when there is none.
bool NextValue(Reader& r, std::string* value) {
    if (r.next >= r.args.size()) return false;
    *value = r.args[r.next++];
    return true;
}

// "--name", "--name=VALUE" or "--name VALUE".
std::string ReadLong(Reader& r, const std::string& arg) {
    size_t equals = arg.find('=');
    std::string name = arg.substr(0, equals);
    for (const OptionSpec& spec : Table) {
        if (!spec.longName || name.compare(2, std::string::npos, spec.longName) != 0) continue;
        std::string value;
        if (!spec.value && equals != std::string::npos)
            return "option " + NameText(name) + " takes no value";
        if (spec.value && equals != std::string::npos)
            value = arg.substr(equals + 1);
        else if (spec.value && !NextValue(r, &value))
            return name + " needs a value";
        return Apply(r, spec, name, value);
    }
    return "unknown option " + NameText(name);
}

// The option whose short name starts at bundle[at], null for none.
const OptionSpec* ShortAt(const std::string& bundle, size_t at) {
    for (const OptionSpec& spec : Table) {
        if (!spec.shortName) continue;
        size_t n = strlen(spec.shortName);
        if (bundle.size() - at < n) continue;
        bool same = spec.maker ? strncasecmp(bundle.c_str() + at, spec.shortName, n) == 0
                               : bundle.compare(at, n, spec.shortName) == 0;
        if (same) return &spec;
    }
    return nullptr;
}

// "-qo", "-j4", "-j 4", "-mf": each letter a switch or the start of one; a value runs to the end
// of the bundle or is the next argument.
std::string ReadShort(Reader& r, const std::string& arg) {
    for (size_t i = 1; i < arg.size();) {
        const OptionSpec* spec = ShortAt(arg, i);
        // The unknown switch as typed, to the end of its letters ("-mx9" names "-mx9").
        if (!spec)
            return "unknown option -" + NameText(arg.substr(i)) +
                   (i > 1 ? " in " + NameText(arg) : "");
        size_t n = strlen(spec->shortName);
        std::string typed = "-" + arg.substr(i, n), value;
        i += n;
        if (spec->value) {
            if (i < arg.size())
                value = arg.substr(i);
            else if (!NextValue(r, &value))
                return typed + " needs a value";
            return Apply(r, *spec, typed, value);
        }
        std::string error = Apply(r, *spec, typed, value);
        if (!error.empty()) return error;
    }
    return std::string();
}

// How many operands the command takes: pack as many as tolvane.exe's switches ask for.
size_t OperandCount(const Options& o) {
    if (o.command->operandCount >= 0) return static_cast<size_t>(o.command->operandCount);
    std::vector<std::string> line = {"tolvane"};
    line.insert(line.end(), o.switches.begin(), o.switches.end());
    return static_cast<size_t>(tv::RolesOfParameters(tv::ReadStartOptions(line).Request).Required);
}

std::string CheckCommand(const Reader& r, bool named, const std::string& name) {
    const Options& o = *r.o;
    if (!o.command) return named ? "unknown command " + NameText(name) : "no command given";
    for (const auto& s : r.scoped)
        if (!(s.second & o.command->bit)) return "unknown option " + s.first + " for " + name;
    size_t count = OperandCount(o);
    std::string names = o.command->operands;
    if (o.operands.size() < count) return name + " needs " + names;
    if (o.operands.size() > count)
        return name + " takes " + names + "; \"" + NameText(o.operands[count]) +
               "\" is one too many";
    return std::string();
}

// An option's names and value as --help shows them ("-j, --jobs N").
std::string Spelling(const OptionSpec& spec) {
    std::string text = spec.shortName ? std::string("-") + spec.shortName : "";
    if (spec.longName) text += (text.empty() ? "--" : ", --") + std::string(spec.longName);
    if (spec.value) text += std::string(" ") + spec.value;
    return text;
}

// The commands that take an option, as --help names them before its text ("pack: ").
std::string ScopeText(unsigned commands) {
    if (commands == AnyCommand) return std::string();
    std::string text;
    for (size_t i = 0; i < CommandCount; ++i)
        if (commands & Commands[i].bit)
            text += (text.empty() ? "" : ", ") + std::string(Commands[i].name);
    return text + ": ";
}

const char PackText[] =
    "PROGRAM is a path inside SOURCE; its icon and version go into the archive. The archive is\n"
    "written beside TARGET and renamed over it when complete: a failed build keeps the old one.\n";
const char NotesText[] =
    "SOURCE_DATE_EPOCH set: pack stores later file times as it, in UTC, and derives the\n"
    "ArchiveId from the archive's bytes (unless --archive-id gives one).\n";
} // namespace

int ReportUsageError(const std::string& error) {
    PrintMessage(error + " (tolvane --help shows the usage)");
    return StatusUsage;
}

bool IsAnsiCodePage(uint32_t codePage) {
    static const uint32_t pages[] = {874, 932, 936, 949, 950};
    for (uint32_t p : pages)
        if (codePage == p) return true;
    return codePage >= 1250 && codePage <= 1258;
}

std::string ReadOptions(const std::vector<std::string>& args, Options* o) {
    Reader r{args, 0, o, {}};
    bool switchesEnd = false;
    std::string command;
    bool named = false; // the first operand names the command
    while (r.next < args.size()) {
        const std::string& a = args[r.next++];
        std::string error;
        if (!switchesEnd && a == "--")
            switchesEnd = true;
        else if (!switchesEnd && a.compare(0, 2, "--") == 0)
            error = ReadLong(r, a);
        else if (!switchesEnd && a.size() > 1 && a[0] == '-')
            error = ReadShort(r, a);
        else if (!named)
            named = true, command = a, o->command = FindCommand(a);
        else
            o->operands.push_back(a);
        if (!error.empty()) return error;
    }
    if (o->help || o->version) return std::string();
    return CheckCommand(r, named, command);
}

std::string HelpText() {
    std::string text = "Usage:\n";
    for (size_t i = 0; i < CommandCount; ++i)
        text += "  tolvane " + std::string(Commands[i].name) + " " + Commands[i].synopsis + "\n";
    text += "  tolvane --help | --version\n\npack builds the archive tolvane.exe builds from the "
            "same folder and switches:\n";
    std::string options = "\nOptions (short switches may be bundled, as -qo; -- ends the "
                          "switches):\n";
    for (const OptionSpec& spec : Table) {
        // The maker's switches in a column of their own, the options with the commands they
        // belong to.
        std::string names = Spelling(spec);
        names.resize(spec.maker ? 5 : 18, ' ');
        std::string line = "  " + names + " " + (spec.maker ? "" : ScopeText(spec.commands));
        std::string help = spec.help; // a line of its own after each "\n", below the first
        for (size_t at = help.find('\n'); at != std::string::npos; at = help.find('\n', at + 1))
            help.insert(at + 1, names.size() + 3, ' ');
        (spec.maker ? text : options) += line + help + "\n";
    }
    return text + PackText + options + "--codepage takes the Windows ANSI code pages " +
           AnsiCodePages + ".\n" + NotesText + "\n";
}

} // namespace nt
