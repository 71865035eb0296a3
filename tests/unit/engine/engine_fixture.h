// Shared pieces of the engine tests: a temporary source tree, a fake stub image, a BuildHost that
// records what the build shows and answers its questions, and the archive as the tests' model of
// the format reads it.
#ifndef ENGINE_FIXTURE_H
#define ENGINE_FIXTURE_H

#include <gtest/gtest.h>

#include <stdint.h>

#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "sfxformat.h"
#include "tvbuild.h"

namespace enginetest {

// A minimal PE file whose section table ends exactly at the end of the image.
std::vector<uint8_t> FakeStubImage();
const uint32_t FakeStubPayloadOffset = 0x500;

// Deterministic, compressible content of a file (quick to pack at level 9).
std::vector<uint8_t> PatternBytes(size_t size, uint32_t seed);

// POSIX path <-> the Windows-style path the engine takes.
std::string WinPath(const std::string& posix);
std::string PosixPath(const std::string& win);

void WriteFile(const std::string& posix, const std::vector<uint8_t>& data);

// While it lives, `onOpen` sees the Windows-style path of every file opened for reading through
// the OS seam, before it is opened, on whichever thread opens it (the build's readers).
class OpenWatch {
  public:
    explicit OpenWatch(std::function<void(const std::string&)> onOpen);
    ~OpenWatch();
    OpenWatch(const OpenWatch&) = delete;
    OpenWatch& operator=(const OpenWatch&) = delete;

  private:
    std::function<void(const std::string&)> onOpen_;
};

// Every path opened for reading while it lives, from whichever thread.
struct OpenedForReading {
    std::mutex lock;
    std::vector<std::string> paths;
    OpenWatch watch{[this](const std::string& path) {
        std::lock_guard<std::mutex> hold(lock);
        paths.push_back(path);
    }};

    // How many of the opens were of prefix or of something below it.
    size_t Below(const std::string& prefix) {
        std::lock_guard<std::mutex> hold(lock);
        size_t n = 0;
        for (const std::string& p : paths)
            n += p.compare(0, prefix.size(), prefix) == 0;
        return n;
    }
};
std::vector<uint8_t> ReadFile(const std::string& posix);
bool Exists(const std::string& posix);
void SetMtime(const std::string& posix, int year, int month, int day, int hour, int minute,
              int second);

struct Box {
    std::string kind; // "error", "info", "warning", "question"
    std::string text;
};

struct ProgressCall {
    int32_t fileDone, fileSize;
    int64_t doneTotal, total;
};

// Records everything the build shows; answers questions with `answer`; calls onPump at every
// message-loop turn (pumps counts them, from 1).
struct Recorder {
    std::vector<Box> boxes;
    bool answer = false;
    std::vector<bool> questionDefaults;
    int saves = 0;
    tv::BuildRequest saved;
    std::vector<std::string> sourceLines, targetLines;
    std::vector<ProgressCall> progress;
    int pumps = 0;
    std::function<void(Recorder&)> onPump;
    bool cancel = false; // what the host answers when the build asks
    int cancelPolls = 0;
    std::vector<std::string> transplants; // executable + "|" + size of the image handed over
    std::function<void(std::vector<uint8_t>&)> onTransplant; // may rewrite the image

    tv::BuildHost Host(bool withProgressWindow = true);
    std::vector<std::string> Texts(const std::string& kind) const;
};

struct Block {
    int32_t rawLength, packedLength;
};
struct Entry {
    uint8_t isExecutable, isHelper;
    int32_t fileSize, fileTime, attributes;
    std::string name;
    std::vector<Block> blocks;
    std::vector<uint8_t> data; // inflated content
    uint32_t storedChecksum, computedChecksum;
    bool inflatedOk = true; // every block one zlib stream of exactly RawLength bytes
};
struct Archive {
    bool ok = false; // walked to the end record without running past the end
    std::vector<uint8_t> bytes;
    uint32_t payloadOffset = 0;
    uint8_t header[sfx::SfxHeaderSize];
    std::vector<Entry> entries;
    size_t endRecordAt = 0;
};
// The archive at posix as the tests' model of the format reads it (testarchive.h).
Archive ParseArchive(const std::string& posix);

// A temporary folder, and the stub and helper images and ArchiveId generator that its builds take.
class EngineTest : public ::testing::Test {
  protected:
    void SetUp() override;
    void TearDown() override;

    std::string root;   // POSIX path of the temporary folder, ending in "/"
    std::string src;    // POSIX path of the source folder, ending in "/"
    std::string srcWin; // the same as the engine sees it, ending in "\"
    std::vector<uint8_t> stub, helper;
    tv::ArchiveIdGenerator ids{1}; // reseeded by the tests that follow its numbers

    // Options of a build of this fixture's images, its ArchiveId drawn from ids.
    tv::BuildOptions Options();
    // The same without the success box; workers 0 leaves their number to the build.
    tv::BuildOptions Quiet(uint32_t workers = 0);
    // The text of the BuildError a quiet build of r throws, or one with the options o; "" when
    // it builds.
    std::string BuildFailure(const tv::BuildRequest& r);
    std::string BuildFailure(const tv::BuildRequest& r, const tv::BuildOptions& o);

    void MakeFile(const std::string& relative, const std::vector<uint8_t>& data);
    void MakeFolder(const std::string& relative);
    tv::BuildRequest Request(const std::string& targetPosix);
};

} // namespace enginetest

#endif
