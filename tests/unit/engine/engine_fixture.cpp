#include "engine_fixture.h"

#include <fcntl.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <fstream>
#include <iterator>

#include "bytereader.h"
#include "osfs_posix_hook.h"
#include "testarchive.h"
#include "pelayout.h"
#include "sfxformat.h"
#include "u_shared.h"

namespace enginetest {

std::vector<uint8_t> FakeStubImage() {
    std::vector<uint8_t> image(FakeStubPayloadOffset, 0);
    // Filling starts at 0x200 because the headers must stay zero except for the fields set below.
    // They fit: 0x40 + 4 + 20 + 0xE0 + two section headers of 40 bytes ends at 0x188.
    for (size_t i = 0x200; i < image.size(); ++i)
        image[i] = static_cast<uint8_t>(i * 13 + 7);
    image[0] = 'M';
    image[1] = 'Z';
    const size_t pe = 0x40, optionalSize = 0xE0;
    sfx::PutU16(&image[sfx::PeDosLfanew], pe);
    sfx::PutU32(&image[pe], sfx::PeSignature);
    uint8_t* file = &image[pe + sfx::PeSignatureSize];
    sfx::PutU16(file, 0x14C); // i386
    sfx::PutU16(file + sfx::PeFileNumberOfSections, 2);
    sfx::PutU16(file + sfx::PeFileSizeOfOptionalHeader, optionalSize);
    uint8_t* text = file + sfx::PeFileHeaderSize + optionalSize;
    uint8_t* rsrc = text + sfx::PeSectionHeaderSize;
    // .text: 0x200 bytes at 0x200; .rsrc: 0x100 bytes at 0x400, which ends the image.
    memcpy(text, ".text", 5);
    sfx::PutU32(text + sfx::PeSectionSizeOfRawData, 0x200);
    sfx::PutU32(text + sfx::PeSectionPointerToRawData, 0x200);
    memcpy(rsrc, ".rsrc", 5);
    sfx::PutU32(rsrc + sfx::PeSectionSizeOfRawData, 0x100);
    sfx::PutU32(rsrc + sfx::PeSectionPointerToRawData, 0x400);
    return image;
}

// The sum is cut to a byte, so seeds 256 apart give the same content. With seed 1, byte 0 is 6,
// bytes 1 to 4095 are 1, byte 4096 is 37 and the ones after it are 32.
std::vector<uint8_t> PatternBytes(size_t size, uint32_t seed) {
    std::vector<uint8_t> data(size);
    // Runs of a slowly changing value: compresses well, yet every block differs.
    for (size_t i = 0; i < size; ++i)
        data[i] = static_cast<uint8_t>(seed + (i >> 12) * 31 + ((i & 0xFFF) == 0 ? 5 : 0));
    return data;
}

// Swaps separators only and adds no drive letter: "/tmp/x" becomes "\tmp\x". PosixPath undoes this
// as long as the POSIX name holds no backslash of its own.
std::string WinPath(const std::string& posix) {
    std::string s = posix;
    for (char& c : s)
        if (c == '/') c = '\\';
    return s;
}
std::string PosixPath(const std::string& win) {
    std::string s = win;
    for (char& c : s)
        if (c == '\\') c = '/';
    return s;
}

void WriteFile(const std::string& posix, const std::vector<uint8_t>& data) {
    std::ofstream f(posix, std::ios::binary | std::ios::trunc);
    f.write(reinterpret_cast<const char*>(data.data()), static_cast<std::streamsize>(data.size()));
    ASSERT_TRUE(f.good()) << posix;
}
namespace {
uint32_t WatchOpens(void* context, osfs::hook::Call call, const char* path) {
    if (call == osfs::hook::CallOpenRead)
        (*static_cast<std::function<void(const std::string&)>*>(context))(path);
    return 0;
}
} // namespace

OpenWatch::OpenWatch(std::function<void(const std::string&)> onOpen) : onOpen_(std::move(onOpen)) {
    // The hook keeps the address of the member, so the object must stay where it is while
    // installed; this is why copying is deleted.
    osfs::hook::Install(WatchOpens, &onOpen_);
}

OpenWatch::~OpenWatch() {
    // Runs before onOpen_ is destroyed, so the hook is cleared while its context still exists. An
    // earlier hook is not put back.
    osfs::hook::Install(nullptr, nullptr);
}

std::vector<uint8_t> ReadFile(const std::string& posix) {
    // In one read: byte by byte is slow under the sanitizers, and archives run to megabytes.
    std::ifstream f(posix, std::ios::binary | std::ios::ate);
    // A file that cannot be opened gives the same empty result as an empty file; use Exists to
    // tell them apart.
    if (!f) return {};
    // Opening at the end makes tellg return the file's size.
    std::vector<uint8_t> data(static_cast<size_t>(f.tellg()));
    f.seekg(0);
    f.read(reinterpret_cast<char*>(data.data()), static_cast<std::streamsize>(data.size()));
    return data;
}
bool Exists(const std::string& posix) {
    struct stat st;
    return stat(posix.c_str(), &st) == 0;
}
// Takes local time with the month from 1 to 12; March 2024 is stored as tm_mon 2 and tm_year 124.
void SetMtime(const std::string& posix, int year, int month, int day, int hour, int minute,
              int second) {
    struct tm tm;
    memset(&tm, 0, sizeof tm);
    tm.tm_year = year - 1900;
    tm.tm_mon = month - 1;
    tm.tm_mday = day;
    tm.tm_hour = hour;
    tm.tm_min = minute;
    tm.tm_sec = second;
    // A negative value lets mktime work out whether daylight saving time applies on that date.
    tm.tm_isdst = -1;
    struct timespec times[2];
    times[0].tv_sec = 0;
    // Leaves the access time as it is; only the modification time changes.
    times[0].tv_nsec = UTIME_OMIT;
    times[1].tv_sec = mktime(&tm);
    times[1].tv_nsec = 0;
    ASSERT_EQ(0, utimensat(AT_FDCWD, posix.c_str(), times, 0)) << posix;
}

namespace {
Recorder& R(void* c) {
    return *static_cast<Recorder*>(c);
}
} // namespace

// The host carries this Recorder's address as its context, so the Recorder must outlive the host
// and not move. Without a progress window the last four callbacks are left unassigned.
tv::BuildHost Recorder::Host(bool withProgressWindow) {
    tv::BuildHost h;
    h.context = this;
    h.ShowError = [](void* c, const std::string& t) { R(c).boxes.push_back({"error", t}); };
    h.ShowInformation = [](void* c, const std::string& t) { R(c).boxes.push_back({"info", t}); };
    h.ShowWarning = [](void* c, const std::string& t) { R(c).boxes.push_back({"warning", t}); };
    h.AskYesNo = [](void* c, const std::string& t, bool defaultYes) {
        R(c).boxes.push_back({"question", t});
        // Pushed together with the box, so the nth default belongs to the nth "question" box. The
        // default is only recorded and does not affect the answer.
        R(c).questionDefaults.push_back(defaultYes);
        return R(c).answer;
    };
    h.SaveSettings = [](void* c, const tv::BuildRequest& r) {
        ++R(c).saves;
        R(c).saved = r;
    };
    h.TransplantResources = [](void* c, const std::string& exe, std::vector<uint8_t>& image,
                               const std::function<bool()>&) {
        // The size is noted before onTransplant runs, so it is that of the image as handed over,
        // not as rewritten.
        R(c).transplants.push_back(exe + "|" + std::to_string(image.size()));
        if (R(c).onTransplant) R(c).onTransplant(image);
    };
    h.CancelRequested = [](void* c) {
        ++R(c).cancelPolls;
        return R(c).cancel;
    };
    if (withProgressWindow) {
        h.SetSourceLine = [](void* c, const std::string& t) { R(c).sourceLines.push_back(t); };
        h.SetTargetLine = [](void* c, const std::string& t) { R(c).targetLines.push_back(t); };
        h.UpdateProgress = [](void* c, int32_t a, int32_t b, int64_t d, int64_t t) {
            R(c).progress.push_back({a, b, d, t});
        };
        h.PumpMessages = [](void* c) {
            Recorder& r = R(c);
            ++r.pumps;
            if (r.onPump) r.onPump(r);
        };
    }
    return h;
}

std::vector<std::string> Recorder::Texts(const std::string& kind) const {
    std::vector<std::string> out;
    for (const Box& b : boxes)
        if (b.kind == kind) out.push_back(b.text);
    return out;
}

Archive ParseArchive(const std::string& posix) {
    Archive a;
    a.bytes = ReadFile(posix);
    testarchive::Reading read = testarchive::Read(a.bytes);
    a.ok = read.ok;
    a.payloadOffset = static_cast<uint32_t>(read.payload);
    if (!read.header.empty()) memcpy(a.header, read.header.data(), sizeof a.header);
    a.endRecordAt = read.end;
    for (const testarchive::ReadEntry& r : read.entries) {
        Entry e;
        e.isExecutable = r.executable;
        e.isHelper = r.helper;
        e.fileSize = r.fileSize;
        e.fileTime = r.fileTime;
        e.attributes = r.attributes;
        e.name = r.name;
        for (const testarchive::ReadBlock& b : r.blocks)
            e.blocks.push_back({b.rawLength, b.packedLength});
        e.data = r.data;
        e.storedChecksum = r.storedChecksum;
        e.computedChecksum = r.computedChecksum;
        e.inflatedOk = r.inflatedOk;
        a.entries.push_back(e);
    }
    return a;
}

void EngineTest::SetUp() {
    char pattern[] = "/tmp/tvengine-XXXXXX";
    ASSERT_NE(nullptr, mkdtemp(pattern));
    root = std::string(pattern) + "/";
    src = root + "src/";
    srcWin = WinPath(src);
    ASSERT_EQ(0, mkdir(src.c_str(), 0755));
    stub = FakeStubImage();
    helper = PatternBytes(5000, 99);
}

tv::BuildOptions EngineTest::Options() {
    tv::BuildOptions o;
    o.Inputs.StubImage = {stub.data(), static_cast<uint32_t>(stub.size())};
    o.Inputs.SelfDeleteImage = {helper.data(), static_cast<uint32_t>(helper.size())};
    o.Inputs.ArchiveId = tv::DrawnFrom(ids);
    return o;
}

tv::BuildOptions EngineTest::Quiet(uint32_t workers) {
    tv::BuildOptions o = Options();
    o.ShowSuccessMessage = false;
    o.PackingWorkers = workers;
    return o;
}

std::string EngineTest::BuildFailure(const tv::BuildRequest& r) {
    return BuildFailure(r, Quiet());
}

std::string EngineTest::BuildFailure(const tv::BuildRequest& r, const tv::BuildOptions& o) {
    Recorder rec;
    try {
        tv::BuildArchive(r, o, rec.Host(false));
    } catch (const tv::BuildError& e) {
        return e.what();
    }
    return std::string();
}

void EngineTest::TearDown() {
    if (!root.empty()) {
        std::string cmd = "chmod -R u+rwx '" + root + "' 2>/dev/null; rm -rf '" + root + "'";
        (void)system(cmd.c_str());
    }
}

// The relative path uses "/", and its parent folder must already exist; MakeFolder creates one
// level per call.
void EngineTest::MakeFile(const std::string& relative, const std::vector<uint8_t>& data) {
    WriteFile(src + relative, data);
}
void EngineTest::MakeFolder(const std::string& relative) {
    ASSERT_EQ(0, mkdir((src + relative).c_str(), 0755)) << relative;
}

// Only the source and target are set, the target given as a POSIX path; other fields keep their
// defaults for the test to change.
tv::BuildRequest EngineTest::Request(const std::string& targetPosix) {
    tv::BuildRequest r;
    r.Source = srcWin;
    r.Target = WinPath(targetPosix);
    return r;
}

} // namespace enginetest
