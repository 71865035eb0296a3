// Every call a build makes fails in turn, at each of its positions, in a small build; threads
// that cannot start leave the archive as one thread makes it; and a build is cancelled at each of
// its message-loop turns. A build that reports success has written
// the whole archive; one that fails ends with the system's text for the failed call's code and
// the path concerned, and leaves the target it had started; a cancelled build removes its
// target; no file stays open.
#include <stdexcept>

#include "engine_fixture.h"
#include "tvarchiveid.h"
#include "injector.h"
#include "tverrors.h"
#include "u_messages.h"

using namespace enginetest;
using faults::Injector;

class BuildFaults : public EngineTest {
  protected:
    void SetUp() override {
        EngineTest::SetUp();
        MakeFolder("docs");
        MakeFile("docs/a.txt", {'a', 'l', 'p', 'h', 'a'});
        MakeFile("b.bin", PatternBytes(3000, 1));
        MakeFolder("empty");
        target = root + "out/sub/setup.exe"; // two folders to create
    }

    bool ArchiveComplete() {
        Archive a = ParseArchive(target);
        if (!a.ok || a.entries.size() != 4) return false;
        std::vector<std::string> names;
        for (const Entry& e : a.entries)
            if (e.storedChecksum != e.computedChecksum || !e.inflatedOk) return false;
        for (const Entry& e : a.entries) {
            if (e.name == "docs\\a.txt" && e.data != std::vector<uint8_t>{'a', 'l', 'p', 'h', 'a'})
                return false;
            if (e.name == "b.bin" && e.data != PatternBytes(3000, 1)) return false;
        }
        return true;
    }

    struct Outcome {
        bool returned = false, result = false;
        std::string error; // what() of a BuildError
    };

    // One worker by default: then every kind of call comes from one thread only (reads from the
    // worker, writes from the writer), so the n-th call of a kind is the same one in every run.
    Outcome Build(Recorder& recorder, uint32_t workers = 1) {
        Outcome o;
        tv::BuildOptions options = Options();
        options.ShowSuccessMessage = false;
        options.PackingWorkers = workers;
        try {
            o.result = tv::BuildArchive(Request(target), options, recorder.Host());
            o.returned = true;
        } catch (const tv::BuildError& e) {
            o.error = e.what();
        }
        return o;
    }

    void Reset() { (void)system(("rm -rf '" + root + "out'").c_str()); }

    std::string target;
};

TEST_F(BuildFaults, EveryCallFailsInTurn) {
    int counts[osfs::hook::CallCount] = {};
    {
        Injector counter;
        Recorder recorder;
        ASSERT_TRUE(Build(recorder).result);
        for (int k = 0; k < osfs::hook::CallCount; ++k)
            counts[k] = counter.Count(faults::Call(k));
    }
    const std::string text = tv::SystemErrorText(faults::InjectedCode) + "\r\n\r\n";
    const std::string targetWin = WinPath(target);
    for (const faults::Kind& kind : faults::Kinds) {
        for (int n = 1; n <= counts[kind.call]; ++n) {
            SCOPED_TRACE(std::string(kind.name) + " #" + std::to_string(n));
            Reset();
            Recorder recorder;
            Outcome o;
            bool targetStarted;
            {
                Injector injector(kind.call, n);
                o = Build(recorder);
                EXPECT_TRUE(injector.Fired());
                EXPECT_EQ(0, osfs::hook::OpenFiles());
                targetStarted = injector.Count(osfs::hook::CallOpenWrite) > 1 ||
                                (kind.call != osfs::hook::CallOpenWrite &&
                                 injector.Count(osfs::hook::CallOpenWrite) == 1);
            }
            if (o.returned) {
                EXPECT_TRUE(o.result);
                EXPECT_TRUE(ArchiveComplete()) << "success reported for a broken archive";
                continue;
            }
            ASSERT_EQ(text, o.error.substr(0, text.size())) << o.error;
            std::string path = o.error.substr(text.size());
            EXPECT_TRUE(path == targetWin || path.compare(0, srcWin.size(), srcWin) == 0 ||
                        targetWin.compare(0, path.size(), path) == 0)
                << path;
            // A failed build leaves what it wrote, for the user to see what went wrong.
            EXPECT_EQ(targetStarted, Exists(target));
        }
    }
}

// Whichever of the pipeline's threads cannot start (or its monitor), the build goes on with those
// that did, or without any, and writes the archive a build on one thread writes. A file of more
// than a block is read ahead by the first reader, so that pieces are claimed out of turn too.
TEST_F(BuildFaults, ThreadsThatCannotStartLeaveTheSameArchive) {
    MakeFile("large.bin", PatternBytes(sfx::SourceBlockSize + 1000, 2));
    std::vector<uint8_t> single;
    {
        Recorder recorder;
        ids = tv::ArchiveIdGenerator(7);
        ASSERT_TRUE(Build(recorder).result);
        single = ReadFile(target);
    }
    struct Row {
        faults::Call call;
        uint32_t workers;
        int failAt;
        bool onward;
        const char* what;
    } rows[] = {
        {osfs::hook::CallStartThread, 1, 1, false, "no reader"},
        {osfs::hook::CallStartThread, 1, 2, false, "a reader, no packer"},
        {osfs::hook::CallStartThread, 4, 1, true, "nothing starts"},
        {osfs::hook::CallStartThread, 4, 2, true, "one reader, no packer"},
        {osfs::hook::CallStartThread, 4, 4, true, "every reader, no packer"},
        {osfs::hook::CallStartThread, 4, 5, true, "every reader, one packer"},
        {osfs::hook::CallStartThread, 2, 3, false, "the first packer fails, once"},
        {osfs::hook::CallNewMonitor, 4, 1, false, "no monitor"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        Reset();
        Recorder recorder;
        Outcome o;
        {
            Injector injector(row.call, row.failAt, row.onward);
            ids = tv::ArchiveIdGenerator(7);
            o = Build(recorder, row.workers);
            EXPECT_TRUE(injector.Fired());
        }
        EXPECT_TRUE(o.returned && o.result) << o.error;
        EXPECT_TRUE(single == ReadFile(target)) << "not the archive of one thread";
    }
}

TEST_F(BuildFaults, EveryListingFailsInTurn) {
    // A folder the scan cannot list is an error naming it, before the target is touched: an
    // archive without its content would be taken for a whole one.
    int listings = 0;
    {
        Injector counter;
        Recorder recorder;
        ASSERT_TRUE(Build(recorder).result);
        listings = counter.Count(osfs::hook::CallList);
    }
    ASSERT_EQ(3, listings); // the source folder, docs and empty
    for (int n = 1; n <= listings; ++n) {
        SCOPED_TRACE("listing #" + std::to_string(n));
        Reset();
        Recorder recorder;
        Outcome o;
        std::string folder;
        {
            Injector injector(osfs::hook::CallList, n);
            o = Build(recorder);
            EXPECT_TRUE(injector.Fired());
            folder = injector.FailedPath();
            EXPECT_EQ(0, osfs::hook::OpenFiles());
        }
        ASSERT_FALSE(o.returned);
        folder.pop_back(); // named without its closing "\"
        EXPECT_EQ(tv::FillMessage(tv::MsgFolderNotListed,
                                  {folder, tv::SystemErrorText(faults::InjectedCode)}),
                  o.error);
        EXPECT_FALSE(Exists(target));
    }
}

TEST_F(BuildFaults, CancelledAtEveryTurnRemovesTheTarget) {
    int pumps = 0;
    {
        Recorder recorder;
        ASSERT_TRUE(Build(recorder).result);
        pumps = recorder.pumps;
    }
    ASSERT_GT(pumps, 2);
    for (int turn = 1; turn <= pumps; ++turn) {
        SCOPED_TRACE("cancelled at turn " + std::to_string(turn));
        Reset();
        Recorder recorder;
        recorder.onPump = [turn](Recorder& r) {
            if (r.pumps == turn) r.cancel = true;
        };
        Outcome o = Build(recorder);
        EXPECT_TRUE(o.returned && !o.result) << o.error;
        EXPECT_FALSE(Exists(target));
        EXPECT_EQ(0, osfs::hook::OpenFiles());
    }
}

TEST_F(BuildFaults, CancelledTargetThatCannotGoIsReported) {
    Recorder recorder;
    recorder.onPump = [](Recorder& r) {
        if (r.pumps == 3) r.cancel = true;
    };
    Injector injector(osfs::hook::CallDelete, 1);
    Outcome o = Build(recorder);
    EXPECT_TRUE(injector.Fired());
    EXPECT_EQ(tv::SystemErrorText(faults::InjectedCode) + "\r\n\r\n" + WinPath(target), o.error);
    EXPECT_TRUE(Exists(target));
}
