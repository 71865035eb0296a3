// Every call the extraction makes fails in turn, at each of its positions, in a small archive,
// extracted on its own and in run mode. Whatever fails: a run that reports success has written
// the whole tree; a run that fails gives the failed call's own code and a detail naming the
// archive or the path being written; no file stays open; the clean-up of a run-mode archive
// still removes everything it extracted; and a file that stood there before holds what it held or
// the archive's whole content, nothing between. Threads that cannot start leave the whole tree.
#include <sys/stat.h>

#include "injector.h"
#include "osfs_nofollow.h"
#include "sfxwriters.h"
#include "stubfixture.h"

using namespace testarchive;
using faults::Injector;

namespace {

const sfx::LocalTime kWhen = {2021, 6, 15, 10, 20, 30};

Archive Small(uint8_t mode) {
    Settings s;
    s.mode = mode;
    s.blockSize = 1024; // several blocks, so reads and writes fail in the middle of a file
    Entry a = File("docs\\a.txt", "alpha");
    a.time = static_cast<int32_t>(sfx::DosTimeFromLocal(kWhen));
    a.attributes = sfx::AttrArchive | sfx::AttrReadOnly;
    return Build(s, {Folder("docs"), a, File("b.bin", Pattern(3000, 1)), Folder("empty")});
}

bool StartsWith(const std::string& text, const std::string& prefix) {
    return text.compare(0, prefix.size(), prefix) == 0;
}

} // namespace

class WalkFaults : public StubTest {
  protected:
    void ResetTemp() {
        RemoveAll(root / "temp");
        fs::create_directories(root / "temp");
    }

    // The tree as the archive holds it, with the time and attribute of docs\a.txt.
    bool Complete() {
        fs::path out = Posix(TempSubfolder());
        struct stat st;
        return ReadFile(out / "docs" / "a.txt") == "alpha" &&
               ReadFile(out / "b.bin") == Pattern(3000, 1) && fs::is_directory(out / "empty") &&
               stat((out / "docs" / "a.txt").c_str(), &st) == 0 &&
               localtime(&st.st_mtime)->tm_min == kWhen.minute && (st.st_mode & 0222) == 0;
    }

    std::vector<std::string> FilesUnderTemp() {
        std::vector<std::string> out;
        for (auto& p : fs::recursive_directory_iterator(root / "temp"))
            out.push_back(fs::relative(p.path(), root / "temp").string());
        return out;
    }

    void CheckFailure(faults::Call call, stub::Code code) {
        EXPECT_EQ(faults::InjectedCode, code);
        std::string detail = run.detail;
        if (call == osfs::hook::CallOpenRead || call == osfs::hook::CallRead)
            EXPECT_EQ(ArchivePath(), detail);
        else
            EXPECT_TRUE(StartsWith(detail, TempSubfolder()) || detail + "\\" == TempSubfolder())
                << detail;
    }

    // Whether the POSIX side follows no link below the output folder, as native extract has it.
    bool noLinks = false;
    // Whether the user's own files stand where the archive's files go, before the run.
    bool over = false;
    const std::vector<std::pair<std::string, std::string>> kFiles = {{"docs/a.txt", "alpha"},
                                                                     {"b.bin", Pattern(3000, 1)}};

    void PlantUsersFiles() {
        for (const auto& f : kFiles) {
            fs::create_directories((Posix(TempSubfolder()) / f.first).parent_path());
            std::ofstream(Posix(TempSubfolder()) / f.first) << "the user's own";
        }
    }
    // Each of the user's files is there, with its own content or the archive's whole one, and no
    // other file stands beside them.
    void CheckUsersFiles() {
        for (const auto& f : kFiles) {
            std::string now = ReadFile(Posix(TempSubfolder()) / f.first);
            EXPECT_TRUE(now == "the user's own" || now == f.second) << f.first << ": " << now;
        }
        EXPECT_EQ(1u, std::distance(fs::directory_iterator(Posix(TempSubfolder()) / "docs"),
                                    fs::directory_iterator()));
        for (auto& p : fs::directory_iterator(Posix(TempSubfolder())))
            EXPECT_TRUE(p.is_directory() || p.path().filename() == "b.bin") << p.path();
    }

    // One extraction with the n-th call of that kind failing (n = 0: none; with `onward`, that
    // one and every later one), then the clean-up that the stub's way out makes.
    stub::Code RunOnce(uint8_t mode, faults::Call call, int n, int* counts = nullptr,
                       bool onward = false, int writers = 0) {
        ResetTemp();
        if (over) PlantUsersFiles();
        stub::Code code;
        bool complete;
        {
            osfs::FollowNoLinksBelow(noLinks ? TempSubfolder().c_str() : nullptr);
            Injector injector(call, n, onward);
            code = Extract(Small(mode), writers);
            complete = code == 0 && Complete();
            EXPECT_EQ(0, osfs::hook::OpenFiles());
            stub::CleanUp(run, code);
            if (counts)
                for (int k = 0; k < osfs::hook::CallCount; ++k)
                    counts[k] = injector.Count(faults::Call(k));
            if (n) EXPECT_TRUE(injector.Fired());
        }
        osfs::FollowNoLinksBelow(nullptr);
        if (over) CheckUsersFiles();
        if (code == 0)
            EXPECT_TRUE(complete) << "success reported for an incomplete tree";
        else
            CheckFailure(call, code);
        if (mode == sfx::ModeExtractAndRun)
            EXPECT_EQ(std::vector<std::string>{}, FilesUnderTemp()) << "left after the clean-up";
        return code;
    }
};

TEST_F(WalkFaults, EveryCallFailsInTurn) {
    int made[osfs::hook::CallCount] = {};
    for (int variant = 0; variant < 6; ++variant) {
        // The last two over the user's files, which run mode would leave behind by design.
        over = variant >= 4;
        uint8_t mode = variant % 2 && !over ? sfx::ModeExtractAndRun : sfx::ModeExtractOnly;
        noLinks = variant % 4 >= 2 || variant == 5; // the calls that walk a path fail alike
        SCOPED_TRACE(std::string(mode == sfx::ModeExtractOnly ? "extract only" : "run mode") +
                     (noLinks ? ", no links followed" : "") + (over ? ", over files" : ""));
        int counts[osfs::hook::CallCount] = {};
        RunOnce(mode, osfs::hook::CallCount, 0, counts);
        for (const faults::Kind& kind : faults::Kinds) {
            made[kind.call] += counts[kind.call];
            for (int n = 1; n <= counts[kind.call]; ++n) {
                SCOPED_TRACE(std::string(kind.name) + " #" + std::to_string(n));
                RunOnce(mode, kind.call, n);
            }
        }
    }
    over = false;
    // Each kind of call is made in one mode or the other, or the table would test nothing for it.
    for (const faults::Kind& kind : faults::Kinds)
        EXPECT_GT(made[kind.call], 0) << kind.name;
}

// The reader's thread, the writers' threads and their monitors are help, not needs: whichever
// cannot start, from the first one asked for on, the extraction does the work on the threads it
// has, or on its own, and writes the whole tree.
TEST_F(WalkFaults, ThreadsThatCannotStartLeaveTheWholeTree) {
    struct Row {
        faults::Call call;
        int failAt;
        const char* what;
    } rows[] = {
        {osfs::hook::CallStartThread, 1, "no thread"},
        {osfs::hook::CallStartThread, 2, "the reader, no writer"},
        {osfs::hook::CallStartThread, 3, "the reader, one writer"},
        {osfs::hook::CallNewMonitor, 1, "no monitor"},
        {osfs::hook::CallNewMonitor, 2, "the reader's monitor only"},
    };
    for (uint8_t mode : {sfx::ModeExtractOnly, sfx::ModeExtractAndRun})
        for (const Row& row : rows) {
            SCOPED_TRACE(std::string(row.what) +
                         (mode == sfx::ModeExtractOnly ? "" : ", run mode"));
            // Four writers asked for, so that some start before the failures begin.
            EXPECT_EQ(0, RunOnce(mode, row.call, row.failAt, nullptr, true, 5));
        }
}

TEST_F(WalkFaults, CleanUpLeavesAFileTheRunCouldNotOpen) {
    // A file of the entry's name stands there, held by another program: the run cannot open it
    // (it is the first file the run opens for writing) and fails. The clean-up of a run-mode
    // archive, and that of a failed self-deleting one, remove only what the run itself made. The
    // helper's copy, held so, gives way to the next name instead, and the run goes on.
    Settings s;
    s.mode = sfx::ModeExtractAndRun;
    Entry helper = File(sfx::SelfDeleteEntryName, "MZ helper");
    helper.helper = 1;
    const struct {
        const char* what;
        Archive archive;
        std::string held; // the file that stands there
        stub::Code code;
    } cases[] = {
        {"a file of the tree", Build(s, {Folder("sub"), File("data.txt", "the archive's")}),
         TempSubfolder() + "data.txt", faults::InjectedCode},
        {"the self-delete helper", Build(s, {helper, File("data.txt", "the archive's")}),
         temp + sfx::SelfDeleteEntryName, 0},
    };
    for (const auto& c : cases) {
        for (int writers : {1, 1 + stub::MaxWriters}) {
            SCOPED_TRACE(std::string(c.what) + ", writers " + std::to_string(writers));
            ResetTemp();
            fs::create_directories(Posix(TempSubfolder()));
            std::ofstream(Posix(c.held)) << "the user's own";
            stub::Code code;
            {
                Injector injector(osfs::hook::CallOpenWrite, 1);
                code = Extract(c.archive, writers);
                EXPECT_EQ(c.held, injector.FailedPath());
            }
            EXPECT_EQ(c.code, code);
            if (code != 0) {
                EXPECT_EQ(c.held, std::string(run.detail));
                EXPECT_EQ(std::vector<std::string>{}, Texts(run.ExtractedFiles));
            } else {
                EXPECT_EQ(temp + "xsfxdel~1.exe", std::string(run.HelperPath));
            }
            stub::CleanUp(run, code);
            EXPECT_EQ("the user's own", ReadFile(Posix(c.held)));
        }
    }
}
