// The packing pipeline: the archive does not depend on the number of workers, blocks come to the
// writer in archive order whatever finishes first, and a reused deflate state packs every block
// as a fresh one would. Also built under ThreadSanitizer (scripts/test).
#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <random>
#include <thread>

#include <fcntl.h>
#include <fstream>
#include <functional>
#include <sys/stat.h>
#include <unistd.h>

#include "engine_fixture.h"
#include "osfs_posix_hook.h"
#include "u_messages.h"
#include "tvarchiveid.h"
#include "tverrors.h"
#include "tventry.h"
#include "tvpipeline.h"

using namespace enginetest;

namespace {
const uint32_t BlockSize = sfx::SourceBlockSize;

std::vector<uint8_t> NoiseBytes(size_t size, uint32_t seed) {
    std::mt19937 random(seed);
    std::vector<uint8_t> data(size);
    for (uint8_t& b : data)
        b = static_cast<uint8_t>(random());
    return data;
}

} // namespace

TEST(Compressor, AReusedStatePacksEveryBlockAsAFreshOne) {
    // Big before small and noise before text: what a state packed before must not show.
    std::vector<std::vector<uint8_t>> inputs = {NoiseBytes(200000, 1),
                                                {'a'},
                                                {},
                                                PatternBytes(70000, 2),
                                                NoiseBytes(40000, 3),
                                                PatternBytes(70000, 2),
                                                {'a', 'a', 'a', 'a'}};
    tv::Compressor reused;
    for (size_t i = 0; i < inputs.size(); ++i) {
        const std::vector<uint8_t>& in = inputs[i];
        std::vector<uint8_t> packed = {1, 2, 3}; // replaced, not appended to
        reused.Pack(in.data(), static_cast<uint32_t>(in.size()), &packed);
        EXPECT_EQ(tv::CompressBlock(in.data(), static_cast<uint32_t>(in.size())), packed) << i;
    }
}

TEST_F(EngineTest, PipelineArchiveIsTheSameForAnyNumberOfWorkers) {
    MakeFile("empty.bin", {});
    MakeFolder("blocks");
    MakeFile("blocks/exact.bin", PatternBytes(BlockSize, 1));
    MakeFile("blocks/plus1.bin", PatternBytes(BlockSize + 1, 2));
    MakeFile("blocks/noise.bin", NoiseBytes(BlockSize / 4, 3));
    MakeFile("blocks/zero.bin", {});
    MakeFolder("small");
    for (int i = 0; i < 300; ++i) {
        if (i % 50 == 0) MakeFolder("small/d" + std::to_string(i / 50));
        std::string name = "small/d" + std::to_string(i / 50) + "/f" + std::to_string(i);
        MakeFile(name, i % 7 == 0 ? std::vector<uint8_t>() : PatternBytes(i * 37 % 5000, i));
    }
    MakeFolder("emptydir");

    struct Variant {
        bool compressed, selfDelete;
    } variants[] = {{true, true}, {false, false}};
    for (const Variant& v : variants) {
        std::vector<uint8_t> single;
        for (uint32_t workers : {1u, 2u, 3u, 16u}) {
            tv::BuildRequest r = Request(root + "t.exe");
            r.Compressed = v.compressed;
            r.SelfDeleteMode = v.selfDelete;
            Recorder rec;
            ids = tv::ArchiveIdGenerator(99);
            ASSERT_TRUE(tv::BuildArchive(r, Quiet(workers), rec.Host()));
            std::vector<uint8_t> bytes = ReadFile(root + "t.exe");
            if (workers == 1) {
                single = bytes;
                // The one-worker archive is a sound one: every entry reads back.
                Archive a = ParseArchive(root + "t.exe");
                ASSERT_TRUE(a.ok);
                EXPECT_EQ(v.selfDelete ? 315u : 314u, a.entries.size());
                for (const Entry& e : a.entries) {
                    EXPECT_TRUE(e.inflatedOk) << e.name;
                    EXPECT_EQ(e.storedChecksum, e.computedChecksum) << e.name;
                }
                const Entry* plus1 = nullptr;
                for (const Entry& e : a.entries)
                    if (e.name == "blocks\\plus1.bin") plus1 = &e;
                ASSERT_NE(nullptr, plus1);
                EXPECT_EQ(PatternBytes(BlockSize + 1, 2), plus1->data);
                EXPECT_EQ(v.compressed ? 2u : 0u, plus1->blocks.size());
            } else {
                EXPECT_TRUE(bytes == single) << workers << " workers, compressed " << v.compressed;
            }
        }
    }
}

TEST_F(EngineTest, PipelineHandsOutThePiecesInArchiveOrder) {
    // Sizes that make the workers finish out of order: a slow block of noise first, then small
    // and empty files, a folder between them, and a file of two blocks.
    MakeFile("slow.bin", NoiseBytes(BlockSize, 5));
    MakeFolder("dir");
    for (int i = 0; i < 40; ++i)
        MakeFile("dir/s" + std::to_string(i), PatternBytes(i % 3 == 0 ? 0 : 100 + i, i));
    MakeFile("two.bin", PatternBytes(BlockSize + 100, 6));
    tv::BuildRequest r = Request(root + "t.exe");
    r.Source = srcWin;
    std::vector<tv::tfile> items = tv::ScanSourceTree(srcWin);
    for (uint32_t workers : {0u, 1u, 4u, 16u}) {
        tv::PackingPipeline pipeline(r, items, workers);
        EXPECT_EQ(workers, pipeline.Workers());
        size_t pieces = 0;
        for (size_t i = 0; i < items.size(); ++i) {
            if (items[i].Attributes & sfx::AttrFolder) continue;
            int32_t offset = 0;
            do {
                tv::PackedBlock b = pipeline.Take();
                ++pieces;
                ASSERT_EQ(i, b.item) << workers;
                ASSERT_EQ(offset, b.offset) << items[i].Name;
                EXPECT_TRUE(b.failure.empty()) << b.failure;
                std::vector<uint8_t> content = ReadFile(src + PosixPath(items[i].Name));
                uint32_t n = std::min<uint32_t>(BlockSize, content.size() - offset);
                ASSERT_EQ(n, b.rawLength);
                EXPECT_EQ(tv::CompressBlock(content.data() + offset, n), b.bytes);
                EXPECT_EQ(sfx::ByteSum(content.data() + offset, n), b.sum);
                offset += static_cast<int32_t>(n);
            } while (offset < items[i].FileSize);
        }
        EXPECT_EQ(1u + 40u + 2u, pieces); // two.bin has two pieces, every other file one
        // Asking past the last piece is the caller's fault, reported rather than waited on.
        EXPECT_THROW(pipeline.Take(), tv::BuildError);
    }
}

TEST_F(EngineTest, PipelineStopsWithBlocksUntaken) {
    // The writer gives up early (a cancel or an error): the workers stop and the pipeline closes
    // without waiting for the rest of the tree.
    for (int i = 0; i < 60; ++i)
        MakeFile("f" + std::to_string(i), PatternBytes(3000, i));
    tv::BuildRequest r = Request(root + "t.exe");
    std::vector<tv::tfile> items = tv::ScanSourceTree(srcWin);
    for (uint32_t workers : {1u, 4u, 16u}) {
        tv::PackingPipeline pipeline(r, items, workers);
        EXPECT_EQ(0u, pipeline.Take().item);
        EXPECT_EQ(1u, pipeline.Take().item);
    }
}

TEST_F(EngineTest, ACancelStopsABuildWhoseReaderHangs) {
    // A reader stuck in a file (a file system that no longer answers) must not hold a cancelled
    // build: the writer gives up its wait for that file, the target goes, and the reader is left
    // to end by itself.
    MakeFile("b.txt", PatternBytes(5000, 'b'));
    MakeFile("c.txt", PatternBytes(5000, 'c'));
    struct Hang {
        std::mutex lock;
        std::condition_variable wake;
        bool released = false, releasedByTimeout = false;
        std::atomic<bool> blocked{false}, returned{false};
        int blockedPolls = 0; // of the writer's thread only
    } hang;
    const std::string stuck = srcWin + "a.bin";
    for (uint32_t workers : {1u, 4u}) {
        MakeFile("a.bin", PatternBytes(5000, 'a')); // the first file: the writer waits for it
        hang.released = hang.releasedByTimeout = false;
        hang.blocked = hang.returned = false;
        hang.blockedPolls = 0;
        {
            OpenWatch watch([&](const std::string& path) {
                if (path != stuck) return;
                std::unique_lock<std::mutex> l(hang.lock);
                hang.blocked = true;
                if (!hang.wake.wait_for(l, std::chrono::seconds(20), [&] { return hang.released; }))
                    hang.releasedByTimeout = true;
                // Gone when the read comes back: the reader left running calls the seam no more.
                unlink(PosixPath(path).c_str());
                hang.returned = true;
            });
            // The user gives up only once the writer waits for the hanging file: its poll before
            // the first item passes, whether the read hangs already or not.
            tv::BuildHost host;
            host.context = &hang;
            host.CancelRequested = [](void* c) {
                Hang& h = *static_cast<Hang*>(c);
                return h.blocked && ++h.blockedPolls > 1;
            };
            EXPECT_FALSE(tv::BuildArchive(Request(root + "t.exe"), Quiet(workers), host));
            {
                std::lock_guard<std::mutex> l(hang.lock);
                hang.released = true;
            }
            hang.wake.notify_all();
            while (!hang.returned)
                std::this_thread::yield();
        }
        EXPECT_FALSE(hang.releasedByTimeout) << "the build waited for the hanging read";
        EXPECT_FALSE(Exists(root + "t.exe")) << workers;
    }
}

namespace {
// Changes the file at `path` once, right before the first read of the pipeline, or right before
// the file is opened, and keeps every other read waiting until the change is made: what each
// read sees is then fixed, whichever threads read what.
class ChangeDuringRead {
  public:
    ChangeDuringRead(const std::string& path, bool atOpen, std::function<void()> change)
        : path_(path), atOpen_(atOpen), change_(std::move(change)) {
        osfs::hook::Install(Watch, this);
    }
    ~ChangeDuringRead() { osfs::hook::Install(nullptr, nullptr); }
    bool Changed() const { return done_; }

  private:
    static uint32_t Watch(void* context, osfs::hook::Call call, const char* path) {
        ChangeDuringRead& self = *static_cast<ChangeDuringRead*>(context);
        bool open = call == osfs::hook::CallOpenRead && path && self.path_ == path;
        if (!open && call != osfs::hook::CallRead) return 0;
        std::lock_guard<std::mutex> l(self.lock_);
        if (!self.done_ && open == self.atOpen_) {
            self.change_();
            self.done_ = true;
        }
        return 0;
    }

    std::string path_;
    bool atOpen_;
    std::function<void()> change_;
    std::mutex lock_;
    bool done_ = false;
};

struct timespec ChangeTime(const std::string& posix) {
    struct stat st = {};
    EXPECT_EQ(0, stat(posix.c_str(), &st));
    return st.st_ctim;
}
bool SameTime(const struct timespec& a, const struct timespec& b) {
    return a.tv_sec == b.tv_sec && a.tv_nsec == b.tv_nsec;
}

// Overwrites the file's bytes in place (the same inode, the same size).
void RewriteInPlace(const std::string& posix, const std::vector<uint8_t>& data) {
    int fd = open(posix.c_str(), O_WRONLY);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(static_cast<ssize_t>(data.size()), pwrite(fd, data.data(), data.size(), 0));
    close(fd);
}
} // namespace

TEST_F(EngineTest, AFileChangedWhileItIsReadIsStoredWholeOrFails) {
    // A file of two pieces, and one of a single piece (read, checked and closed in one stretch),
    // changes after the scan: replaced by a new version (then the version first opened is read
    // whole), or written to (then its last piece fails, naming it, so that no archive holds
    // pieces of two versions or a version cut to the listed size).
    const std::string big = "big.bin", path = src + big;
    for (size_t size : {size_t(BlockSize) + 1000, size_t(1000)}) {
        const int pieces = size > BlockSize ? 2 : 1;
        const std::vector<uint8_t> before = PatternBytes(size, 7);
        const std::vector<uint8_t> after = PatternBytes(size, 8);
        auto replaced = [&] {
            WriteFile(path + ".new", after);
            ASSERT_EQ(0, rename((path + ".new").c_str(), path.c_str()));
        };
        auto rewritten = [&] {
            RewriteInPlace(path, after);
            SetMtime(path, 2001, 2, 3, 4, 5, 6);
        };
        // A rewrite that puts the old write time back: only the change time tells (it moves with
        // the clock, which is waited for when the rewrite fell into the tick of the open).
        auto rewrittenTimeKept = [&] {
            struct stat st = {};
            ASSERT_EQ(0, stat(path.c_str(), &st));
            const struct timespec opened = st.st_ctim;
            RewriteInPlace(path, after);
            struct timespec times[2] = {st.st_atim, st.st_mtim};
            do {
                ASSERT_EQ(0, utimensat(AT_FDCWD, path.c_str(), times, 0));
                if (SameTime(opened, ChangeTime(path))) usleep(1000);
            } while (SameTime(opened, ChangeTime(path)));
        };
        auto grown = [&] {
            std::ofstream(path, std::ios::binary | std::ios::app) << "a line more\n";
        };
        auto cut = [&] { ASSERT_EQ(0, truncate(path.c_str(), off_t(size / 2))); };
        auto savedAnew = [&] { WriteFile(path, PatternBytes(size + 4000, 9)); };
        const int last = pieces - 1;
        struct Row {
            const char* what;
            bool atOpen;
            std::function<void()> change;
            int failsAt; // the piece whose failure names the file; -1: stored whole, as first
                         // opened
        } rows[] = {
            {"untouched", false, [] {}, -1},
            {"replaced by a new version", false, replaced, -1},
            {"rewritten in place", false, rewritten, last},
            {"rewritten in place, its write time kept", false, rewrittenTimeKept, last},
            {"grown", false, grown, last},
            {"cut short", false, cut, 0},
            {"saved anew between the scan and the open", true, savedAnew, 0},
        };
        tv::BuildRequest r = Request(root + "t.exe");
        for (const Row& row : rows) {
            for (uint32_t workers : {0u, 1u, 4u}) {
                SCOPED_TRACE(std::string(row.what) + ", " + std::to_string(pieces) +
                             " pieces, workers " + std::to_string(workers));
                MakeFile(big, before);
                std::vector<tv::tfile> items = tv::ScanSourceTree(srcWin);
                ASSERT_EQ(1u, items.size());
                ChangeDuringRead watch(srcWin + big, row.atOpen, row.change);
                int failedAt = -1;
                bool firstVersion = true; // every piece taken holds the bytes first opened
                {
                    tv::PackingPipeline pipeline(r, items, workers);
                    for (int piece = 0; piece < pieces && failedAt < 0; ++piece) {
                        tv::PackedBlock b = pipeline.Take();
                        if (!b.failure.empty()) {
                            failedAt = piece;
                            EXPECT_EQ(tv::FillMessage(tv::MsgFileChanged, {srcWin + big}),
                                      b.failure);
                            continue;
                        }
                        firstVersion =
                            firstVersion &&
                            tv::CompressBlock(before.data() + b.offset, b.rawLength) == b.bytes &&
                            b.offset + b.rawLength <= before.size();
                    }
                }
                EXPECT_TRUE(watch.Changed());
                EXPECT_EQ(row.failsAt, failedAt);
                if (row.failsAt < 0) EXPECT_TRUE(firstVersion) << "not the version first opened";
                EXPECT_EQ(0, osfs::hook::OpenFiles());
            }
        }
    }
}

namespace {
// Holds the scan at the listing of one folder until a reader has opened a file below another, so
// that the readers certainly read while the scan goes on; makes the opens of the files named fail,
// the held listing too when asked, and the start of every thread when asked.
class ScanGate {
  public:
    ScanGate(std::string held, std::string readBelow, std::vector<std::string> failingOpens = {},
             bool heldFails = false, bool noThreads = false)
        : held_(std::move(held)), readBelow_(std::move(readBelow)),
          failingOpens_(std::move(failingOpens)), heldFails_(heldFails), noThreads_(noThreads) {
        osfs::hook::Install(Watch, this);
    }
    ~ScanGate() { osfs::hook::Install(nullptr, nullptr); }
    // The held listing went on only once a file below readBelow was opened.
    bool ReadDuringScan() {
        std::lock_guard<std::mutex> l(lock_);
        return readDuringScan_;
    }
    // Opens of files below `prefix` so far.
    size_t OpenedBelow(const std::string& prefix) {
        std::lock_guard<std::mutex> l(lock_);
        return static_cast<size_t>(
            std::count_if(opens_.begin(), opens_.end(), [&](const std::string& p) {
                return p.compare(0, prefix.size(), prefix) == 0;
            }));
    }
    static const uint32_t Code = osfs::ErrorAccessDenied;

  private:
    static uint32_t Watch(void* context, osfs::hook::Call call, const char* path) {
        ScanGate& self = *static_cast<ScanGate*>(context);
        if (call == osfs::hook::CallStartThread && self.noThreads_) return Code;
        if (!path) return 0;
        const std::string p(path);
        std::unique_lock<std::mutex> l(self.lock_);
        if (call == osfs::hook::CallOpenRead) self.opens_.push_back(p);
        if (call == osfs::hook::CallOpenRead &&
            p.compare(0, self.readBelow_.size(), self.readBelow_) == 0) {
            self.opened_ = true;
            self.wake_.notify_all();
        }
        if (call == osfs::hook::CallOpenRead &&
            std::find(self.failingOpens_.begin(), self.failingOpens_.end(), p) !=
                self.failingOpens_.end())
            return Code;
        if (call != osfs::hook::CallList || p != self.held_) return 0;
        // Bounded, so that a build whose readers wait for the scan's end fails here, not hangs.
        self.readDuringScan_ =
            self.wake_.wait_for(l, std::chrono::seconds(20), [&] { return self.opened_; });
        return self.heldFails_ ? Code : 0;
    }

    std::string held_, readBelow_;
    std::vector<std::string> failingOpens_;
    bool heldFails_, noThreads_;
    std::mutex lock_;
    std::condition_variable wake_;
    bool opened_ = false, readDuringScan_ = false;
    std::vector<std::string> opens_;
};

const int EarlyFiles = 150; // early\f000 ... : several of the batches the scan hands on
} // namespace

// A tree of early\ (many small files, then zbig.bin, read out of turn), then late\, listed last,
// whose listing a ScanGate holds.
class ScanOverlap : public EngineTest {
  protected:
    void MakeEarlyTree() {
        MakeFolder("early");
        for (int i = 0; i < EarlyFiles; ++i)
            MakeFile(EarlyName(i), PatternBytes(1000 + i, i));
        MakeFile("early/zbig.bin", PatternBytes(2 << 20, 'b'));
        MakeFolder("late");
    }
    static std::string EarlyName(int i) {
        char name[32];
        snprintf(name, sizeof name, "early/f%03d", i);
        return name;
    }
    std::string Held() const { return srcWin + "late\\"; }
    std::string Early() const { return srcWin + "early\\"; }
};

TEST_F(ScanOverlap, ARefusalFoundLateInTheScanWinsOverTheReadsAndLeavesTheTarget) {
    // The readers have read the files of the folders listed first, and met failures there, when
    // the scan meets a refusal in the folder listed last: the build is refused with the scan's
    // message, as when nothing was read before the scan's end, the refused item is never opened,
    // and the target (written in place, as tolvane.exe writes it) is as it was. Without a refusal
    // the read failures come in archive order, whichever was met first.
    const std::string srcFolder = srcWin.substr(0, srcWin.size() - 1);
    auto readFailure = [](const std::string& path) {
        return tv::SystemErrorText(ScanGate::Code) + "\r\n\r\n" + path;
    };
    const std::string f000 = srcWin + "early\\f000", f100 = srcWin + "early\\f100";
    const std::vector<uint8_t> old = {'o', 'l', 'd'};
    struct Row {
        const char* what;
        std::function<void()> late;       // what the folder listed last holds
        std::vector<std::string> failing; // files whose open fails
        bool lateUnlistable, targetInSource;
        std::string message;
        bool refused; // by the scan's checks: the target stays as it was, late\ is never opened
    } rows[] = {
        {"a reserved name",
         [&] { MakeFile("late/nul.txt", {'n'}); },
         {},
         false,
         false,
         tv::FillMessage(tv::MsgReservedName, {srcWin + "late\\nul.txt"}),
         true},
        {"a reserved name behind a read that failed",
         [&] { MakeFile("late/nul.txt", {'n'}); },
         {f000},
         false,
         false,
         tv::FillMessage(tv::MsgReservedName, {srcWin + "late\\nul.txt"}),
         true},
        {"a file too large for the archive behind a read that failed",
         [&] {
             MakeFile("late/huge.bin", {});
             ASSERT_EQ(0, truncate((src + "late/huge.bin").c_str(), 0x10000000AULL));
         },
         {f000},
         false,
         false,
         tv::FillMessage(tv::MsgFileTooLarge, {srcWin + "late\\huge.bin"}),
         true},
        {"a folder that cannot be listed",
         [] {},
         {f000},
         true,
         false,
         tv::FillMessage(tv::MsgFolderNotListed,
                         {srcWin + "late", tv::SystemErrorText(ScanGate::Code)}),
         true},
        {"a link back to the source folder",
         [&] { ASSERT_EQ(0, symlink("..", (src + "late/up").c_str())); },
         {},
         false,
         false,
         tv::FillMessage(tv::MsgFolderLoop, {srcWin + "late\\up", srcFolder}),
         true},
        {"the target, no archive, found in the source",
         [] {},
         {},
         false,
         true,
         tv::FillMessage(tv::MsgTargetInSource, {srcWin + "late\\t.exe"}),
         true},
        {"no refusal: the first failure in archive order",
         [&] { MakeFile("late/ok.txt", {'k'}); },
         {f100, srcWin + "early\\zbig.bin"},
         false,
         false,
         readFailure(f100),
         false},
    };
    for (const Row& row : rows) {
        for (uint32_t workers : {1u, 4u}) {
            SCOPED_TRACE(std::string(row.what) + ", workers " + std::to_string(workers));
            (void)system(("rm -rf '" + src + "' '" + root + "out'").c_str());
            ASSERT_EQ(0, mkdir(src.c_str(), 0755));
            MakeEarlyTree();
            row.late();
            const std::string target = row.targetInSource ? src + "late/t.exe" : root + "out/t.exe";
            if (!row.targetInSource) ASSERT_EQ(0, mkdir((root + "out").c_str(), 0755));
            WriteFile(target, old);
            tv::BuildRequest r = Request(target);
            std::string message;
            bool readDuringScan = false;
            {
                ScanGate gate(Held(), Early(), row.failing, row.lateUnlistable);
                message = BuildFailure(r, Quiet(workers));
                readDuringScan = gate.ReadDuringScan();
                if (row.refused && !row.targetInSource) EXPECT_EQ(0u, gate.OpenedBelow(Held()));
            }
            EXPECT_TRUE(readDuringScan) << "no reader read while the scan went on";
            EXPECT_EQ(row.message, message);
            if (row.refused) EXPECT_EQ(old, ReadFile(target));
            EXPECT_EQ(0, osfs::hook::OpenFiles());
        }
    }
}

TEST_F(ScanOverlap, AnArchiveReadWhileTheScanGoesOnIsTheOneOfNoThreads) {
    // The readers read the files of the folders listed first while the scan lists the last one:
    // the archive is byte for byte the one made without threads, for any number of workers.
    MakeEarlyTree();
    MakeFile("late/ok.txt", PatternBytes(3000, 'o'));
    MakeFile("late/two.bin", PatternBytes(BlockSize + 5, 't'));
    struct Row {
        const char* what;
        uint32_t workers;
        bool noThreads; // none can start: the writer reads and packs every block itself
    } rows[] = {{"no threads", 4, true},
                {"one worker", 1, false},
                {"four workers", 4, false},
                {"sixteen workers", 16, false}};
    std::vector<uint8_t> alone;
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        tv::BuildRequest r = Request(root + "t.exe");
        Recorder rec;
        ids = tv::ArchiveIdGenerator(5);
        {
            ScanGate gate(row.noThreads ? std::string() : Held(), Early(), {}, false,
                          row.noThreads);
            ASSERT_TRUE(tv::BuildArchive(r, Quiet(row.workers), rec.Host()));
            if (!row.noThreads) EXPECT_TRUE(gate.ReadDuringScan());
        }
        std::vector<uint8_t> bytes = ReadFile(root + "t.exe");
        if (row.noThreads) {
            alone = bytes;
            Archive a = ParseArchive(root + "t.exe");
            ASSERT_TRUE(a.ok);
            // early, its files and zbig.bin, late, ok.txt, two.bin
            ASSERT_EQ(EarlyFiles + 5u, a.entries.size());
            EXPECT_EQ("late\\two.bin", a.entries.back().name);
            EXPECT_EQ(PatternBytes(BlockSize + 5, 't'), a.entries.back().data);
            for (const Entry& e : a.entries)
                EXPECT_EQ(e.storedChecksum, e.computedChecksum) << e.name;
        } else {
            EXPECT_TRUE(bytes == alone);
        }
    }
}
