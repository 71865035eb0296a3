// The pieces of the native front end a pipeline relies on: the target that appears whole or not at
// all, the exit status table, the packer count under a cgroup quota and the progress redraws.
#include <locale.h>
#include <pty.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <wchar.h>

#include "nativefixture.h"
#include "packer_count.h"
#include "terminal_host.h"
#include "exit_status.h"
#include "target_file.h"
#include "tvprogress.h"

namespace {

class Target : public NativeTest {};

TEST_F(Target, WhatStandsAtTheTarget) {
    Write("file.exe", "old");
    fs::create_directories(root / "folder");
    symlink((root / "nowhere.exe").c_str(), (root / "dangling.exe").c_str());
    const struct {
        const char* name;
        bool overwrite;
        const char* problem; // a part of it, "" for none
    } cases[] = {
        {"new.exe", false, ""},     {"file.exe", false, "file.exe: exists already; -o replaces it"},
        {"file.exe", true, ""},     {"dangling.exe", false, "a symbolic link"},
        {"dangling.exe", true, ""}, {"folder", true, "is a folder; name the archive file"},
    };
    for (const auto& c : cases) {
        std::string problem = nt::TargetProblem((root / c.name).string(), c.overwrite);
        if (*c.problem == 0)
            EXPECT_EQ(problem, "") << c.name;
        else
            EXPECT_NE(problem.find(c.problem), std::string::npos) << c.name << ": " << problem;
    }
    EXPECT_EQ(nt::TargetInFolder("setup.exe"), "./setup.exe");
    EXPECT_EQ(nt::TargetInFolder("/o/setup.exe"), "/o/setup.exe");
}

TEST_F(Target, TheRenameReplacesOnlyWhatItMay) {
    std::string target = (root / "setup.exe").string();
    std::string a = nt::TemporaryBeside(target), b = nt::TemporaryBeside(target);
    EXPECT_NE(a, b);
    EXPECT_EQ(fs::path(a).parent_path(), root);
    // Without -o a target that appeared during the build stays, and this build's file goes.
    Write(fs::path(a).filename().string(), "first");
    ASSERT_EQ(nt::PutInPlace(a, target, false), "");
    Write(fs::path(b).filename().string(), "second");
    EXPECT_NE(nt::PutInPlace(b, target, false).find("was created by someone else"),
              std::string::npos);
    EXPECT_EQ(Read(target), "first");
    EXPECT_FALSE(fs::exists(b));
    // With -o it is replaced and keeps its permissions; a link is replaced, not written through.
    chmod(target.c_str(), 0750);
    Write(fs::path(b).filename().string(), "third");
    ASSERT_EQ(nt::PutInPlace(b, target, true), "");
    EXPECT_EQ(Read(target), "third");
    struct stat st;
    ASSERT_EQ(stat(target.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0750u);
    std::string link = (root / "link.exe").string();
    symlink(target.c_str(), link.c_str());
    Write(fs::path(a).filename().string(), "fourth");
    ASSERT_EQ(nt::PutInPlace(a, link, true), "");
    EXPECT_EQ(Read(target), "third");
    EXPECT_FALSE(fs::is_symlink(link));
    EXPECT_EQ(Read(link), "fourth");
}

TEST(ExitStatus, CodesThatFitAndTheOthers) {
    const struct {
        uint32_t code;
        int status;
    } cases[] = {{0, 0},     {2, 125},   {3, 3},     {13, 13},    {38, 38},
                 {124, 124}, {160, 125}, {206, 125}, {1113, 125}, {1, 125}};
    for (const auto& c : cases)
        EXPECT_EQ(nt::StatusOfCode(c.code), c.status) << c.code;
}

TEST(PackerCount, CgroupQuotas) {
    const struct {
        const char* text;
        uint32_t processors;
    } cases[] = {{"max 100000", 0},
                 {"100000 100000", 1},
                 {"150000 100000", 2},
                 {"50000 100000", 1},
                 {"400000 100000\n", 4},
                 {"-1 100000", 0},
                 {"", 0},
                 {"abc 100000", 0},
                 {"100000 0", 0}};
    for (const auto& c : cases)
        EXPECT_EQ(nt::QuotaProcessors(c.text), c.processors) << c.text;
    uint32_t n = nt::PackerCount();
    EXPECT_GE(n, 1u);
    EXPECT_LE(n, static_cast<uint32_t>(sysconf(_SC_NPROCESSORS_ONLN)));
}

// A redraw per block flooded slow terminals: a burst of updates draws the bar once, and the
// last one, at 100%, is drawn all the same.
TEST(Progress, RedrawsAreThrottled) {
    nt::HostState state;
    state.progressBar = true;
    testing::internal::CaptureStderr();
    for (int32_t i = 0; i <= 1000; ++i)
        nt::DrawProgress(state, i * tv::ProgressMax / 1000, "file.bin");
    nt::EndProgress(state);
    std::string drawn = testing::internal::GetCapturedStderr();
    size_t redraws = 0;
    for (char c : drawn)
        redraws += c == '\r';
    EXPECT_GE(redraws, 2u);
    EXPECT_LE(redraws, 4u); // once at the start, at 100%, and at most a tick between if slow
    EXPECT_NE(drawn.find("100%"), std::string::npos);
}

// What a redraw shows: the text between its "\r" and the erase to the end of the line.
std::vector<std::string> DrawnLines(const std::string& drawn) {
    std::vector<std::string> lines;
    for (size_t at = drawn.find('\r'); at != std::string::npos; at = drawn.find('\r', at + 1)) {
        size_t end = drawn.find("\x1b[K", at);
        lines.push_back(drawn.substr(at + 1, end - at - 1));
    }
    return lines;
}

// The columns a line takes on a terminal (a CJK character two).
int Columns(const std::string& utf8) {
    std::wstring wide(utf8.size(), L'\0');
    size_t n = mbstowcs(&wide[0], utf8.c_str(), wide.size());
    if (n == static_cast<size_t>(-1)) return -1; // no UTF-8: a failure of the line itself
    wide.resize(n);
    return wcswidth(wide.c_str(), wide.size());
}

// At 60 columns a bar cut to 80 wrapped into a new line at every redraw: each line stays short of
// the last column, however wide the name's characters, and a narrow terminal still gets the
// share.
TEST(Progress, NeverPastTheTerminalsWidth) {
    setlocale(LC_CTYPE, "C.UTF-8");
    const std::string cjk = "\xE4\xB8\xAD\xE6\x96\x87"; // 中文, two columns each
    const struct {
        int columns;
        std::string file;
        std::string shown; // a part of the line at 100%
    } cases[] = {
        {80, "setup/file.bin", "] 100%  setup/file.bin"},
        {60, "folder/" + std::string(70, 'n') + ".bin", "] 100%  ...nnn"},
        {60, "docs/" + cjk + cjk + cjk + cjk + cjk + cjk + cjk + cjk + "/" + cjk + ".txt",
         "/" + cjk + ".txt"},
        {30, "data/archive-part.bin", "] 100%  ...-part.bin"},
        {8, "data/archive-part.bin", "100%"},
        {3, "data/archive-part.bin", ""}, // not even the share fits
    };
    for (const auto& c : cases) {
        nt::HostState state;
        state.progressBar = true;
        state.columns = c.columns;
        testing::internal::CaptureStderr();
        nt::DrawProgress(state, 0, c.file);
        nt::DrawProgress(state, tv::ProgressMax, c.file);
        nt::EndProgress(state);
        std::vector<std::string> lines = DrawnLines(testing::internal::GetCapturedStderr());
        ASSERT_EQ(lines.size(), 2u) << c.columns;
        for (const std::string& line : lines)
            EXPECT_LT(Columns(line), c.columns) << c.columns << ": " << line;
        EXPECT_NE(lines[1].find(c.shown), std::string::npos) << c.columns << ": " << lines[1];
    }
}

// The width comes from the terminal, and again after it changed its size.
TEST(Progress, ReadsTheWidthAgainAfterSigwinch) {
    int master, slave;
    ASSERT_EQ(openpty(&master, &slave, nullptr, nullptr, nullptr), 0);
    struct winsize size = {};
    size.ws_row = 24;
    size.ws_col = 100;
    ASSERT_EQ(ioctl(master, TIOCSWINSZ, &size), 0);
    EXPECT_EQ(nt::TerminalColumns(slave), 100);
    nt::HostState state;
    state.progressBar = true;
    state.terminalFd = slave;
    state.columns = nt::TerminalColumns(slave);
    nt::WatchTerminalSize();
    size.ws_col = 40;
    ASSERT_EQ(ioctl(master, TIOCSWINSZ, &size), 0);
    raise(SIGWINCH); // the kernel signals the terminal's foreground group, not this test
    testing::internal::CaptureStderr();
    nt::DrawProgress(state, 500, std::string(100, 'x'));
    nt::EndProgress(state);
    std::vector<std::string> lines = DrawnLines(testing::internal::GetCapturedStderr());
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(state.columns, 40);
    EXPECT_EQ(Columns(lines[0]), 39) << lines[0];
    EXPECT_EQ(nt::TerminalColumns(-1), 80); // no terminal: the usual width
    close(master);
    close(slave);
}

} // namespace
