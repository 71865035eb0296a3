// The extraction's reader thread and its writer: whatever the reader has read ahead, the writer
// starts no file after the first failure in archive order, reports that failure's code and
// detail, and the lists of a run hold exactly what was written. Every case runs several times, so
// that the reader is found at different distances ahead of the writer.
#include <pthread.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <set>
#include <thread>

#include "sfxqueue.h"
#include "sfxwriters.h"
#include "stubfixture.h"

using namespace testarchive;

namespace {

std::string Name(int i) {
    return "d" + std::to_string(i / 20) + "\\f" + std::to_string(i) + ".txt";
}

// Ten folders of twenty files; every seventh file is large enough for many blocks, so that the
// queue fills and the reader has to wait for the writer.
const int kFiles = 200;
std::vector<Entry> ManyFiles() {
    std::vector<Entry> entries;
    for (int i = 0; i < kFiles; ++i) {
        if (i % 20 == 0) entries.push_back(Folder("d" + std::to_string(i / 20)));
        entries.push_back(File(Name(i), Pattern(i % 7 == 3 ? 300000 : 100 + i, unsigned(i), true)));
    }
    return entries;
}

// The position of file i's entry among the archive's entries (the folders come in between).
size_t EntryOf(int i) {
    return size_t(i) + size_t(i / 20) + 1;
}

Settings Blocks() {
    Settings s;
    s.blockSize = 16384;
    return s;
}

} // namespace

struct FaultCase {
    const char* what;
    int writerFault; // file whose creation fails, or -1
    int checksumFault;
    int blockFault;
    stub::Code code;
    int failing;        // the file of the first failure in archive order
    bool archiveDetail; // the detail is the archive's path, not the file's
};
class Pipeline : public StubTest {
  protected:
    // Makes a folder where file i goes, so that creating the file fails.
    void BlockOutput(int i) { fs::create_directories(Posix(TempSubfolder() + Name(i))); }
    void BreakChecksum(Archive& a, int i) { a.PutU32At(a.entries[EntryOf(i)].checksum, 0); }
    void BreakBlock(Archive& a, int i) {
        // The zlib header of the file's first block.
        a.bytes[a.entries[EntryOf(i)].blocks[0] + sfx::BlockHeaderSize] ^= 0xFF;
    }
    // Every file before the failure is written, the failing one is removed again (it would hold
    // wrong bytes); nothing behind it, whatever the writer threads took before the failure was
    // known. The list of a run holds exactly the files it made, and the progress what is on disk.
    void CheckFailure(const FaultCase& c) {
        std::string failingPath = TempSubfolder() + Name(c.failing);
        EXPECT_EQ(c.archiveDetail ? ArchivePath() : failingPath, std::string(run.detail));
        std::set<int> on = FilesOnDisk();
        for (int i = 0; i < c.failing; ++i)
            EXPECT_TRUE(on.count(i)) << i;
        EXPECT_FALSE(on.count(c.failing)) << c.failing;
        for (int i = c.failing + 1; i < kFiles; ++i)
            EXPECT_FALSE(on.count(i)) << i;
        for (int d = c.failing / 20 + 1; d < kFiles / 20; ++d)
            if (c.writerFault < 0 || d != c.writerFault / 20) // that one stood there before
                EXPECT_FALSE(fs::exists(Posix(TempSubfolder() + "d" + std::to_string(d)))) << d;

        std::vector<std::string> listed;
        int64_t written = 0;
        for (int i : on) {
            listed.push_back(TempSubfolder() + Name(i));
            written += int64_t(fs::file_size(Posix(TempSubfolder() + Name(i))));
        }
        EXPECT_EQ(listed, Texts(run.ExtractedFiles));
        EXPECT_EQ(written, run.DoneSize);
    }
    // The files of the archive that are on disk.
    std::set<int> FilesOnDisk() {
        std::set<int> on;
        for (int i = 0; i < kFiles; ++i)
            if (fs::is_regular_file(Posix(TempSubfolder() + Name(i)))) on.insert(i);
        return on;
    }
};

TEST_F(Pipeline, FirstFailureInArchiveOrderWins) {
    const FaultCase cases[] = {
        {"writer fails first", 40, 45, -1, osfs::ErrorAccessDenied, 40, false},
        {"reader fails first", 52, 45, -1, sfx::ErrorChecksumMismatch, 45, true},
        {"block before a writer failure", 60, -1, 24, sfx::ErrorBlockDoesNotInflate, 24, false},
        {"writer failure before a block", 17, -1, 24, osfs::ErrorAccessDenied, 17, false},
        {"the very last file", -1, kFiles - 1, -1, sfx::ErrorChecksumMismatch, kFiles - 1, true},
        {"the very first file", 0, 3, -1, osfs::ErrorAccessDenied, 0, false},
    };
    const Archive clean = Build(Blocks(), ManyFiles());
    for (const FaultCase& c : cases) {
        for (int writers : {1, 0}) { // this thread alone, then with writer threads
            for (int round = 0; round < 3; ++round) {
                SCOPED_TRACE(std::string(c.what) + ", writers " + std::to_string(writers) +
                             ", round " + std::to_string(round));
                Archive a = clean;
                if (c.checksumFault >= 0) BreakChecksum(a, c.checksumFault);
                if (c.blockFault >= 0) BreakBlock(a, c.blockFault);
                fs::remove_all(Posix(TempSubfolder()));
                if (c.writerFault >= 0) BlockOutput(c.writerFault);
                EXPECT_EQ(c.code, Extract(a, writers));
                CheckFailure(c);
            }
        }
    }
}

TEST_F(Pipeline, RunCleanupAfterAFailureLeavesFilesItNeverStarted) {
    // Files of the same names as later entries stand in the output folder before the run; the
    // reader reads past the failure, and the writer threads may have reached later folders by
    // then, but the clean-up must remove only what the run created.
    Settings s = Blocks();
    s.mode = sfx::ModeExtractAndRun;
    const Archive clean = Build(s, ManyFiles());
    struct {
        const char* what;
        int checksumFault, writerFault;
        stub::Code code;
    } const cases[] = {
        {"a checksum", 90, -1, sfx::ErrorChecksumMismatch},
        {"a file that cannot be created", -1, 40, osfs::ErrorAccessDenied},
    };
    for (const auto& c : cases) {
        for (int writers : {1, 0}) {
            SCOPED_TRACE(std::string(c.what) + ", writers " + std::to_string(writers));
            Archive a = clean;
            if (c.checksumFault >= 0) BreakChecksum(a, c.checksumFault);
            fs::remove_all(Posix(TempSubfolder()));
            if (c.writerFault >= 0) BlockOutput(c.writerFault);
            for (int i : {95, 150, kFiles - 1}) {
                fs::create_directories(Posix(TempSubfolder() + Name(i)).parent_path());
                std::ofstream(Posix(TempSubfolder() + Name(i))) << "the user's own";
            }
            EXPECT_EQ(c.code, Extract(a, writers));
            stub::RemoveExtracted(run);
            EXPECT_EQ((std::set<int>{95, 150, kFiles - 1}), FilesOnDisk());
            for (int i : {95, 150, kFiles - 1})
                EXPECT_EQ("the user's own", ReadFile(Posix(TempSubfolder() + Name(i))));
            EXPECT_FALSE(fs::exists(Posix(TempSubfolder() + "d0")));
        }
    }
}

namespace {

// Entries of one output path, or of paths inside one another, whose order decides the result.
Entry Attributed(Entry e, int32_t attributes) {
    e.attributes = attributes;
    return e;
}
const std::string kMiB(1u << 20,
                       'A'); // a file for the writer threads, still written when later ones come
const std::string kTen(10, 'B');

struct OrderCase {
    const char* what;
    std::vector<Entry> entries;
    std::vector<std::string> standing; // folders that stand there before the run
    stub::Code code;                   // what one writer gives
    std::vector<std::string> mine;     // files of the user's that stand there before the run
};

} // namespace

TEST_F(Pipeline, WriterThreadsGiveWhatOneWriterGives) {
    const int32_t readOnly = sfx::AttrArchive | sfx::AttrReadOnly;
    const OrderCase cases[] = {
        {"one file twice: the later entry wins",
         {File("dup.txt", kMiB), File("dup.txt", kTen)},
         {},
         0},
        {"read-only, then writable",
         {Attributed(File("dup.txt", kMiB), readOnly), File("dup.txt", kTen)},
         {},
         0},
        {"writable, then read-only",
         {File("dup.txt", kMiB), Attributed(File("dup.txt", kTen), readOnly)},
         {},
         0},
        {"names that differ in case", {File("Dup.txt", kMiB), File("dup.txt", kTen)}, {}, 0},
        {"a file, then a folder of its name, then a file inside",
         {File("x", kMiB), Folder("x"), File("x\\y", "y")},
         {},
         osfs::ErrorAlreadyExists},
        {"a file whose folder comes after it",
         {File("big", kMiB), File("x\\y", "y"), Folder("x"), File("x\\z", "z")},
         {},
         osfs::ErrorPathNotFound},
        {"a file inside a file", {File("a", kMiB), File("a\\b", "b")}, {}, osfs::ErrorPathNotFound},
        {"a failure, then later folders and files",
         {File("big", kMiB), File("fails", "f"), Folder("later"), File("later\\f", "l"),
          File("g", kTen), Folder("late2")},
         {"fails"},
         osfs::ErrorAccessDenied},
        {"a failure, then a folder that stands there already",
         {File("big", kMiB), File("fails", "f"),
          Attributed(Folder("old"), sfx::AttrFolder | sfx::AttrReadOnly)},
         {"fails", "old"},
         osfs::ErrorAccessDenied},
        {"a failure among files of one folder",
         {Folder("d"), File("d\\1", kMiB), File("d\\2", kMiB), File("d\\3", "3"),
          File("d\\4", kTen), Folder("d\\e"), File("d\\e\\5", kTen)},
         {"d\\3"},
         osfs::ErrorAccessDenied},
        // Files the run never reached, whose folder's writer waits behind a file found there.
        {"a failure, then files of the user's in its folder",
         {File("big", kMiB), File("fails", "f"), File("mine", kTen), File("also", kTen),
          File("mine2", kTen)},
         {"fails"},
         osfs::ErrorAccessDenied,
         {"mine", "mine2"}},
        {"a file of the user's replaced, then a failure in another folder",
         {Folder("a"), Folder("b"), File("a\\mine", kMiB), File("b\\1", kMiB), File("b\\2", "2"),
          File("a\\later", kTen)},
         {"b\\2"},
         osfs::ErrorAccessDenied,
         {"a\\mine", "a\\later"}},
        {"a failure, then a file of the user's in another folder",
         {Folder("a"), Folder("b"), File("b\\1", kMiB), File("b\\2", "2"), File("a\\mine", kTen)},
         {"b\\2"},
         osfs::ErrorAccessDenied,
         {"a\\mine"}},
    };
    for (const OrderCase& c : cases) {
        const Archive a = Build(Settings(), c.entries);
        auto prepare = [&] {
            for (const std::string& folder : c.standing)
                fs::create_directories(Posix(TempSubfolder() + folder));
            for (const std::string& file : c.mine) {
                fs::create_directories(Posix(TempSubfolder() + file).parent_path());
                std::ofstream(Posix(TempSubfolder() + file)) << "the user's own";
            }
        };
        const std::string one = ExtractFresh(a, 1, prepare);
        EXPECT_NE(std::string::npos, one.find("code " + std::to_string(c.code) + "\n")) << one;
        for (int round = 0; round < 20; ++round) {
            SCOPED_TRACE(std::string(c.what) + ", round " + std::to_string(round));
            EXPECT_EQ(one, ExtractFresh(a, 1 + stub::MaxWriters, prepare));
        }
    }
    // One writer's answers themselves, where a mixture would show.
    ExtractFresh(Build(Settings(), {File("dup.txt", kMiB), File("dup.txt", kTen)}), 1);
    EXPECT_EQ(kTen, ReadFile(Posix(TempSubfolder() + "dup.txt")));
    ExtractFresh(Build(Settings(), {File("x", kMiB), Folder("x"), File("x\\y", "y")}), 1);
    EXPECT_EQ(kMiB, ReadFile(Posix(TempSubfolder() + "x")));
}

namespace {
// What the progress sees: DoneSize at each refresh, and whether the call came from the thread
// that runs the extraction.
struct ProgressLog {
    stub::ExtractRun* run;
    pthread_t caller;
    std::vector<int64_t> done;
    bool foreignThread = false;
};
void LogProgress(void* c) {
    ProgressLog& log = *static_cast<ProgressLog*>(c);
    log.done.push_back(log.run->DoneSize);
    if (!pthread_equal(pthread_self(), log.caller)) log.foreignThread = true;
}
void LogPump(void* c) {
    ProgressLog& log = *static_cast<ProgressLog*>(c);
    if (!pthread_equal(pthread_self(), log.caller)) log.foreignThread = true;
}
} // namespace

TEST_F(Pipeline, ProgressFollowsWhatIsWrittenOnTheExtractingThread) {
    WriteBytes(root / "archive.exe", Build(Blocks(), ManyFiles()).bytes);
    ProgressLog log;
    log.run = &run;
    log.caller = pthread_self();
    stub::ExtractEnvironment env = Environment();
    env.context = &log;
    env.RefreshProgress = LogProgress;
    env.PumpMessages = LogPump;
    env.TempPath = nullptr; // the context is the log now; the archive has no helper anyway
    env.ShellFolder = nullptr;
    env.CurrentFolder = nullptr;
    env.ExpandVariables = nullptr;
    stub::ReleaseRun(run);
    stub::InitRun(run, env);
    ASSERT_EQ(0u, stub::OpenArchive(run, ArchivePath().c_str()));
    ASSERT_EQ(0u, stub::ScanPass(run));
    strcpy(run.OutputFolder, (Win(root / "cur") + "\\").c_str());
    ASSERT_EQ(0u, stub::ExtractPass(run));

    EXPECT_FALSE(log.foreignThread);
    ASSERT_FALSE(log.done.empty());
    for (size_t i = 1; i < log.done.size(); ++i)
        EXPECT_LE(log.done[i - 1], log.done[i]);
    EXPECT_EQ(run.TotalSize, log.done.back());
    EXPECT_EQ(Pattern(300000, 3, true), ReadFile(root / "cur" / "d0" / "f3.txt"));
}

TEST(PieceQueue, HoldsNoMoreThanItsLimitWhileTheWriterWaits) {
    stub::PieceQueue q;
    ASSERT_TRUE(stub::InitQueue(q, true));
    const uint32_t piece = 1u << 20;
    const int pieces = int(stub::QueueLimit / piece) * 3;
    std::atomic<int> pushed(0);
    std::thread reader([&] {
        for (int i = 0; i < pieces; ++i) {
            if (!stub::Push(q, stub::NewPiece(stub::PieceData, piece))) return;
            ++pushed;
        }
        stub::FinishStream(q, 0, "");
    });
    // Long enough for a reader without a bound to push everything.
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    int before = pushed;
    EXPECT_LT(before, pieces);
    size_t held = 0;
    for (;;) {
        bool end = false;
        stub::Piece* p = stub::Pop(q, 1000, &end);
        if (end) break;
        if (!p) continue;
        held += sizeof(stub::Piece) + p->length;
        stub::FreePiece(p);
        if (held == (sizeof(stub::Piece) + piece) * size_t(before)) break;
    }
    EXPECT_LE(held, stub::QueueLimit);
    // The writer stops: the waiting reader gives up instead of waiting forever.
    stub::StopReader(q);
    reader.join();
    EXPECT_LT(pushed, pieces);
    stub::ReleaseQueue(q);
}

namespace {
// The jobs of the pool test below: 0 and 1 hold their writers until every job is handed over, 2
// is held until 20 has failed, 20 fails; the others are written at once. Every write is noted.
struct HeldWrites {
    std::mutex lock;
    std::condition_variable change;
    int started = 0; // of jobs 0 and 1
    bool handedOver = false;
    bool failed = false;          // job 20 has failed
    bool heldTillFailure = false; // job 2 was let go by that failure (the bound is against a hang)
    std::set<uint32_t> written;
};
HeldWrites* g_held = nullptr;

stub::Code HeldWrite(stub::FileJob* job) {
    HeldWrites& h = *g_held;
    std::unique_lock<std::mutex> l(h.lock);
    const std::chrono::seconds bound(20);
    if (job->index < 2) {
        ++h.started;
        h.change.notify_all();
        h.change.wait_for(l, bound, [&] { return h.handedOver; });
    } else if (job->index == 2) {
        h.heldTillFailure = h.change.wait_for(l, bound, [&] { return h.failed; });
    } else if (job->index == 20) {
        h.failed = true;
        h.change.notify_all();
        return osfs::ErrorAccessDenied;
    }
    h.written.insert(job->index);
    return 0;
}

stub::FileJob* PathJob(uint32_t index) {
    stub::Piece* start = stub::NewPiece(stub::PieceFileStart, 1);
    start->Path()[0] = 'f';
    start->Path()[1] = 0;
    return stub::NewJob(start, index);
}
} // namespace

// The writer threads take the waiting jobs a batch at a time. A failure in one writer's batch
// stops none of the earlier jobs in another writer's batch: as with one writer, every job before
// the first failure in archive order is written. Two writers are
// held on a job each until the other jobs wait, so that both then take a batch of them.
TEST(WriterPool, AFailureStopsNoEarlierJobOfAnotherBatch) {
    HeldWrites held;
    g_held = &held;
    stub::WriterPool pool;
    ASSERT_TRUE(stub::StartPool(pool, 2, HeldWrite));
    // The first job, nudged, wakes one writer; the second writer wakes once a batch waits behind
    // it and takes that batch, held on its first job.
    for (uint32_t i = 0; i < 60; ++i) {
        ASSERT_TRUE(stub::HandOver(pool, PathJob(i), 1000));
        if (i == 0) stub::Nudge(pool);
        std::unique_lock<std::mutex> l(held.lock);
        if (i == 0)
            held.change.wait_for(l, std::chrono::seconds(20), [&] { return held.started > 0; });
    }
    {
        std::unique_lock<std::mutex> l(held.lock);
        ASSERT_TRUE(
            held.change.wait_for(l, std::chrono::seconds(20), [&] { return held.started > 1; }));
    }
    {
        std::lock_guard<std::mutex> l(held.lock);
        held.handedOver = true;
    }
    held.change.notify_all();
    while (!stub::WaitIdle(pool, 1000)) {
    }
    stub::StopPool(pool);
    stub::Code failure = 0;
    while (stub::FileJob* job = stub::TakeFinished(pool)) {
        if (job->state == stub::JobDone && job->code != 0 && failure == 0) failure = job->code;
        stub::FreeJob(job);
    }
    stub::ReleasePool(pool);
    EXPECT_TRUE(held.heldTillFailure);
    EXPECT_EQ(osfs::ErrorAccessDenied, failure);
    // Every job before the failure is written. One behind it may have been started by the other
    // writer before the failure was known (the stub's thread removes what such a job made), so
    // the jobs behind it are not counted.
    for (uint32_t i = 0; i < 20; ++i)
        EXPECT_EQ(1u, held.written.count(i)) << "job " << i;
}

namespace {
// Asks the walk to stop once it has been polled `after` times (the environment's context is the
// fixture's, so the count lives here).
struct StopAfter {
    int after;
    int polls;
};
StopAfter g_stop = {0, 0};
bool StopWhenDue(void*) {
    return ++g_stop.polls > g_stop.after;
}
} // namespace

// A stop request (a signal to the native extractor) ends each walk at its next step with
// ErrorCancelled; what the second walk wrote is then the run's to remove, and nothing else is.
TEST_F(Pipeline, AStopRequestEndsEveryWalkAtItsNextStep) {
    const Archive a = Build(Blocks(), ManyFiles());
    for (int writers : {1, 0}) {
        SCOPED_TRACE("writers " + std::to_string(writers));
        fs::remove_all(Posix(TempSubfolder()));
        ASSERT_EQ(0u, Open(a));
        run.WriterThreads = writers;
        run.env.StopRequested = StopWhenDue;
        g_stop = {1 << 30, 0};
        ASSERT_EQ(0u, stub::ScanPass(run));
        stub::ResolveOutputFolder(run);
        g_stop.after = g_stop.polls + 40; // some way into the second walk
        EXPECT_EQ(osfs::ErrorCancelled, stub::ExtractIntoOutputFolder(run));
        std::set<int> on = FilesOnDisk();
        EXPECT_FALSE(on.empty());
        EXPECT_LT(on.size(), size_t(kFiles));
        stub::RemoveExtracted(run);
        EXPECT_TRUE(FilesOnDisk().empty());
        stub::CloseArchive(run);
    }
    for (bool scan : {true, false}) {
        ASSERT_EQ(0u, Open(a));
        run.env.StopRequested = StopWhenDue;
        g_stop = {scan ? 0 : 1 << 30, 0};
        stub::Code code = stub::ScanPass(run);
        if (!scan) {
            g_stop.after = g_stop.polls + 3;
            code = stub::TestPass(run);
        }
        EXPECT_EQ(osfs::ErrorCancelled, code) << (scan ? "scan" : "test");
        stub::CloseArchive(run);
    }
}
