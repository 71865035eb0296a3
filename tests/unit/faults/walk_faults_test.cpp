// Every call the extraction makes fails in turn, at each of its positions, in a small archive,
// extracted on its own and in run mode. Whatever fails: a run that reports success has written
// the whole tree; a run that fails gives the failed call's own code and a detail naming the
// archive or the path being written; no file stays open; and the clean-up of a run-mode archive
// still removes everything it extracted.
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

    // One extraction with the n-th call of that kind failing (n = 0: none), then the clean-up
    // that the stub's way out makes.
    void RunOnce(uint8_t mode, faults::Call call, int n, int* counts = nullptr) {
        ResetTemp();
        stub::Code code;
        bool complete;
        {
            osfs::FollowNoLinksBelow(noLinks ? TempSubfolder().c_str() : nullptr);
            Injector injector(call, n);
            code = Extract(Small(mode));
            complete = code == 0 && Complete();
            EXPECT_EQ(0, osfs::hook::OpenFiles());
            stub::CleanUp(run, code);
            if (counts)
                for (int k = 0; k < osfs::hook::CallCount; ++k)
                    counts[k] = injector.Count(faults::Call(k));
            if (n) EXPECT_TRUE(injector.Fired());
        }
        osfs::FollowNoLinksBelow(nullptr);
        if (code == 0)
            EXPECT_TRUE(complete) << "success reported for an incomplete tree";
        else
            CheckFailure(call, code);
        if (mode == sfx::ModeExtractAndRun)
            EXPECT_EQ(std::vector<std::string>{}, FilesUnderTemp()) << "left after the clean-up";
    }
};

TEST_F(WalkFaults, EveryCallFailsInTurn) {
    int made[osfs::hook::CallCount] = {};
    for (int variant = 0; variant < 4; ++variant) {
        uint8_t mode = variant % 2 ? sfx::ModeExtractAndRun : sfx::ModeExtractOnly;
        noLinks = variant >= 2; // the calls that walk a path one folder at a time fail alike
        SCOPED_TRACE(std::string(mode == sfx::ModeExtractOnly ? "extract only" : "run mode") +
                     (noLinks ? ", no links followed" : ""));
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
    // Each kind of call is made in one mode or the other, or the table would test nothing for it.
    for (const faults::Kind& kind : faults::Kinds)
        EXPECT_GT(made[kind.call], 0) << kind.name;
}

TEST_F(WalkFaults, CleanUpLeavesAFileTheRunCouldNotOpen) {
    // A file of the entry's name stands there, held by another program: the run cannot open it
    // (it is the first file the run opens for writing) and fails. The clean-up of a run-mode
    // archive, and that of a failed self-deleting one, remove only what the run itself made.
    Settings s;
    s.mode = sfx::ModeExtractAndRun;
    Entry helper = File(sfx::SelfDeleteEntryName, "MZ helper");
    helper.helper = 1;
    const struct {
        const char* what;
        Archive archive;
        std::string held; // the file that stands there
    } cases[] = {
        {"a file of the tree", Build(s, {Folder("sub"), File("data.txt", "the archive's")}),
         TempSubfolder() + "data.txt"},
        {"the self-delete helper", Build(s, {helper, File("data.txt", "the archive's")}),
         temp + sfx::SelfDeleteEntryName},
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
            EXPECT_EQ(faults::InjectedCode, code);
            EXPECT_EQ(c.held, std::string(run.detail));
            EXPECT_EQ(std::vector<std::string>{}, Texts(run.ExtractedFiles));
            stub::CleanUp(run, code);
            EXPECT_EQ("the user's own", ReadFile(Posix(c.held)));
        }
    }
}
