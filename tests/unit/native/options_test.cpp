// The native command line.
#include <gtest/gtest.h>

#include "command_line.h"

namespace {

// Feeds argument lists to nt::ReadOptions and checks both the returned error text and the
// nt::Options it fills. The table test is driven by its rows: an empty error means the parse must
// succeed and its switches and operands must match exactly, while any other error only has to
// appear somewhere in the message. The later tests cover options that carry values, flags that
// stand before the command, and the flags that need no command. Every parse gets a new Options, so
// nothing carries over from one command line to the next.
struct OptionCase {
    std::vector<std::string> args;
    std::string error; // a part of the usage error, "" for none
    std::vector<std::string> switches, operands;
};

std::string Line(const std::vector<std::string>& args) {
    std::string line;
    for (const std::string& a : args)
        line += a + " ";
    return line;
}

// The switches of tolvane.exe keep their meaning and spelling; bundles, "--" and the operand
// counts are read the Linux way, and whatever is not understood is a usage error.
TEST(NativeOptions, CommandLines) {
    const OptionCase cases[] = {
        {{"pack", "-mf", "/src", "/t.exe", "/src/a.exe"},
         "",
         {"-mf"},
         {"/src", "/t.exe", "/src/a.exe"}},
        {{"pack", "-qo", "s", "t"}, "", {"-o"}, {"s", "t"}},
        {{"pack", "-sd", "-FD", "s", "t"}, "", {"-s", "-d", "-FD"}, {"s", "t"}},
        {{"pack", "-mffm", "s", "t", "s/a.exe", "%TEMP%\\x"},
         "",
         {"-mf", "-fm"},
         {"s", "t", "s/a.exe", "%TEMP%\\x"}},
        {{"pack", "-o", "--", "-src", "-t.exe"}, "", {"-o"}, {"-src", "-t.exe"}},
        {{"pack", "--", "s", "--"}, "", {}, {"s", "--"}},
        {{"list", "--json", "a.exe"}, "", {}, {"a.exe"}},
        {{"extract", "a.exe", "out", "--codepage=932"}, "", {}, {"a.exe", "out"}},
        // tolvane.exe has no such switches: they are refused, not ignored.
        {{"pack", "-z", "s", "t"}, "unknown option -z", {}, {}},
        {{"pack", "-mx9", "s", "t"}, "unknown option -mx9", {}, {}},
        {{"pack", "-oz", "s", "t"}, "unknown option -z in -oz", {}, {}},
        {{"pack", "--frobnicate", "s", "t"}, "unknown option --frobnicate", {}, {}},
        {{"pack", "--quiet=yes", "s", "t"}, "takes no value", {}, {}},
        // Forgetting -mf before SOURCE TARGET PROGRAM is a surplus operand, not an extract-only
        // archive.
        {{"pack", "s", "t", "s/a.exe"}, "\"s/a.exe\" is one too many", {}, {}},
        {{"pack", "-mf", "s", "t"}, "pack needs SOURCE and TARGET, then PROGRAM", {}, {}},
        {{"pack", "-fm", "s", "t"}, "pack needs", {}, {}},
        {{"test"}, "test needs ARCHIVE", {}, {}},
        {{"test", "a", "b"}, "one too many", {}, {}},
        {{"extract", "a.exe"}, "extract needs ARCHIVE and DIR", {}, {}},
        {{"list", "-x", "a.exe"}, "unknown option -x", {}, {}},
        {{"list", "-o", "a.exe"}, "unknown option -o for list", {}, {}},
        {{"extract", "--json", "a", "d"}, "unknown option --json for extract", {}, {}},
        {{"test", "-j2", "a"}, "unknown option -j for test", {}, {}},
        {{"pack", "--codepage"}, "--codepage needs", {}, {}},
        {{"pack", "--codepage", "abc", "s", "t"}, "--codepage needs", {}, {}},
        // Only the code pages Windows reads an archive's names in: no OEM, EBCDIC or UTF-8 one.
        {{"list", "--codepage", "437", "a"},
         "--codepage needs one of the Windows ANSI code pages",
         {},
         {}},
        {{"list", "--codepage=037", "a"},
         "--codepage needs one of the Windows ANSI code pages",
         {},
         {}},
        {{"list", "--codepage=65001", "a"},
         "--codepage needs one of the Windows ANSI code pages",
         {},
         {}},
        {{"list", "--codepage=1259", "a"},
         "--codepage needs one of the Windows ANSI code pages",
         {},
         {}},
        {{"list", "--codepage=1258", "a"}, "", {}, {"a"}},
        {{"", "a"}, "unknown command", {}, {}},
        {{"pack", "--archive-id", "7FFFFFFF00", "s", "t"}, "--archive-id needs", {}, {}},
        {{"pack", "-j0", "s", "t"}, "-j needs", {}, {}},
        {{"pack", "-j", "99", "s", "t"}, "-j needs", {}, {}},
        {{"unpack", "a"}, "unknown command unpack", {}, {}},
        // What was typed is shown as every name is: it cannot add a line to the message.
        {{"pack", "s", "t", "a\nb"}, "\"a\\x0Ab\" is one too many", {}, {}},
        {{"pack", "--x\x1B[2J", "s", "t"}, "unknown option --x\\x1B[2J", {}, {}},
        {{}, "no command", {}, {}},
    };
    for (const OptionCase& c : cases) {
        nt::Options o;
        std::string error = nt::ReadOptions(c.args, &o);
        if (c.error.empty()) {
            EXPECT_EQ(error, "") << Line(c.args);
            EXPECT_EQ(o.switches, c.switches) << Line(c.args);
            EXPECT_EQ(o.operands, c.operands) << Line(c.args);
        } else {
            EXPECT_NE(error.find(c.error), std::string::npos) << Line(c.args) << ": " << error;
        }
    }
}

TEST(NativeOptions, ValuesAndFlags) {
    nt::Options o;
    ASSERT_EQ(nt::ReadOptions({"-qv", "pack", "--codepage", "1252", "-j", "3", "s", "t",
                               "--archive-id=001A2B3C4D", "--parameters", "-x /y"},
                              &o),
              "");
    ASSERT_TRUE(o.command);
    EXPECT_STREQ(o.command->name, "pack");
    EXPECT_TRUE(o.quiet && o.verbose);
    EXPECT_EQ(o.codePage, 1252u);
    EXPECT_EQ(o.jobs, 3u);
    EXPECT_TRUE(o.haveArchiveId);
    EXPECT_EQ(o.archiveId, 0x1A2B3C4Du);
    EXPECT_EQ(o.parameters, "-x /y");
    nt::Options bundled;
    ASSERT_EQ(nt::ReadOptions({"pack", "-oj4", "s", "t"}, &bundled), "");
    EXPECT_EQ(bundled.jobs, 4u);
    EXPECT_EQ(bundled.switches, std::vector<std::string>{"-o"});
}

TEST(NativeOptions, HelpAndVersionNeedNoCommand) {
    for (const char* flag : {"--help", "--version"}) {
        nt::Options o;
        EXPECT_EQ(nt::ReadOptions({flag}, &o), "");
        EXPECT_TRUE(o.help || o.version);
    }
}

} // namespace
