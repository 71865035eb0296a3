// The POSIX seam's names: code page conversion, lead bytes, the Windows listing order, and a
// listing through the seam.
#include <fcntl.h>
#include <linux/filter.h>
#include <linux/seccomp.h>
#include <stddef.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <sys/xattr.h>
#include <string.h>
#include <unistd.h>

#include <algorithm>
#include <vector>

#include "nativefixture.h"
#include "terminal_text.h"
#include "osfs.h"
#include "sfxformat.h"

namespace {

using Names = NativeTest;

TEST_F(Names, ListingOrderComparesUpperCaseUnits) {
    // "_" lies between the upper- and the lower-case letters, so it tells the two apart; names
    // that differ only in case keep one order too (upper case first, as the exact units give).
    // Beyond the letters, UTF-16 order: a character beyond U+FFFF (a pair of surrogates) before
    // the private-use area, a byte that is no UTF-8 (standing in the low surrogates) between them,
    // and full-width letters folded as the others are.
    const std::vector<std::string> windowsOrder = {
        "aa",   "AB",    "alpha",        "a_b", "a_bc", "b",    "B1", "Mid",
        "zeta", "ZZ",    "ZZ",           "~x",  "中",   "文件", "😀",  "😀a",
        "\xFF", "\xFFz", "\xEE\x80\x80", "Ａ",  "ａ",   "ａb",  "Ｂ"};
    std::vector<std::string> names = windowsOrder;
    std::reverse(names.begin(), names.end());
    std::sort(names.begin(), names.end(), [](const std::string& a, const std::string& b) {
        return osfs::CompareNamesLikeWindows(a, b) < 0;
    });
    EXPECT_EQ(names, windowsOrder);
    EXPECT_LT(osfs::CompareNamesLikeWindows("README", "Readme"), 0);
    EXPECT_LT(osfs::CompareNamesLikeWindows("\xC3\xA9", "\xC3\x89z"), 0); // é = É, then shorter
}

TEST_F(Names, SameNameIgnoringCase) {
    const struct {
        const char *a, *b;
        bool same;
    } cases[] = {
        {"Readme.TXT", "readme.txt", true},
        {"\xC3\xA9t\xC3\xA9", "\xC3\x89T\xC3\x89", true}, // été / ÉTÉ
        {"a_b", "aB", false},
        {"file", "file ", false},
        {"\xE4\xB8\xAD", "\xE6\x96\x87", false}, // 中 / 文
        {"ａｂ", "ＡＢ", true},                  // full-width letters
        {"😀x", "😀X", true},                      // after a pair of surrogates
        {"😀", "😁", false},                       // pairs differing in the second half
        {"\xFFx", "\xFFX", true},                // after a byte that is no UTF-8
        {"ab", "abc", false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(osfs::SameNameIgnoringCase(c.a, c.b), c.same) << c.a << " / " << c.b;
}

TEST_F(Names, ConversionHoldsOnlyWhatTheCodePageHas) {
    const struct {
        uint32_t codePage;
        const char* utf8;
        bool ok;
        const char* ansi;
    } cases[] = {
        {936, "\xE4\xB8\xAD\xE6\x96\x87.txt", true, "\xD6\xD0\xCE\xC4.txt"}, // 中文.txt
        {936, "\xE2\x82\xAC", true, "\x80"},                                 // the euro sign
        {936, "caf\xC3\xA9", true, "caf\xA8\xA6"},                           // é is in GBK
        {936, "\xF0\x9F\x98\x80", false, ""},                                // an emoji is not
        {936, "\xFF", false, ""},                                            // no UTF-8 at all
        {1252, "caf\xC3\xA9", true, "caf\xE9"},
        {1252, "\xE4\xB8\xAD", false, ""},
    };
    for (const auto& c : cases) {
        ASSERT_TRUE(osfs::SelectNameCodePage(c.codePage));
        std::string ansi, back;
        EXPECT_EQ(osfs::NativeToAnsi(c.utf8, &ansi), c.ok) << c.utf8;
        if (!c.ok) continue;
        EXPECT_EQ(ansi, c.ansi);
        EXPECT_TRUE(osfs::AnsiToNative(ansi, &back));
        EXPECT_EQ(back, c.utf8);
    }
    std::string out;
    ASSERT_TRUE(osfs::SelectNameCodePage(936));
    EXPECT_FALSE(osfs::AnsiToNative("\x81", &out)); // a lead byte without its trail byte
    EXPECT_FALSE(osfs::SelectNameCodePage(4242));
    EXPECT_EQ(osfs::NameCodePage(), 936u);
}

TEST_F(Names, SuperscriptDigitsMakeDeviceNamesInTheCodePagesThatHoldThem) {
    // The one rule of the extractors' walks and the maker's scans: COM and LPT followed by a digit,
    // and also by the superscripts one to three, as the code page maps them.
    const struct {
        uint32_t codePage;
        const char* name;
        bool safe;
    } cases[] = {
        {1252, "COM\xB9", false},
        {1252, "com\xB2.txt", false},
        {1252, "LPT\xB3", false},
        {1252, "sub\\lpt\xB9 .log", false},
        {1252, "COM\xBC", true},     // a quarter is no digit
        {1252, "COM\xB9\xB9", true}, // nor are two characters one
        {1251, "COM\xB3", true},     // a Cyrillic letter in this code page
        {949, "COM\xA9\xF6", false}, // the superscript one of code page 949, a double-byte
                                     // character
        {949, "COM\xA9\xF5", true},
    };
    for (const auto& c : cases) {
        ASSERT_TRUE(osfs::SelectNameCodePage(c.codePage));
        EXPECT_EQ(c.safe, sfx::IsSafeEntryName(c.name, uint32_t(strlen(c.name)), osfs::IsLeadByte))
            << c.codePage << " " << c.name;
    }
}

TEST_F(Names, LeadBytesOfTheCodePage) {
    for (int b = 0; b < 256; ++b)
        EXPECT_EQ(osfs::IsLeadByte(static_cast<uint8_t>(b)), b >= 0x81 && b <= 0xFE) << b;
    ASSERT_TRUE(osfs::SelectNameCodePage(1252));
    for (int b = 0; b < 256; ++b)
        EXPECT_FALSE(osfs::IsLeadByte(static_cast<uint8_t>(b))) << b;
}

struct Listed {
    std::string name;
    uint32_t attributes;
};

void Collect(void* context, const osfs::DirEntry& e) {
    static_cast<std::vector<Listed>*>(context)->push_back({e.name, e.attributes});
}

TEST_F(Names, ListingGivesCodePageNamesInWindowsOrder) {
    Write("src/zeta", "1");
    Write("src/Alpha", "2");
    Write("src/\xE4\xB8\xAD.txt", "3"); // 中.txt
    Write("src/\xF0\x9F\x98\x80", "4"); // has no code page form: a "?", as Windows lists it
    fs::path ro = Write("src/ro", "5");
    chmod(ro.c_str(), 0444);
    // Hidden and system as Wine stores them ("0x..."), and as Samba does (more behind a zero).
    fs::path hidden = Write("src/hidden", "6"), system = Write("src/system", "7");
    bool xattrs = setxattr(hidden.c_str(), "user.DOSATTRIB", "0x2", 3, 0) == 0 &&
                  setxattr(system.c_str(), "user.DOSATTRIB", "0x24\0\x04\x00", 7, 0) == 0;
    fs::create_directories(root / "src" / "beta");
    fs::create_directories(root / "elsewhere");
    symlink((root / "elsewhere").c_str(), (root / "src" / "link").c_str());
    std::vector<Listed> listed;
    std::string folder;
    ASSERT_TRUE(osfs::NativeToAnsi(root.string() + "/src/", &folder));
    std::replace(folder.begin(), folder.end(), '/', '\\');
    ASSERT_TRUE(osfs::ListFolder(folder.c_str(), Collect, &listed));
    std::vector<std::string> names;
    for (const Listed& l : listed)
        if (l.name != "." && l.name != "..") names.push_back(l.name);
    EXPECT_EQ(names, (std::vector<std::string>{"Alpha", "beta", "hidden", "link", "ro", "system",
                                               "zeta", "\xD6\xD0.txt", "?"}));
    for (const Listed& l : listed) {
        uint32_t expected = l.name == "beta" || l.name == "." || l.name == ".." ? 0x10
                            : l.name == "link"                                  ? 0x410
                            : l.name == "ro"                                    ? 0x21
                            : l.name == "hidden" && xattrs                      ? 0x22
                            : l.name == "system" && xattrs                      ? 0x24
                                                                                : 0x20;
        EXPECT_EQ(l.attributes, expected) << l.name;
    }
}

#ifndef SYS_getxattrat
#define SYS_getxattrat 464
#endif

// From here on this process gets `error` for the system call, as a sandbox's filter answers a
// call it does not know.
bool RefuseSystemCall(long number, int error) {
    struct sock_filter code[] = {
        BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(struct seccomp_data, nr)),
        BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, static_cast<uint32_t>(number), 0, 1),
        BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ERRNO | static_cast<uint32_t>(error)),
        BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW),
    };
    struct sock_fprog program = {static_cast<unsigned short>(sizeof code / sizeof code[0]), code};
    return prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) == 0 &&
           prctl(PR_SET_SECCOMP, SECCOMP_MODE_FILTER, &program) == 0;
}

// In a child process that gets `error` for the call that reads an attribute by folder and name
// (refused, or missing from the kernel): 0 when the listing still gives the hidden attribute, 1
// when not, 2 when the filter could not be set, 3 when the call was not refused after all.
int ListHiddenWithoutXattrAt(const std::string& folder, int error) {
    pid_t child = fork();
    if (child == 0) {
        if (!RefuseSystemCall(SYS_getxattrat, error)) _exit(2);
        if (syscall(SYS_getxattrat, AT_FDCWD, ".", 0, "user.DOSATTRIB", nullptr, 0) != -1 ||
            errno != error)
            _exit(3);
        std::vector<Listed> listed;
        if (!osfs::ListFolder(folder.c_str(), Collect, &listed)) _exit(1);
        for (const Listed& l : listed)
            if (l.name == "hidden") _exit((l.attributes & sfx::AttrHidden) ? 0 : 1);
        _exit(1);
    }
    int status = 0;
    if (child < 0 || waitpid(child, &status, 0) != child || !WIFEXITED(status)) return -1;
    return WEXITSTATUS(status);
}

TEST_F(Names, ListingReadsAttributesByPathWhereTheKernelRefusesTheShorterCall) {
    fs::path hidden = Write("src/hidden", "1");
    if (setxattr(hidden.c_str(), "user.DOSATTRIB", "0x2", 3, 0) != 0)
        GTEST_SKIP() << "no user attributes here";
    std::string folder;
    ASSERT_TRUE(osfs::NativeToAnsi(root.string() + "/src/", &folder));
    std::replace(folder.begin(), folder.end(), '/', '\\');
    // A kernel before the call, a sandbox refusing it, a kernel that takes its arguments otherwise.
    for (int error : {ENOSYS, EPERM, EINVAL}) {
        int result = ListHiddenWithoutXattrAt(folder, error);
        if (result == 2) GTEST_SKIP() << "no system call filters here";
        EXPECT_EQ(result, 0) << strerror(error);
    }
}

} // namespace

namespace {

TEST_F(Names, PathsAndTextsBetweenTerminalAndSeam) {
    const struct {
        const char* native;
        bool ok;
        const char* seam;
    } paths[] = {
        {"/tmp/\xE4\xB8\xAD/a.exe", true, "\\tmp\\\xD6\xD0\\a.exe"},
        {"relative/dir/", true, "relative\\dir\\"},
        {"/tmp/a\\b", false, ""}, // a "\" would become a separator
    };
    for (const auto& p : paths) {
        std::string seam;
        EXPECT_EQ(nt::SeamPath(p.native, &seam), p.ok) << p.native;
        if (p.ok) EXPECT_EQ(seam, p.seam) << p.native;
    }
    // Paths the code page cannot hold are the system's own all the same: reached through a
    // root, shown as they are; only a name below a folder root must fit.
    fs::create_directories(root / fs::u8path("stra\xC3\x9F"
                                             "e/out")); // straße/out
    Write("\xF0\x9F\x98\x80.exe", "MZ");                // an archive to read
    const struct {
        const char* relative;
        nt::RootAt at;
        bool ok;
    } rooted[] = {
        {"\xF0\x9F\x98\x80.exe", nt::RootAt::Path, true}, // 😀.exe
        {"stra\xC3\x9F"
         "e/out/setup.exe",
         nt::RootAt::Folder, true},
        {"stra\xC3\x9F"
         "e/out/new/setup.exe",
         nt::RootAt::Folder, true}, // made below the root
        {"stra\xC3\x9F"
         "e/out/\xF0\x9F\x98\x80.exe",
         nt::RootAt::Folder, false},
        {"stra\xC3\x9F"
         "e/new \xC3\x9F/setup.exe",
         nt::RootAt::Folder, false},
    };
    for (const auto& r : rooted) {
        std::string native = root.string() + "/" + r.relative, seam, back;
        ASSERT_EQ(nt::SeamPath(native, &seam, r.at), r.ok) << native;
        if (!r.ok) continue;
        EXPECT_EQ(seam[1], ':') << seam;
        EXPECT_EQ(nt::DisplayText(seam), native);
        ASSERT_TRUE(osfs::SeamToNativePath(seam, &back));
        EXPECT_EQ(back, native);
    }
    const struct {
        const char* ansi;
        bool asPath;
        const char* shown;
    } texts[] = {
        {"\\tmp\\\xD6\xD0\r\n\r\nerror", true, "/tmp/\xE4\xB8\xAD\n\nerror"},
        {"%TEMP%\\\xD6\xD0", false, "%TEMP%\\\xE4\xB8\xAD"},
        {"a\xFF"
         "b\xD6\xD0",
         true, "a\\xFFb\xE4\xB8\xAD"}, // a byte the code page lacks
    };
    for (const auto& t : texts)
        EXPECT_EQ(nt::DisplayText(t.ansi, t.asPath), t.shown) << t.ansi;
}

// Every message prints a name the one way a listing shows an archive's names: nothing in a name
// can add a line or reach the terminal as a control, and bytes that are no UTF-8 are shown by
// their value.
TEST(NameText, WritesOutWhatATerminalMustNotGet) {
    const struct {
        const char* name;
        const char* shown;
        bool utf8;
    } cases[] = {
        {"plain/\xE4\xB8\xAD\xE6\x96\x87.txt", "plain/\xE4\xB8\xAD\xE6\x96\x87.txt", true}, // 中文
        {"a\nb\r\tc", "a\\x0Ab\\x0D\\x09c", true},
        {"\x1B[31mred", "\\x1B[31mred", true},
        {"c1\xC2\x9B", "c1\\u009B", true},
        {"\xE2\x80\xAE"
         "exe.txt",
         "\\u202Eexe.txt", true},                            // turns what follows right to left
        {"\xD6\xD0\xCE\xC4", "\\xD6\\xD0\\xCE\\xC4", false}, // GB18030
        {"cut\xE4\xB8", "cut\\xE4\\xB8", false},
        {"overlong\xC0\xAF", "overlong\\xC0\\xAF", false},
        {"surrogate\xED\xA0\x80", "surrogate\\xED\\xA0\\x80", false},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(nt::NameText(c.name), c.shown) << c.name;
        EXPECT_EQ(nt::IsUtf8(c.name), c.utf8) << c.name;
    }
}

} // namespace
