// The source tree check: each kind of tree Windows cannot hold gives its one problem, naming the
// file; trees it can hold give none.
#include <sys/stat.h>
#include <unistd.h>

#include <functional>

#include "nativefixture.h"
#include "osfs_names.h"
#include "tree_check.h"
#include "../unprivileged.h"

namespace {

using Tree = NativeTest;

// An empty problems list means the tree must pass. Otherwise one problem is expected, and only
// parts of its text are given because the path before /src differs on each run.
struct TreeCase {
    const char* what;
    std::function<void(const fs::path& src)> make; // src: the folder to pack
    std::vector<std::string> problems;             // each a part of one problem text, in order
};

// The what of a row is also the name of its folder below root, so it must be unique and hold no
// slash. Each tree then stands alone, and one row's files cannot cause a problem in another.
TEST_F(Tree, EachProblemIsNamedOnce) {
    const TreeCase cases[] = {
        {"clean, with links to a file and to a folder elsewhere",
         [](const fs::path& src) {
             NativeTest::WriteAt(src, "\xE4\xB8\xAD\xE6\x96\x87/a.txt", "x"); // 中文
             // This goes beside src, not in it, so the files of other can be reached from src only
             // through the links.
             NativeTest::WriteAt(src.parent_path(), "other/b.txt", "y");
             // A relative link is resolved from the folder that holds it: src/../other is the
             // folder just made next to src.
             symlink("../other", (src / "to other").c_str());
             symlink("../other", (src / "again").c_str()); // the same folder twice is no loop
             symlink("\xE4\xB8\xAD\xE6\x96\x87/a.txt", (src / "to a").c_str());
         },
         {}},
        {"names that differ in case",
         [](const fs::path& src) {
             // Both files exist only where the file system tells case apart. Readme.txt is written
             // first, yet the expected text names README.TXT first.
             NativeTest::WriteAt(src, "docs/Readme.txt", "1");
             NativeTest::WriteAt(src, "docs/README.TXT", "2");
         },
         {"/src/docs/README.TXT and ", "/src/docs/Readme.txt: the names differ only in case"}},
        {"a name outside the code page",
         [](const fs::path& src) { NativeTest::WriteAt(src, "deep/\xF0\x9F\x98\x80.txt", "x"); },
         {"/src/deep/\xF0\x9F\x98\x80.txt: the name has characters that code page 936 cannot"}},
        // 中文 in GB18030, as a file made under such a locale is named: not UTF-8, which is the
        // problem, and the bytes are shown escaped.
        {"a name that is not UTF-8",
         [](const fs::path& src) { NativeTest::WriteAt(src, "gb/\xD6\xD0\xCE\xC4.txt", "x"); },
         {"/src/gb/\\xD6\\xD0\\xCE\\xC4.txt: the name is not valid UTF-8"}},
        // Escape sequences and line ends in a name are shown written out: the message stays one
        // line and cannot rewrite the terminal.
        {"a control character",
         [](const fs::path& src) { NativeTest::WriteAt(src, "esc/a\x1B[31mred\nline", "x"); },
         {"/src/esc/a\\x1B[31mred\\x0Aline: the name has a control character"}},
        {"a character Windows forbids",
         [](const fs::path& src) { NativeTest::WriteAt(src, "a:b", "x"); },
         {"/src/a:b: the name has the character :"}},
        {"a trailing point",
         [](const fs::path& src) { NativeTest::WriteAt(src, "name.", "x"); },
         {"/src/name.: the name ends with a point or a space"}},
        {"a device name",
         [](const fs::path& src) { NativeTest::WriteAt(src, "logs/aux.log", "x"); },
         {"/src/logs/aux.log: the name is a device name on Windows"}},
        {"a link that leads nowhere",
         [](const fs::path& src) { symlink("missing", (src / "dangling").c_str()); },
         {"/src/dangling: the link leads to nothing"}},
        {"a pipe",
         [](const fs::path& src) { mkfifo((src / "pipe").c_str(), 0644); },
         {"/src/pipe: neither a file nor a folder"}},
        {"a path no extraction folder leaves room for (257 characters, each of 中 one)",
         [](const fs::path& src) {
             // The two folders and their slashes take 120 + 1 + 120 + 1 = 242 characters. The
             // length is spread over folders because Linux limits a single name to 255 bytes.
             std::string deep = std::string(120, 'd') + "/" + std::string(120, 'e') + "/";
             NativeTest::WriteAt(src, deep + std::string(14, 'f'), "fits below C:\\");
             // 242 + 1 + 14 = 257 characters, one too many. The first character of the name takes
             // three bytes in UTF-8, so a count of bytes would give 259 and fail the row.
             NativeTest::WriteAt(src, deep + "\xE4\xB8\xAD" + std::string(14, 'f'), "too long");
         },
         {"/src/" + std::string(120, 'd') + "/" + std::string(120, 'e') + "/\xE4\xB8\xAD",
          ": the path in the archive is 257 characters long, too long for Windows below any"}},
        {"a link back to the source folder",
         [](const fs::path& src) {
             NativeTest::WriteAt(src, "a/b/file", "x");
             // From src/a/b, one step up is src/a and two are src, so following the link would
             // walk the same tree again without end.
             symlink("../..", (src / "a" / "b" / "up").c_str());
         },
         {"/src/a/b/up: the link leads back to "}},
    };
    for (const TreeCase& c : cases) {
        fs::path src = root / c.what / "src";
        fs::create_directories(src);
        c.make(src);
        std::vector<std::string> problems = nt::CheckSourceTree(src.string());
        // This has to stop the test on a wrong count: the loop below reads problems[0], which
        // exists only when a problem was found.
        ASSERT_EQ(problems.size(), c.problems.empty() ? 0u : 1u) << c.what;
        // Each search starts where the previous part was found, which keeps the parts in order
        // while text between them, such as the run of f in the long path, is skipped. After a
        // miss, at is npos and the later parts fail too.
        size_t at = 0;
        for (const std::string& part : c.problems) {
            at = problems[0].find(part, at);
            EXPECT_NE(at, std::string::npos) << c.what << ": " << problems[0];
        }
    }
}

TEST_F(Tree, PathsThatFitOnlyAShortFolderAreWarnedOf) {
    const std::string deep = std::string(100, 'd') + "/" + std::string(49, 'e') + "/"; // room 97
    // 100 + 1 + 49 + 1 + 101 = 252 characters, and 259 - 252 leaves 7 for the extraction folder.
    Write("src/" + deep + std::string(101, 'f'), "252 characters: room for 7");
    // 259 - 190 leaves 69, which must not be warned of; the count of one warning below depends on
    // it.
    Write("src/" + std::string(190, 'g'), "190 characters: room for 69");
    std::vector<std::string> warnings;
    // A path that still fits some folder is a warning, not a problem, so the returned list stays
    // empty.
    EXPECT_TRUE(nt::CheckSourceTree((root / "src").string(), &warnings).empty());
    ASSERT_EQ(1u, warnings.size());
    EXPECT_NE(std::string::npos,
              warnings[0].find(std::string(101, 'f') + ": the path in the archive is 252 "
                                                       "characters long; it can be extracted only "
                                                       "into a folder of at most 7 characters"))
        << warnings[0];
}

TEST_F(Tree, AllProblemsOfATreeAreGiven) {
    Write("src/x?", "1");
    Write("src/sub/A", "2");
    Write("src/sub/a", "3");
    Write("src/nul.txt", "4"); // a device name, which the build alone would refuse after the scan
    Write("src/sub/Com1", "5");
    Write("src/end.", "6");
    // Six files give five problems, since A and a share one. The slash added to the source path
    // must not change the result.
    EXPECT_EQ(nt::CheckSourceTree((root / "src").string() + "/").size(), 5u);
}

TEST_F(Tree, SuperscriptDeviceNamesAreNamed) {
    // COM with a superscript one is a device name where the code page holds the superscript
    // (the control: a superscript quarter makes an ordinary name).
    ASSERT_TRUE(osfs::SelectNameCodePage(1252));
    Write("src/COM\xC2\xB9", "1");
    // The device name has to be found in lower case and with an extension as well.
    Write("src/logs/lpt\xC2\xB3.log", "2");
    Write("src/COM\xC2\xBC", "3");
    std::vector<std::string> problems = nt::CheckSourceTree((root / "src").string());
    // Two problems for three files: the name with the quarter sign passes. The checks below also
    // fix their order, COM before logs.
    ASSERT_EQ(problems.size(), 2u);
    EXPECT_NE(problems[0].find("/src/COM\xC2\xB9: the name is a device name"), std::string::npos);
    EXPECT_NE(problems[1].find("/src/logs/lpt\xC2\xB3.log: the name is a device name"),
              std::string::npos);
}

TEST_F(Tree, WindowsNameRules) {
    // Each name is checked as text alone, with no file made. A point in front or a space inside is
    // allowed, while a space at the end is not; a backslash is an ordinary character in a Linux
    // name but separates folders on Windows.
    const struct {
        const char* name;
        bool ok;
    } cases[] = {{"plain.txt", true},   {"with space", true}, {".hidden", true},
                 {"tab\there", false},  {"a|b", false},       {"q\"uote", false},
                 {"star*", false},      {"lt<", false},       {"trailing ", false},
                 {"back\\slash", false}};
    for (const auto& c : cases)
        EXPECT_EQ(nt::WindowsNameProblem(c.name).empty(), c.ok) << c.name;
}

} // namespace

TEST_F(Tree, AFolderThatCannotBeListedIsNamedWithTheReason) {
    Write("src/open/a.txt", "a");
    Write("src/locked/b.txt", "b");
    // mkdtemp makes root with mode 0700, which would keep another user from reaching src at all.
    // The modes of src and open are set too, so that the umask cannot lock them.
    chmod(root.c_str(), 0755);
    chmod((root / "src").c_str(), 0755);
    chmod((root / "src" / "open").c_str(), 0755);
    // This comes after b.txt is written, since mode 0 would stop an ordinary user from creating
    // it. TearDown gives the owner access again before it removes the tree.
    chmod((root / "src" / "locked").c_str(), 0);
    // The check runs without root's rights, because root can list a folder whatever its mode. The
    // problems are joined into one text to be returned.
    std::string said = unittest::Unprivileged([&] {
        std::vector<std::string> problems = nt::CheckSourceTree((root / "src").string());
        std::string all;
        for (const std::string& p : problems)
            all += p + "\n";
        return all;
    });
    // The whole text is compared, so a problem reported for open or for any other path would fail
    // the test too.
    EXPECT_EQ((root / "src" / "locked").string() +
                  ": the folder cannot be listed (Permission denied)\n",
              said);
}
