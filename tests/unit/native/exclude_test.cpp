// --exclude as .gitignore reads its patterns, against one path at a time: folders only, anchors,
// "**", names at any depth, sets and escapes, and case ignored as Windows ignores it.
#include <gtest/gtest.h>

#include "exclude_pattern.h"
#include "nativefixture.h"
#include "selection.h"

namespace {

class Exclude : public NativeTest {};

TEST_F(Exclude, PatternsMatchAsGitignoreDoes) {
    struct Case {
        const char* pattern;
        const char* path;
        bool folder;
        bool matches;
    } cases[] = {
        // A trailing "/": folders only.
        {"docs/", "docs", true, true},
        {"docs/", "docs", false, false},
        {"docs/", "x/docs", true, true},
        {"a.txt/", "a.txt", false, false},
        // A leading or inner "/" (or "./") anchors to SOURCE.
        {"/b.log", "b.log", false, true},
        {"/b.log", "sub/b.log", false, false},
        {"./b.log", "b.log", false, true},
        {"./b.log", "sub/b.log", false, false},
        {"docs/*.tmp", "docs/a.tmp", false, true},
        {"docs/*.tmp", "x/docs/a.tmp", false, false},
        {"docs/*.tmp", "docs/sub/a.tmp", false, false},
        {"docs//sub", "docs/sub", true, true},
        // Without "/": a name at any depth.
        {"*.log", "a.log", false, true},
        {"*.log", "app/deep/b.log", false, true},
        {"node_modules", "x/node_modules", true, true},
        {"*.log", "a.log.txt", false, false},
        // "**": any number of folders; a trailing "/**" what lies inside.
        {"**/*.tmp", "docs/sub/deep.tmp", false, true},
        {"**/*.tmp", "top.tmp", false, true},
        {"docs/**/old", "docs/old", true, true},
        {"docs/**/old", "docs/a/b/old", true, true},
        {"docs/**/old", "other/old", true, false},
        {"docs/**", "docs/a", false, true},
        {"docs/**", "docs", true, false},
        {"a**b", "axyb", false, true}, // not between slashes: a "*"
        {"a**b", "ax/yb", false, false},
        // "*" and "?" stay within a name; sets and escapes.
        {"d*s", "do/cs", false, false},
        {"?.txt", "a.txt", false, true},
        {"?.txt", "ab.txt", false, false},
        {"[a-c].txt", "b.txt", false, true},
        {"[!a-c].txt", "b.txt", false, false},
        {"[!a-c].txt", "d.txt", false, true},
        {"[]x].txt", "].txt", false, true},
        {"[ab", "[ab", false, true}, // an open set is a "["
        {"\\*.txt", "*.txt", false, true},
        {"\\*.txt", "a.txt", false, false},
        // Case ignored, as Windows compares names.
        {"*.TMP", "c.tmp", false, true},
        {"Docs/", "DOCS", true, true},
        {"[A-C].txt", "b.TXT", false, true},
        {"\xE4\xB8\xAD*",
         "\xE4\xB8\xAD"
         "a.txt",
         false, true}, // 中*, a double-byte name
        {"\xE4\xB8\xAD*",
         "\xE4\xB8\xAE"
         "a.txt",
         false, false},
    };
    for (const Case& c : cases) {
        nt::ExcludePattern p;
        ASSERT_EQ(p.Read(c.pattern), "") << c.pattern;
        EXPECT_EQ(p.Matches(c.path, c.folder), c.matches) << c.pattern << " on " << c.path;
    }
}

TEST_F(Exclude, TextsThatAreNoPatternAreRefused) {
    for (const char* bad : {"/", "//", "./", "!keep.log"}) {
        nt::ExcludePattern p;
        std::string error = p.Read(bad);
        EXPECT_NE(error.find(bad), std::string::npos) << bad << ": " << error;
    }
}

// An excluded folder takes what lies below it, whichever pattern names it.
TEST_F(Exclude, AFolderThatMatchesTakesItsContents) {
    nt::Selection s;
    ASSERT_EQ(nt::ReadExcludes({"build/", "/docs/sub"}, &s), "");
    std::vector<bool> matched(2, false);
    EXPECT_FALSE(nt::Keeps(s, "x/build/a/b.o", false, &matched));
    EXPECT_TRUE(nt::Keeps(s, "x/build", false, &matched)); // a file of that name stays
    EXPECT_TRUE(nt::Keeps(s, "x/docs/sub/a", false, &matched));
    EXPECT_EQ(matched, (std::vector<bool>{true, false}));
    EXPECT_FALSE(nt::Keeps(s, "docs/sub/a", false, &matched));
    EXPECT_EQ(matched, (std::vector<bool>{true, true}));
}

} // namespace
