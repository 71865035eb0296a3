// The engine's pure pieces: block compression, command-line reading, progress arithmetic, the
// text and path helpers and the stored bytes of the message texts.
#include <gtest/gtest.h>

#include <iconv.h>
#include <string.h>

#include <zlib.h>

#include "engine_fixture.h"
#include "osfs.h"
#include "tventry.h"
#include "tverrors.h"
#include "tvprogress.h"
#include "tvstart.h"
#include "tvutils.h"
#include "u_messages.h"

using namespace enginetest;

TEST(CompressBlock, SameBytesGiveTheSameCompleteZlibStream) {
    std::vector<uint8_t> random(300000);
    uint32_t x = 1;
    for (uint8_t& b : random)
        b = static_cast<uint8_t>((x = x * 1103515245u + 12345u) >> 24);
    std::vector<std::vector<uint8_t>> inputs = {
        {}, {'a', 'b', 'c'}, PatternBytes(sfx::SourceBlockSize, 11), random};
    for (const std::vector<uint8_t>& in : inputs) {
        std::vector<uint8_t> first = tv::CompressBlock(in.data(), static_cast<uint32_t>(in.size()));
        std::vector<uint8_t> second =
            tv::CompressBlock(in.data(), static_cast<uint32_t>(in.size()));
        EXPECT_EQ(first, second) << in.size();
        ASSERT_GE(first.size(), 6u);
        // zlib header of a 32 KB window at the highest level.
        EXPECT_EQ(0x78, first[0]);
        EXPECT_EQ(0xDA, first[1]);
        EXPECT_LE(first.size(), static_cast<size_t>(sfx::MaxPackedBlock));
        // One stream that inflates back to exactly the input and uses every packed byte.
        std::vector<uint8_t> out(in.size() + 1);
        uLongf outLen = static_cast<uLongf>(out.size());
        uLong inLen = static_cast<uLong>(first.size());
        ASSERT_EQ(Z_OK, uncompress2(out.data(), &outLen, first.data(), &inLen));
        EXPECT_EQ(first.size(), inLen);
        out.resize(outLen);
        EXPECT_TRUE(out == in) << in.size();
        // Within the bound a packer holds for it, also where nothing compresses.
        EXPECT_LE(first.size(), tv::PackedBound(static_cast<uint32_t>(in.size())));
    }
    // No block the maker packs can outgrow what the stub reads as one block.
    EXPECT_LE(tv::PackedBound(sfx::SourceBlockSize), static_cast<size_t>(sfx::MaxPackedBlock));
    // A compressor kept for many blocks packs each as a fresh one would, whatever came before:
    // the archive does not depend on which packer took which block.
    tv::Compressor kept;
    for (int round = 0; round < 2; ++round)
        for (size_t i = inputs.size(); i-- > 0;) {
            const std::vector<uint8_t>& in = inputs[(i + round) % inputs.size()];
            std::vector<uint8_t> packed;
            kept.Pack(in.data(), static_cast<uint32_t>(in.size()), &packed);
            EXPECT_EQ(tv::CompressBlock(in.data(), static_cast<uint32_t>(in.size())), packed)
                << in.size();
        }
}

namespace {
std::vector<std::string> Args(std::initializer_list<const char*> list) {
    std::vector<std::string> args = {"C:\\tools\\tolvane.exe"};
    for (const char* a : list)
        args.push_back(a);
    return args;
}
} // namespace

TEST(ReadStartOptions, CommandLines) {
    struct Case {
        std::vector<std::string> args;
        std::string source, target, exe, custom;
        int mode, folder, required;
        bool complete;
    } cases[] = {
        {Args({}), "", "", "", "", 0, 0, 2, false},
        {Args({"-h", "C:\\src"}), "C:\\src", "", "", "", 0, 0, 2, false},
        {Args({"C:\\src", "C:\\t.exe", "x", "y"}), "C:\\src", "C:\\t.exe", "", "", 0, 0, 2, true},
        {Args({"-mf", "C:\\src", "C:\\t.exe", "C:\\src\\a.exe"}), "C:\\src", "C:\\t.exe",
         "C:\\src\\a.exe", "", 1, 0, 3, true},
        {Args({"-fm", "-h", "C:\\src", "C:\\t.exe", "%TEMP%\\x"}), "C:\\src", "C:\\t.exe", "",
         "%TEMP%\\x", 0, 4, 3, true},
        {Args({"-mf", "-fm", "-h", "s", "t", "e", "c"}), "s", "t", "e", "c", 1, 4, 4, true},
        // Switches may stand between and after the parameters.
        {Args({"s", "-fm", "t", "/MF", "e", "c", "-o"}), "s", "t", "e", "c", 1, 4, 4, true},
        // A source, -mf, a target: three parameters needed, two given.
        {Args({"C:\\src", "-mf", "C:\\t.exe"}), "C:\\src", "C:\\t.exe", "", "", 1, 0, 3, false},
        // The desktop switch in any case and with "/"; --fd and -fdx are other switches.
        {Args({"/FD", "s", "t"}), "s", "t", "", "", 0, 1, 2, true},
        {Args({"-Fd", "s", "t"}), "s", "t", "", "", 0, 1, 2, true},
        {Args({"--fd", "s", "t"}), "s", "t", "", "", 0, 0, 2, true},
        {Args({"-fdx", "s", "t"}), "s", "t", "", "", 0, 0, 2, true},
        // The first folder switch in the order fd, fp, fc, fm decides; -fm then takes nothing.
        {Args({"-fd", "-fm", "s", "t", "c"}), "s", "t", "", "", 0, 1, 2, true},
        {Args({"-fm", "-fc", "s", "t"}), "s", "t", "", "", 0, 3, 2, true},
        {Args({"-fc", "-fp", "s", "t"}), "s", "t", "", "", 0, 2, 2, true},
        {Args({"-me", "-ft", "s", "t"}), "s", "t", "", "", 0, 0, 2, true},
        // An argument starting with "/" is a switch even when it is meant as a path.
        {Args({"/home/src", "s", "t"}), "s", "t", "", "", 0, 0, 2, true},
        {Args({"-mf", "-mf", "s", "t", "e"}), "s", "t", "e", "", 1, 0, 3, true},
    };
    for (const Case& c : cases) {
        std::string line;
        for (size_t i = 1; i < c.args.size(); ++i)
            line += c.args[i] + " ";
        tv::StartOptions o = tv::ReadStartOptions(c.args);
        EXPECT_EQ(c.source, o.Request.Source) << line;
        EXPECT_EQ(c.target, o.Request.Target) << line;
        EXPECT_EQ(c.exe, o.Request.ExecutableFile) << line;
        EXPECT_EQ(c.custom, o.Request.CustomFolder) << line;
        EXPECT_EQ(c.mode, o.Request.ExtractionMode) << line;
        EXPECT_EQ(c.folder, o.Request.ExtractionFolder) << line;
        EXPECT_EQ(c.required, o.RequiredParameterCount) << line;
        EXPECT_EQ(c.complete, o.ParametersComplete) << line;
    }
}

TEST(ReadStartOptions, FlagSwitches) {
    struct Case {
        std::vector<std::string> args;
        bool open, silent, selfDelete, overwrite, success, hide;
    } cases[] = {
        {Args({"s", "t"}), false, false, false, false, true, false},
        {Args({"-e", "-s", "-d", "-o", "-c", "-h", "s", "t"}), true, true, true, true, false, true},
        {Args({"/E", "/S", "/D", "/O", "/C", "/H"}), true, true, true, true, false, true},
        {Args({"-mf", "-e", "s", "t", "x"}), true, false, false, false, true, false},
        {Args({"-ee", "-sd", "-cc", "-hh", "--h"}), false, false, false, false, true, false},
    };
    for (const Case& c : cases) {
        tv::StartOptions o = tv::ReadStartOptions(c.args);
        EXPECT_EQ(c.open, o.Request.OpenFolder);
        EXPECT_EQ(c.silent, o.Request.SilentMode);
        EXPECT_EQ(c.selfDelete, o.Request.SelfDeleteMode);
        EXPECT_EQ(c.overwrite, o.OverwriteTarget);
        EXPECT_EQ(c.success, o.ShowSuccessMessage);
        EXPECT_EQ(c.hide, o.HideMainWindow);
    }
    // The request of a complete command line: no parameters for the program, compressed.
    tv::StartOptions o = tv::ReadStartOptions(Args({"-mf", "-d", "-c", "-o", "s", "t", "e"}));
    const tv::BuildRequest& r = o.Request;
    EXPECT_EQ("e", r.ExecutableFile);
    EXPECT_EQ("", r.CmdParameters);
    EXPECT_TRUE(r.Compressed);
    EXPECT_TRUE(r.SelfDeleteMode);
    const uint8_t stub[2] = {'M', 'Z'};
    tv::BuildInputs inputs;
    inputs.StubImage = {stub, 2};
    inputs.ArchiveId = tv::FixedArchiveId(77);
    tv::BuildOptions b = tv::BuildOptionsOf(o, inputs);
    EXPECT_TRUE(b.ParametersComplete);
    EXPECT_TRUE(b.OverwriteTarget);
    EXPECT_FALSE(b.ShowSuccessMessage);
    EXPECT_EQ(stub, b.Inputs.StubImage.data); // the build's inputs travel with its options
    EXPECT_EQ(tv::ArchiveIdSource::Fixed, b.Inputs.ArchiveId.kind);
    EXPECT_EQ(77u, b.Inputs.ArchiveId.number);
}

TEST(PositionalParameters, CountAndFetch) {
    std::vector<std::string> args = Args({"-h", "one", "/x", "two", "", "-"});
    EXPECT_EQ(3, tv::CountPositionalParameters(args)); // "" has no switch character
    EXPECT_EQ("C:\\tools\\tolvane.exe", tv::PositionalParameter(args, 0));
    EXPECT_EQ("one", tv::PositionalParameter(args, 1));
    EXPECT_EQ("two", tv::PositionalParameter(args, 2));
    EXPECT_EQ("", tv::PositionalParameter(args, 3));
    EXPECT_EQ("", tv::PositionalParameter(args, 4));
    EXPECT_EQ("", tv::PositionalParameter(Args({}), 1));
    EXPECT_EQ(0, tv::CountPositionalParameters(Args({})));
}

TEST(ComputeProgress, BarsAndSizeText) {
    struct Case {
        int32_t a, b;
        int64_t done, total;
        int32_t file, all;
        const char* text; // nullptr: the size line keeps its text
    } cases[] = {
        {0, 0, 0, 0, 1000, 1000, nullptr},  // start of a build: both bars full
        {0, 0, 10, 0, 1000, 1000, nullptr}, // nothing to count against
        {4718592, 9437184, 0, 9437184, 500, 500, "4.50 MB / 9.00 MB   (50%)"},
        {0, 100, 0, 300, 0, 0, "0 B / 300 B   (0%)"},
        {1, 2000, 0, 2000, 0, 0, "1 B / 2.0 kB   (0%)"}, // 0.5 rounds to even 0
        {3, 2000, 0, 2000, 2, 1, "3 B / 2.0 kB   (0%)"}, // 1.5 rounds to even 2
        {5, 2000, 0, 2000, 2, 2, "5 B / 2.0 kB   (0%)"}, // 2.5 rounds to even 2
        {2, 3, 0, 3, 667, 666, "2 B / 3 B   (66%)"},     // file rounds, total cuts
        {1, 1, 1, 3, 1000, 666, "2 B / 3 B   (66%)"},
        {0, 0, 1048576, 2097152, 1000, 500, "1.00 MB / 2.00 MB   (50%)"}, // empty file
        {1999, 2000, 0, 2000, 1000, 999, "2.0 kB / 2.0 kB   (99%)"},
    };
    for (const Case& c : cases) {
        tv::ProgressView v = tv::ComputeProgress(c.a, c.b, c.done, c.total);
        EXPECT_EQ(c.file, v.FilePosition) << c.a << "/" << c.b;
        EXPECT_EQ(c.all, v.TotalPosition) << c.a << "/" << c.b << " " << c.done << "/" << c.total;
        EXPECT_EQ(c.text != nullptr, v.SetSizeText);
        if (c.text) EXPECT_EQ(c.text, v.SizeText);
    }
}

namespace {
bool Cp936Lead(uint8_t b) {
    return b >= 0x81 && b <= 0xFE;
}
} // namespace

TEST(TextHelpers, PathWithDelimiter) {
    struct Case {
        std::string in, out;
    } cases[] = {
        {"C:\\src", "C:\\src\\"},
        {"C:\\src\\", "C:\\src\\"},
        {"", ""},
        {"C:\\src\\\\", "C:\\src\\\\"},
        {"C:", "C:\\"},
        // "乗" is 0x81 0x5C in code page 936: its second byte is no separator.
        {"C:\\\x81\x5C", "C:\\\x81\x5C\\"},
        {"C:\\\x81\x5C\\", "C:\\\x81\x5C\\"},
        {"C:\\a\x81\x5C\x5C", "C:\\a\x81\x5C\x5C"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(c.out, tv::PathWithDelimiterWith(c.in, Cp936Lead)) << c.in;
    EXPECT_EQ("C:\\src\\", tv::PathWithDelimiter("C:\\src"));
}

TEST(TextHelpers, ShortVersionAndTrim) {
    struct Case {
        std::string in, out;
    } versions[] = {{"5.2.38.122", "5.2"}, {"5.2", "5.2"}, {"10.0", "10.0"}, {"7", "7"},
                    {".5.6", ".5"},        {"", ""},       {"1..2", "1."}};
    for (const Case& c : versions)
        EXPECT_EQ(c.out, tv::ShortVersion(c.in)) << c.in;
    Case trims[] = {{"  a b  ", "a b"},
                    {"\t\r\na\x01", "a"},
                    {"   ", ""},
                    {"", ""},
                    {"\x7F"
                     "a",
                     "\x7F"
                     "a"},
                    {" \xB4\xED ", "\xB4\xED"}};
    for (const Case& c : trims)
        EXPECT_EQ(c.out, tv::Trim(c.in)) << c.in;
}

TEST(TextHelpers, SameTextIgnoresTheCaseOfLettersOnly) {
    EXPECT_TRUE(tv::SameText("C:\\Src\\App.EXE", "c:\\src\\app.exe"));
    EXPECT_FALSE(tv::SameText("C:\\src\\app.exe", "C:\\src\\app.ex"));
    EXPECT_FALSE(tv::SameText("a[", "A{"));
    EXPECT_TRUE(tv::StartsWithText("C:\\SRC\\bin\\a.exe", "c:\\src\\"));
    EXPECT_FALSE(tv::StartsWithText("C:\\srcx", "c:\\src\\"));
    EXPECT_TRUE(tv::StartsWithText("anything", ""));
}

TEST(TextHelpers, ForceDeleteFileRemovesReadOnlyFilesAndIgnoresMissingOnes) {
    char pattern[] = "/tmp/tvutils-XXXXXX";
    ASSERT_NE(nullptr, mkdtemp(pattern));
    std::string file = std::string(pattern) + "/ro.txt";
    WriteFile(file, {'x'});
    ASSERT_TRUE(osfs::SetAttributes(WinPath(file).c_str(), sfx::AttrReadOnly));
    tv::ForceDeleteFile(WinPath(file));
    EXPECT_FALSE(Exists(file));
    tv::ForceDeleteFile(WinPath(file)); // nothing there: no error
    rmdir(pattern);
}

namespace {
// Decodes code page 936 bytes to UTF-8 with the C library's own converter.
std::string FromCp936(const std::string& bytes) {
    iconv_t cd = iconv_open("UTF-8", "GBK");
    if (cd == reinterpret_cast<iconv_t>(-1)) return "<no GBK converter>";
    std::string in = bytes;
    std::string out(in.size() * 4 + 4, '\0');
    char* ip = &in[0];
    char* op = &out[0];
    size_t il = in.size(), ol = out.size();
    size_t rc = iconv(cd, &ip, &il, &op, &ol);
    iconv_close(cd);
    if (rc == static_cast<size_t>(-1) || il != 0) return "<not code page 936>";
    out.resize(out.size() - ol);
    return out;
}
} // namespace

TEST(Messages, ChineseTextsAreStoredAsCodePage936) {
    struct Case {
        const char* stored;
        const char* utf8;
    } cases[] = {
        {tv::MsgOverwriteTarget, "该文件己经存在，你要覆盖它吗?"},
        {tv::MsgBuildSucceeded, "该自解压文件创建成功！"},
        {tv::MsgBuildAborted, "Tolvane 已中止 aborted\r\n目标自解压文件已被删除"},
        {tv::MsgBuildAbortedNoTarget, "Tolvane 已中止 aborted\r\n目标自解压文件未被创建"},
        {tv::MsgCompressionError, "错误"},
        {tv::MsgInternalError, "Internal error\r\nThe program is corrupted"},
        {tv::MsgInitialization, "Initialization..."},
    };
    for (const Case& c : cases)
        EXPECT_EQ(c.utf8, FromCp936(c.stored));
}

TEST(Messages, FillMessageInsertsArgumentsVerbatim) {
    EXPECT_EQ("The executable file\r\nC:\\a%s%d.exe\r\n\r\nis not in the source folder\r\nC:\\s\\",
              tv::FillMessage(tv::MsgExecutableOutside, {"C:\\a%s%d.exe", "C:\\s\\"}));
    EXPECT_EQ("The source folder does not exist\r\n\r\n",
              tv::FillMessage(tv::MsgSourceNotFound, {""}));
}

// A failed allocation anywhere in a build reaches the user as the system's out-of-memory
// message, never as the library's own name for it; every other error keeps its text.
TEST(Messages, RunningOutOfMemoryIsTheSystemsMessage) {
    const std::string outOfMemory = tv::SystemErrorText(osfs::ErrorNotEnoughMemory);
    ASSERT_NE(outOfMemory, "");
    EXPECT_EQ(tv::ExceptionText(std::bad_alloc()), outOfMemory);
    EXPECT_EQ(tv::ExceptionText(std::length_error("vector::_M_default_append")), outOfMemory);
    EXPECT_EQ(tv::ExceptionText(tv::BuildError("Access is denied.")), "Access is denied.");
}
