// The extractor's walk on hostile bytes: open, scan, extract into a private folder tree and clean
// up as a run-mode archive does. Whatever the bytes, nothing may be written, changed or deleted
// outside that tree, no file may stay open, and a run-mode archive leaves none of its files behind.
//
// An input that starts with "MZ" is the whole archive file; any other input is the payload behind
// a minimal stub image, so that most runs reach the walk instead of the image check.
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "osfs_posix_hook.h"
#include "sfxextract.h"
#include "testarchive.h"

namespace fs = std::filesystem;

namespace {

struct Sandbox {
    fs::path root;     // holds the archive and the box
    std::string box;   // Windows-style full path of the only place writes may go, ending in "\"
    std::string stray; // the first path written outside the box, for the report
};
Sandbox g_sandbox;

std::string Win(const fs::path& p) {
    std::string s = p.string();
    for (char& c : s)
        if (c == '/') c = '\\';
    return s;
}

bool Copy(const std::string& text, char* out, size_t capacity) {
    if (text.size() + 1 > capacity) return false;
    memcpy(out, text.c_str(), text.size() + 1);
    return true;
}
bool TempPath(void*, char* out, size_t n) {
    return Copy(g_sandbox.box + "temp\\", out, n);
}
bool ShellFolder(void*, int csidl, char* out, size_t n) {
    return Copy(g_sandbox.box + (csidl == stub::ShellDesktop ? "desktop\\" : "docs\\"), out, n);
}
bool CurrentFolder(void*, char* out, size_t n) {
    return Copy(g_sandbox.box + "cur", out, n);
}
// The archive's custom folder text is its maker's choice, not the walk's: it always lands here.
bool Expand(void*, const char*, char* out, size_t n) {
    return Copy(g_sandbox.box + "custom\\", out, n);
}

bool InsideBox(const char* path) {
    char full[stub::PathCapacity * 2];
    if (!osfs::FullPath(path, full, sizeof full)) return false;
    std::string f(full);
    return f.size() > g_sandbox.box.size() &&
           f.compare(0, g_sandbox.box.size(), g_sandbox.box) == 0;
}

// Watches every call that changes the file system; records the first one aimed outside the box.
uint32_t Watch(void*, osfs::hook::Call call, const char* path) {
    bool changes = call == osfs::hook::CallOpenWrite || call == osfs::hook::CallSetAttributes ||
                   call == osfs::hook::CallCreateFolder || call == osfs::hook::CallDelete;
    if (changes && path && !InsideBox(path) && g_sandbox.stray.empty()) g_sandbox.stray = path;
    return 0;
}

void ResetBox() {
    fs::path box = g_sandbox.root / "box";
    std::error_code ec;
    for (auto& p : fs::recursive_directory_iterator(box, ec))
        fs::permissions(p.path(), fs::perms::owner_all, fs::perm_options::add, ec);
    fs::remove_all(box, ec);
    for (const char* sub : {"temp", "desktop", "docs", "cur", "custom"})
        fs::create_directories(box / sub);
}

std::vector<std::string> FilesIn(const fs::path& folder) {
    std::vector<std::string> out;
    std::error_code ec;
    for (auto& p : fs::recursive_directory_iterator(folder, ec))
        if (!p.is_directory()) out.push_back(p.path().string());
    return out;
}

void RemoveSandbox() {
    ResetBox();
    std::error_code ec;
    fs::remove_all(g_sandbox.root, ec);
}

void Setup() {
    // In memory where there is such a file system: every run writes and removes a small tree.
    char inMemory[] = "/dev/shm/tvfuzz-walk-XXXXXX";
    char onDisk[] = "/tmp/tvfuzz-walk-XXXXXX";
    char* pattern = mkdtemp(inMemory) ? inMemory : mkdtemp(onDisk);
    if (!pattern) abort();
    g_sandbox.root = pattern;
    g_sandbox.box = Win(g_sandbox.root / "box") + "\\";
    osfs::hook::Install(Watch, 0);
    atexit(RemoveSandbox);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (g_sandbox.root.empty()) Setup();
    ResetBox();
    std::vector<uint8_t> file;
    if (!(size >= 2 && data[0] == 'M' && data[1] == 'Z')) file = testarchive::StubImage();
    file.insert(file.end(), data, data + size);
    fs::path archive = g_sandbox.root / "archive.exe";
    {
        std::ofstream f(archive, std::ios::binary | std::ios::trunc);
        f.write(reinterpret_cast<const char*>(file.data()), std::streamsize(file.size()));
    }

    stub::ExtractEnvironment env = {0, TempPath, ShellFolder, CurrentFolder, Expand, 0, 0, 0};
    static stub::ExtractRun run; // large: keep it off the stack
    stub::InitRun(run, env);
    g_sandbox.stray.clear();
    stub::Code code = stub::OpenArchive(run, Win(archive).c_str());
    if (code == 0) code = stub::ExtractArchive(run);
    stub::CloseArchive(run);
    bool runMode = run.reader.settings.ExtractionMode == sfx::ModeExtractAndRun;
    stub::CleanUp(run, code);
    // The helper's copy: the one file that lands in the temp folder itself. It stays after a
    // failure too (another archive may have written it and still need it).
    std::string helper = (g_sandbox.root / "box" / "temp" / sfx::SelfDeleteEntryName).string();
    stub::ReleaseRun(run);

    if (!g_sandbox.stray.empty()) {
        fprintf(stderr, "written outside the extraction tree: %s\n", g_sandbox.stray.c_str());
        abort();
    }
    if (osfs::hook::OpenFiles() != 0) {
        fprintf(stderr, "%d files left open (result %u)\n", osfs::hook::OpenFiles(), code);
        abort();
    }
    // Only the helper lands in the temp folder itself.
    std::error_code ec;
    for (auto& p : fs::directory_iterator(g_sandbox.root / "box" / "temp", ec)) {
        if (p.is_directory() || p.path().string() == helper) continue;
        fprintf(stderr, "the run (result %u) left %s\n", code, p.path().c_str());
        abort();
    }
    if (runMode) {
        for (const std::string& f : FilesIn(g_sandbox.root / "box")) {
            if (f == helper) continue;
            fprintf(stderr, "run-mode clean-up left %s (result %u)\n", f.c_str(), code);
            abort();
        }
    }
    return 0;
}
