/*
 * Turns the argument list into an Options in one left-to-right pass, then checks the result as a
 * whole. The program's own options are recognised before or after the command; the first other
 * word that is not a switch becomes the command, and the rest is kept in order for it. An empty
 * string means success. What follows pack goes on unchecked, while the reading commands have their
 * arguments counted here.
 */
#include "nt_options.h"

#include <stdlib.h>

#include "tvbuild.h"

namespace nt {

namespace {
// "--name VALUE" or "--name=VALUE" at args[i]; moves i past the value.
bool TakeValue(const std::vector<std::string>& args, size_t& i, const std::string& name,
               std::string* value, bool* missing) {
    const std::string& a = args[i];
    if (a.compare(0, name.size() + 1, name + "=") == 0) {
        *value = a.substr(name.size() + 1);
        return true;
    }
    if (a != name) return false;
    // True with missing set tells the caller that the option matched but has no value, so it
    // reports that.
    if (i + 1 >= args.size()) {
        *missing = true;
        return true;
    }
    *value = args[++i];
    return true;
}

bool ParseCodePage(const std::string& text, uint32_t* codePage) {
    // At most five digits keep strtoul from overflowing; 00936 still reads as 936.
    if (text.empty() || text.size() > 5 ||
        text.find_first_not_of("0123456789") != std::string::npos)
        return false;
    *codePage = static_cast<uint32_t>(strtoul(text.c_str(), nullptr, 10));
    return *codePage != 0;
}

// How many arguments each reading command takes; pack takes the maker's rule.
int ArgumentCount(const std::string& command) {
    if (command == "list" || command == "test") return 1;
    if (command == "extract") return 2;
    return -1;
}
} // namespace

std::string ReadOptions(const std::vector<std::string>& args, Options* o) {
    for (size_t i = 0; i < args.size(); ++i) {
        const std::string& a = args[i];
        std::string value;
        bool missing = false;
        if (a == "--help") {
            o->help = true;
        } else if (a == "--version") {
            o->version = true;
        } else if (a == "-q" || a == "--quiet") {
            o->quiet = true;
        } else if (a == "--json") {
            o->json = true;
        } else if (TakeValue(args, i, "--codepage", &value, &missing)) {
            if (missing || !ParseCodePage(value, &o->codePage))
                return "--codepage needs a code page number such as 936";
        } else if (TakeValue(args, i, "--archive-id", &value, &missing)) {
            if (missing || !tv::ParseArchiveId(value, &o->archiveId))
                return "--archive-id needs ten upper-case hex digits, at most 007FFFFFFE";
            o->haveArchiveId = true;
        } else if (a.compare(0, 2, "--") == 0) {
            return "unknown option " + a;
        } else if (o->command.empty() && !(a.size() > 1 && a[0] == '-')) {
            // A switch ahead of the command is passed over: -o pack a b gives pack with the
            // arguments -o, a, b.
            o->command = a;
        } else {
            o->arguments.push_back(a);
        }
    }
    // Help and version excuse a missing command, but not an error already returned from the loop.
    if (o->help || o->version) return std::string();
    if (o->command.empty()) return "no command given";
    if (o->command == "pack") return std::string();
    int count = ArgumentCount(o->command);
    if (count < 0) return "unknown command " + o->command;
    // Done before the count, so list -x a names the switch, not the number of arguments.
    for (const std::string& a : o->arguments)
        if (a.size() > 1 && a[0] == '-') return "unknown option " + a + " for " + o->command;
    if (static_cast<int>(o->arguments.size()) != count)
        return o->command + " takes " + (count == 1 ? "ARCHIVE" : "ARCHIVE and DIR");
    return std::string();
}

} // namespace nt
