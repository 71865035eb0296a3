// The pack command end to end over a small stand-in stub image: the archive's names, order and
// attributes, and the refusals that leave the target as it was.
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>

#include "nativefixture.h"
#include "nt_archive.h"
#include "nt_pack.h"
#include "osfs_posix_hook.h"
#include "testarchive.h"
#include "tvimages.h"

namespace {

class Pack : public NativeTest {
  protected:
    std::vector<uint8_t> stub = testarchive::StubImage();
    std::vector<uint8_t> helper = std::vector<uint8_t>(3000, 0x5A);
    nt::HostState host;

    void SetUp() override {
        NativeTest::SetUp();
        tv::StubImage = {stub.data(), static_cast<uint32_t>(stub.size())};
        tv::SelfDeleteImage = {helper.data(), static_cast<uint32_t>(helper.size())};
        host.quiet = true;
    }
    int Run(std::vector<std::string> args) { return nt::RunPack(args, host); }
    std::string Src() const { return (root / "src").string(); }
    std::string Target() const { return (root / "out" / "setup.exe").string(); }
};

TEST_F(Pack, WritesCodePageNamesInWindowsOrder) {
    Write("src/zeta", "z");
    Write("src/Alpha/\xE4\xB8\xAD.txt", "zh"); // Alpha/中.txt
    Write("src/bin/app.exe", "MZ");
    fs::path ro = Write("src/ro.txt", "r");
    chmod(ro.c_str(), 0444);
    fs::create_directories(root / "src" / "empty");
    ASSERT_EQ(Run({"-mf", "-d", Src(), Target(), Src() + "/bin/app.exe"}), 0);
    nt::ArchiveListing l;
    ASSERT_EQ(nt::ReadListing(Target(), &l), 0u);
    std::vector<std::string> names;
    for (const nt::ListedEntry& e : l.entries)
        names.push_back(e.name + (e.header.IsExecutableFile ? "*" : "") + "=" +
                        std::to_string(e.header.Attributes));
    EXPECT_EQ(names, (std::vector<std::string>{
                         "xsfxdel~.exe=0", "Alpha=16", "Alpha\\\xD6\xD0.txt=32", "bin=16",
                         "bin\\app.exe*=32", "empty=16", "ro.txt=33", "zeta=32"}));
    EXPECT_EQ(l.settings.ExtractionMode, sfx::ModeExtractAndRun);
    EXPECT_EQ(l.settings.SelfDeleteMode, 1);
}

TEST_F(Pack, RefusalsLeaveTheTargetAsItWas) {
    Write("src/a.txt", "a");
    Write("out/setup.exe", "old");
    // An existing target without -o: refused as tolvane.exe refuses it, with 1.
    EXPECT_EQ(Run({Src(), Target()}), 1);
    EXPECT_EQ(Read(Target()), "old");
    // A missing source folder and a program outside the source: refused, 1.
    EXPECT_EQ(Run({"-o", (root / "nothing").string(), Target()}), 1);
    Write("elsewhere.exe", "MZ");
    EXPECT_EQ(Run({"-o", "-mf", Src(), Target(), (root / "elsewhere.exe").string()}), 1);
    EXPECT_EQ(Read(Target()), "old");
    // A tree Windows cannot hold: 1.
    Write("src/A.txt", "b");
    EXPECT_EQ(Run({"-o", Src(), Target()}), 1);
    EXPECT_EQ(Read(Target()), "old");
    // A file the format cannot hold: the build fails before it writes, and the old file stays.
    fs::remove(root / "src" / "A.txt");
    fs::path huge = root / "src" / "huge.bin";
    { std::ofstream(huge, std::ios::binary); }
    ASSERT_EQ(truncate(huge.c_str(), 0x80000000LL), 0); // sparse: no disk space taken
    EXPECT_EQ(Run({"-o", Src(), Target()}), 1);
    EXPECT_EQ(Read(Target()), "old");
    // An incomplete command line.
    EXPECT_EQ(Run({"-mf", Src(), Target()}), 1);
    // With the tree mended, -o replaces the target.
    fs::remove(huge);
    EXPECT_EQ(Run({"-o", Src(), Target()}), 0);
    EXPECT_NE(Read(Target()), "old");
}

TEST_F(Pack, PathsOutsideTheCodePageAreRefused) {
    Write("src/a.txt", "a");
    EXPECT_EQ(Run({Src(), (root / "\xF0\x9F\x98\x80.exe").string()}), 1);
    EXPECT_FALSE(fs::exists(root / fs::u8path("\xF0\x9F\x98\x80.exe")));
}

} // namespace

namespace {

// Turns the file into a pipe right before the build opens it, after the tree check has passed.
struct PipeOnOpen {
    std::string seamPath, posixPath;
    static uint32_t Watch(void* context, osfs::hook::Call call, const char* path) {
        PipeOnOpen& p = *static_cast<PipeOnOpen*>(context);
        if (call == osfs::hook::CallOpenRead && path && p.seamPath == path) {
            unlink(p.posixPath.c_str());
            mkfifo(p.posixPath.c_str(), 0644);
        }
        return 0;
    }
};

TEST_F(Pack, AFileThatBecomesAPipeIsAnErrorNamingIt) {
    Write("src/a.txt", "a");
    fs::path later = Write("src/later.txt", "becomes a pipe");
    PipeOnOpen pipe = {later.string(), later.string()};
    std::replace(pipe.seamPath.begin(), pipe.seamPath.end(), '/', '\\');
    osfs::hook::Install(PipeOnOpen::Watch, &pipe);
    testing::internal::CaptureStderr();
    int status = Run({Src(), Target()}); // before the mend: waits for a writer for ever
    std::string said = testing::internal::GetCapturedStderr();
    osfs::hook::Install(nullptr, nullptr);
    EXPECT_EQ(1, status);
    EXPECT_EQ("tolvane: The system cannot open the device or file specified.\n  " + later.string() +
                  "\n",
              said);
    EXPECT_FALSE(fs::exists(Target()));
}

} // namespace
