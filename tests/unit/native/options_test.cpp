// The native command line and the ArchiveId texts it takes.
#include <gtest/gtest.h>

#include "nt_options.h"
#include "tvbuild.h"

namespace {

struct OptionCase {
    std::vector<std::string> args;
    std::string error; // a part of the error text, "" for none
    std::string command;
    std::vector<std::string> arguments;
    uint32_t codePage;
    bool haveId, quiet, json;
};

TEST(NativeOptions, CommandLines) {
    const OptionCase cases[] = {
        {{"pack", "-mf", "/src", "/t.exe", "/src/a.exe"},
         "",
         "pack",
         {"-mf", "/src", "/t.exe", "/src/a.exe"},
         936,
         false,
         false,
         false},
        {{"-q", "pack", "--codepage", "1252", "s", "t", "--archive-id=001A2B3C4D"},
         "",
         "pack",
         {"s", "t"},
         1252,
         true,
         true,
         false},
        {{"list", "--json", "a.exe"}, "", "list", {"a.exe"}, 936, false, false, true},
        {{"extract", "a.exe", "out", "--codepage=932"},
         "",
         "extract",
         {"a.exe", "out"},
         932,
         false,
         false,
         false},
        {{"test"}, "test takes ARCHIVE", "test", {}, 936, false, false, false},
        {{"extract", "a.exe"},
         "takes ARCHIVE and DIR",
         "extract",
         {"a.exe"},
         936,
         false,
         false,
         false},
        {{"list", "-x", "a.exe"},
         "unknown option -x for list",
         "list",
         {"-x", "a.exe"},
         936,
         false,
         false,
         false},
        {{"pack", "--codepage"}, "--codepage needs", "pack", {}, 936, false, false, false},
        {{"pack", "--codepage", "abc"}, "--codepage needs", "pack", {}, 936, false, false, false},
        {{"pack", "--archive-id", "7FFFFFFF00"},
         "--archive-id needs",
         "pack",
         {},
         936,
         false,
         false,
         false},
        {{"pack", "--frobnicate"},
         "unknown option --frobnicate",
         "pack",
         {},
         936,
         false,
         false,
         false},
        {{"unpack", "a"}, "unknown command unpack", "unpack", {"a"}, 936, false, false, false},
        {{}, "no command", "", {}, 936, false, false, false},
    };
    for (const OptionCase& c : cases) {
        nt::Options o;
        std::string error = nt::ReadOptions(c.args, &o);
        std::string line;
        for (const std::string& a : c.args)
            line += a + " ";
        if (c.error.empty())
            EXPECT_EQ(error, "") << line;
        else
            EXPECT_NE(error.find(c.error), std::string::npos) << line << ": " << error;
        if (!c.error.empty()) continue;
        EXPECT_EQ(o.command, c.command) << line;
        EXPECT_EQ(o.arguments, c.arguments) << line;
        EXPECT_EQ(o.codePage, c.codePage) << line;
        EXPECT_EQ(o.haveArchiveId, c.haveId) << line;
        EXPECT_EQ(o.quiet, c.quiet) << line;
        EXPECT_EQ(o.json, c.json) << line;
    }
}

TEST(NativeOptions, HelpAndVersionNeedNoCommand) {
    for (const char* flag : {"--help", "--version"}) {
        nt::Options o;
        EXPECT_EQ(nt::ReadOptions({flag}, &o), "");
        EXPECT_TRUE(o.help || o.version);
    }
}

TEST(ArchiveIdText, ParsesOnlyTheFormTheMakerWrites) {
    const struct {
        const char* text;
        bool ok;
        uint32_t number;
    } cases[] = {
        {"0000000000", true, 0},          {"001A2B3C4D", true, 0x1A2B3C4D},
        {"007FFFFFFE", true, 0x7FFFFFFE}, {"007FFFFFFF", false, 0},
        {"001a2b3c4d", false, 0},         {"1A2B3C4D", false, 0},
        {"001A2B3C4D0", false, 0},        {"00 A2B3C4D", false, 0},
    };
    for (const auto& c : cases) {
        uint32_t n = 12345;
        EXPECT_EQ(tv::ParseArchiveId(c.text, &n), c.ok) << c.text;
        if (!c.ok) continue;
        EXPECT_EQ(n, c.number) << c.text;
        EXPECT_EQ(tv::ArchiveIdText(n), c.text);
    }
}

} // namespace
