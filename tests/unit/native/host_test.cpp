// The pieces of the native front end a pipeline relies on: the target that appears whole or not at
// all, the exit status table, the packer count under a cgroup quota and the progress redraws.
#include <sys/stat.h>
#include <unistd.h>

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

} // namespace
