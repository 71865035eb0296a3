// Writes the seed corpora of the fuzz targets: archives made with the extractor tests' archive
// writer (every layout the walk knows), command lines from the maker's help and README, and the
// programs named on the command line as seeds of the resource rewriter.
//
//   make_seeds OUTDIR [PROGRAM.exe ...]
#include <stdio.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "testarchive.h"

namespace fs = std::filesystem;
using namespace testarchive;

namespace {

// Makes one subfolder per fuzz target and fills each from its own source. The layouts go through
// the test archive builder into walk, the stub image and the given programs go into peresource,
// and the fixed command lines go into cmdline. The subfolders are created before any seed because
// opening an output stream does not create folders. Existing seeds of the same name are replaced,
// so a rerun refreshes the corpus.
void Write(const fs::path& p, const void* data, size_t size) {
    std::ofstream f(p, std::ios::binary | std::ios::trunc);
    f.write(static_cast<const char*>(data), std::streamsize(size));
}

// The name becomes the seed's file name, so it must be unique among the layouts.
struct Layout {
    const char* name;
    Settings settings;
    std::vector<Entry> entries;
};

std::vector<Layout> Layouts() {
    Settings raw;
    raw.compressed = 0;
    Settings run;
    run.mode = sfx::ModeExtractAndRun;
    run.parameters = "/quiet";
    Settings custom;
    custom.folder = sfx::FolderCustom;
    custom.custom = "%TEMP%\\unpacked\\";
    Settings small;
    // At 16 bytes a block, the 43 characters of long.txt make blocks of 16, 16 and 11.
    small.blockSize = 16; // many blocks per file
    Settings desktop;
    desktop.folder = sfx::FolderDesktop;
    desktop.silent = 0;

    Entry program = File("bin\\setup.exe", "MZ program bytes");
    program.executable = 1;
    Entry helper = File(sfx::SelfDeleteEntryName, "MZ helper");
    // The helper has its own flag and is not marked executable; in the self-delete layout only
    // setup.exe is the program to run.
    helper.helper = 1;
    Entry locked = File("locked.txt", "read only");
    locked.attributes = sfx::AttrReadOnly | sfx::AttrArchive;
    // DOS times hold seconds in steps of two, so the even 30 is kept exactly.
    locked.time = int32_t(sfx::DosTimeFromLocal({2021, 6, 15, 10, 20, 30}));
    Entry hiddenFolder = Folder("cache");
    hiddenFolder.attributes = sfx::AttrFolder | sfx::AttrHidden;

    // Entries are listed in archive order: a folder stands before the items inside it, and the
    // helper comes first, as in the archives the maker writes.
    return {
        {"one-file", Settings(), {File("readme.txt", "hello, world\r\n")}},
        {"raw", raw, {Folder("docs"), File("docs\\a.txt", "stored as it is")}},
        {"run", run, {Folder("bin"), program, File("bin\\data.bin", std::string(300, 'x'))}},
        {"self-delete", run, {helper, Folder("bin"), program}},
        {"custom", custom, {locked, hiddenFolder, File("cache\\c.dat", "c")}},
        {"blocks", small, {File("long.txt", "a text long enough for several small blocks")}},
        {"desktop", desktop, {Folder("a"), Folder("a\\b"), File("a\\b\\c.txt", "deep")}},
    };
}

// Arguments as the C run-time splits them, zero bytes between them.
const std::vector<std::vector<std::string>> CommandLines = {
    {"-me", "-fd", "-e", "C:\\Source", "C:\\TargetFile.exe"},
    {"-mf", "-ft", "-o", "-c", "C:\\Source", "C:\\TargetFile.exe", "C:\\Source\\setup.exe"},
    {"/MF", "/FM", "src\\", "out\\a.exe", "src\\bin\\app.exe", "%USERPROFILE%\\MyApp\\"},
    {"-fm", "-h", "-s", "-d", " src ", "out.exe", "%TEMP%\\x"},
    {"-fc", "-fp", "src", "-", "/", "target.exe"},
};

} // namespace

int main(int argc, char** argv) {
    if (argc < 2) {
        fprintf(stderr, "usage: make_seeds OUTDIR [PROGRAM.exe ...]\n");
        return 2;
    }
    fs::path out = argv[1];
    for (const char* sub : {"walk", "peresource", "cmdline"})
        fs::create_directories(out / sub);

    for (const Layout& l : Layouts()) {
        Archive a = Build(l.settings, l.entries);
        Write(out / "walk" / l.name, a.bytes.data(), a.bytes.size());
    }
    std::vector<uint8_t> image = StubImage();
    Write(out / "peresource" / "minimal.exe", image.data(), image.size());
    for (int i = 2; i < argc; ++i) {
        std::ifstream f(argv[i], std::ios::binary);
        // The extra parentheses around the first iterator keep this from being read as a function
        // declaration.
        std::string bytes((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
        // A program that cannot be read also yields no bytes and is skipped. Only the file name is
        // kept, so of two programs with the same name the later one remains.
        if (!bytes.empty())
            Write(out / "peresource" / fs::path(argv[i]).filename(), bytes.data(), bytes.size());
    }
    int n = 0;
    for (const std::vector<std::string>& line : CommandLines) {
        std::string joined;
        // The zero byte is built with an explicit length because a "\0" literal would append
        // nothing. It goes only between arguments; the fuzz target takes the remaining bytes as
        // the last one.
        for (size_t i = 0; i < line.size(); ++i)
            joined += (i ? std::string(1, '\0') : std::string()) + line[i];
        Write(out / "cmdline" / ("line" + std::to_string(++n)), joined.data(), joined.size());
    }
    return 0;
}
