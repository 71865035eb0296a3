/*
 * Turns the argument list into Options in one pass, then checks the result against the command.
 * ReadOptions sorts each argument into a long option, a bundle of short switches, the command or
 * an operand; the option readers share a Reader, whose cursor they move on when a value sits in
 * the next argument. Options may come before the command, so those tied to one command are only
 * noted on the way and judged in CheckCommand at the end. Errors travel up as text, and the first
 * one stops the reading.
 */
#include "command_line.h"

#include <ctype.h>
#include <stdlib.h>

#include "tvarchiveid.h"
#include "tvpipeline.h"

namespace nt {

namespace {
// Which commands take an option.
enum Scope { AnyCommand, PackOnly, ListOnly };

// next already points past the argument being read, so a separate value is args[next++]. args is a
// reference: the vector must outlive the reader.
struct Reader {
    const std::vector<std::string>& args;
    size_t next = 0;
    Options* o;
    // The options given that only some commands take: checked once the command is known.
    std::vector<std::pair<std::string, Scope>> scoped;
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

// The option that takes a value, given its value; "" or the error.
std::string TakeValue(Reader& r, const std::string& name, const std::string& value) {
    Options& o = *r.o;
    // Not noted in scoped, so every command accepts it.
    if (name == "--codepage") {
        if (!ParseNumber(value, 99999, &o.codePage))
            return "--codepage needs a code page number such as 936";
    } else if (name == "--archive-id") {
        if (!tv::ParseArchiveId(value, &o.archiveId))
            return "--archive-id needs ten upper-case hex digits, at most 007FFFFFFE";
        o.haveArchiveId = true;
        r.scoped.push_back({name, PackOnly});
    } else if (name == "--jobs" || name == "-j") {
        // name is kept as typed, so the message says "-j" or "--jobs" to match the command line.
        if (!ParseNumber(value, MaxJobs, &o.jobs))
            return name + " needs a number of threads from 1 to " + std::to_string(MaxJobs);
        r.scoped.push_back({name, PackOnly});
    } else if (name == "--exclude") {
        if (value.empty()) return "--exclude needs a pattern";
        o.exclude.push_back(value);
        r.scoped.push_back({name, PackOnly});
    } else if (name == "--files-from") {
        if (value.empty()) return "--files-from needs a file (- for standard input)";
        o.filesFrom = value;
        r.scoped.push_back({name, PackOnly});
    } else if (name == "--parameters") {
        o.parameters = value;
        // The flag tells an empty text that was given from no option at all, which is why an empty
        // value is no error here.
        o.haveParameters = true;
        r.scoped.push_back({name, PackOnly});
    }
    return std::string();
}

// Must list the same long names as TakeValue: a name found only here would have its value
// swallowed without an error, since TakeValue ends with "" for names it does not handle. "-j" is
// absent because ReadShort calls TakeValue directly.
bool TakesValue(const std::string& name) {
    return name == "--codepage" || name == "--archive-id" || name == "--jobs" ||
           name == "--parameters" || name == "--exclude" || name == "--files-from";
}

// "--name", "--name=VALUE" or "--name VALUE".
std::string ReadLong(Reader& r, const std::string& arg) {
    Options& o = *r.o;
    // The first "=" splits, so "--parameters=a=b" gives the value "a=b".
    size_t equals = arg.find('=');
    std::string name = arg.substr(0, equals);
    if (TakesValue(name)) {
        if (equals != std::string::npos) return TakeValue(r, name, arg.substr(equals + 1));
        if (r.next >= r.args.size()) return name + " needs a value";
        // The next argument is taken whatever it looks like: "--exclude --json" excludes the
        // pattern "--json".
        return TakeValue(r, name, r.args[r.next++]);
    }
    if (equals != std::string::npos) return "option " + name + " takes no value";
    if (name == "--help") {
        o.help = true;
    } else if (name == "--version") {
        o.version = true;
    } else if (name == "--quiet") {
        o.quiet = true;
    } else if (name == "--verbose") {
        o.verbose = true;
    } else if (name == "--json") {
        o.json = true;
        r.scoped.push_back({name, ListOnly});
    } else {
        return "unknown option " + name;
    }
    return std::string();
}

// The maker's switch that starts at bundle[i] (lower case), in tolvane.exe's spelling; moves i
// past it. "" for a letter that starts no switch.
std::string MakerSwitch(const std::string& bundle, size_t& i) {
    char c = static_cast<char>(tolower(static_cast<unsigned char>(bundle[i])));
    // The letter keeps the case it was typed in; only the comparison is in lower case.
    if (std::string("esdoch").find(c) != std::string::npos) return std::string("-") + bundle[i++];
    // m and f mean nothing alone and need one of these second letters. In "-mfo" the first call
    // takes "-mf" and moves i from 1 to 3, and the next takes "-o".
    const char* seconds = c == 'm' ? "ef" : c == 'f' ? "tdpcm" : nullptr;
    if (!seconds || i + 1 >= bundle.size()) return std::string();
    char d = static_cast<char>(tolower(static_cast<unsigned char>(bundle[i + 1])));
    if (std::string(seconds).find(d) == std::string::npos) return std::string();
    i += 2;
    return "-" + bundle.substr(i - 2, 2);
}

// "-qo", "-j4", "-j 4", "-mf": each letter a switch, a value to the end of the bundle or in the
// next argument.
std::string ReadShort(Reader& r, const std::string& arg) {
    for (size_t i = 1; i < arg.size();) {
        char c = arg[i];
        // q, v and j match in lower case only; "-Q" falls through to MakerSwitch and ends as an
        // unknown option.
        if (c == 'q' || c == 'v') {
            (c == 'q' ? r.o->quiet : r.o->verbose) = true;
            ++i;
        } else if (c == 'j') {
            // A value uses up the rest of the bundle, so j must come last: "-qj4" is quiet with 4
            // threads, but "-j4q" fails as a number.
            if (i + 1 < arg.size()) return TakeValue(r, "-j", arg.substr(i + 1));
            if (r.next >= r.args.size()) return "-j needs a number of threads";
            return TakeValue(r, "-j", r.args[r.next++]);
        } else {
            // MakerSwitch leaves i alone when it finds nothing, but the start is kept for the
            // message: "-qx" reports "unknown option -x in -qx".
            size_t at = i;
            std::string name = MakerSwitch(arg, i);
            if (name.empty()) {
                // The unknown switch as typed, to the end of its letters ("-mx9" names "-mx9").
                return "unknown option -" + arg.substr(at) + (at > 1 ? " in " + arg : "");
            }
            r.o->switches.push_back(name);
            r.scoped.push_back({name, PackOnly});
        }
    }
    return std::string();
}

// How many operands each command takes after its name.
size_t OperandCount(const Options& o) {
    if (o.command == "list" || o.command == "test") return 1;
    if (o.command == "extract") return 2;
    size_t n = 2; // pack: SOURCE TARGET, PROGRAM with -mf, FOLDER with -fm
    for (const std::string& s : o.switches) {
        // Switches keep their typed case, hence tolower. With "-mf" and "-fm" both given, pack
        // needs 2 + 1 + 1 = 4 operands.
        if (s.size() == 3 && tolower(s[1]) == 'm' && tolower(s[2]) == 'f') ++n;
        if (s.size() == 3 && tolower(s[1]) == 'f' && tolower(s[2]) == 'm') ++n;
    }
    return n;
}

const char* OperandNames(const std::string& command) {
    if (command == "list" || command == "test") return "ARCHIVE";
    if (command == "extract") return "ARCHIVE and DIR";
    return "SOURCE and TARGET, then PROGRAM with -mf and FOLDER with -fm";
}

std::string CheckCommand(const Reader& r) {
    const Options& o = *r.o;
    if (o.command.empty()) return "no command given";
    bool pack = o.command == "pack";
    if (!pack && o.command != "list" && o.command != "test" && o.command != "extract")
        return "unknown command " + o.command;
    // An option of another command is reported before any operand count: "extract -j 4" fails with
    // "unknown option -j for extract".
    for (const auto& s : r.scoped)
        if ((s.second == PackOnly && !pack) || (s.second == ListOnly && o.command != "list"))
            return "unknown option " + s.first + " for " + o.command;
    size_t count = OperandCount(o);
    if (o.operands.size() < count) return o.command + " needs " + OperandNames(o.command);
    // operands[count] is the first surplus one: "list a b" has a count of 1 and names "b".
    if (o.operands.size() > count)
        return o.command + " takes " + OperandNames(o.command) + "; \"" + o.operands[count] +
               "\" is one too many";
    return std::string();
}
} // namespace

std::string ReadOptions(const std::vector<std::string>& args, Options* o) {
    Reader r{args, 0, o, {}};
    bool switchesEnd = false;
    while (r.next < args.size()) {
        const std::string& a = args[r.next++];
        std::string error;
        // Tested before the "--" prefix, which would otherwise send it to ReadLong as an unknown
        // option. A lone "-" is too short for a switch and counts as the command or an operand.
        if (!switchesEnd && a == "--")
            switchesEnd = true;
        else if (!switchesEnd && a.compare(0, 2, "--") == 0)
            error = ReadLong(r, a);
        else if (!switchesEnd && a.size() > 1 && a[0] == '-')
            error = ReadShort(r, a);
        else if (o->command.empty())
            o->command = a;
        else
            o->operands.push_back(a);
        if (!error.empty()) return error;
    }
    // Help and version need no valid command or operands, but an error met while reading has
    // already been returned.
    if (o->help || o->version) return std::string();
    return CheckCommand(r);
}

} // namespace nt
