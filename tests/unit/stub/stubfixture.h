// A private folder tree per test that stands in for the machine an archive runs on: its temp,
// desktop, documents and current folders, and the environment services that point at them.
#ifndef STUBFIXTURE_H
#define STUBFIXTURE_H

#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>

#include <algorithm>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "sfxextract.h"
#include "testarchive.h"

namespace fs = std::filesystem;

class StubTest : public ::testing::Test {
  protected:
    fs::path root;
    std::string temp, desktop, documents, current; // Windows-style, ending in "\"
    bool desktopKnown = true;
    int refreshes = 0;
    stub::ExtractRun run;

    void SetUp() override {
        char pattern[] = "/tmp/stubtest-XXXXXX";
        root = mkdtemp(pattern);
        for (const char* sub : {"temp", "desktop", "docs", "cur"})
            fs::create_directories(root / sub);
        temp = Win(root / "temp") + "\\";
        desktop = Win(root / "desktop") + "\\";
        documents = Win(root / "docs"); // given without "\": the rule adds it
        current = Win(root / "cur");
        stub::InitRun(run, Environment());
    }
    void TearDown() override {
        stub::ReleaseRun(run);
        RemoveAll(root);
    }

    // Removes a tree, read-only folders and files included.
    static void RemoveAll(const fs::path& top) {
        std::error_code ec;
        for (auto& p : fs::recursive_directory_iterator(top, ec))
            fs::permissions(p.path(), fs::perms::owner_all, fs::perm_options::add, ec);
        fs::remove_all(top, ec);
    }

    static std::string Win(const fs::path& p) {
        std::string s = p.string();
        for (char& c : s)
            if (c == '/') c = '\\';
        return s;
    }
    static fs::path Posix(const std::string& w) {
        std::string s = w;
        for (char& c : s)
            if (c == '\\') c = '/';
        return fs::path(s);
    }

    static bool Copy(const std::string& text, char* out, size_t capacity) {
        if (text.size() + 1 > capacity) return false;
        memcpy(out, text.c_str(), text.size() + 1);
        return true;
    }
    static bool TempPath(void* c, char* out, size_t n) {
        return Copy(static_cast<StubTest*>(c)->temp, out, n);
    }
    static bool ShellFolder(void* c, int csidl, char* out, size_t n) {
        StubTest* t = static_cast<StubTest*>(c);
        if (csidl == stub::ShellDesktop) return t->desktopKnown && Copy(t->desktop, out, n);
        if (csidl == stub::ShellDocuments) return Copy(t->documents, out, n);
        return false;
    }
    static bool CurrentFolder(void* c, char* out, size_t n) {
        return Copy(static_cast<StubTest*>(c)->current, out, n);
    }
    // %NAME% of a defined variable becomes its value, an undefined one stays, as Windows does.
    static bool Expand(void*, const char* text, char* out, size_t n) {
        std::string s(text), r;
        size_t i = 0;
        while (i < s.size()) {
            size_t open = s.find('%', i);
            size_t close = open == std::string::npos ? open : s.find('%', open + 1);
            if (close == std::string::npos) {
                r += s.substr(i);
                break;
            }
            r += s.substr(i, open - i);
            std::string name = s.substr(open + 1, close - open - 1);
            const char* value = name.empty() ? nullptr : getenv(name.c_str());
            if (value) {
                r += value;
                i = close + 1;
            } else {
                r += s.substr(open, close - open);
                i = close;
            }
        }
        return Copy(r, out, n);
    }
    static void Refresh(void* c) { ++static_cast<StubTest*>(c)->refreshes; }

    stub::ExtractEnvironment Environment() {
        stub::ExtractEnvironment env = {this,   TempPath, ShellFolder, CurrentFolder,
                                        Expand, Refresh,  nullptr};
        return env;
    }

    std::string ArchivePath() const { return Win(root / "archive.exe"); }
    std::string TempSubfolder(const std::string& id = "00A1B2C3D4") const {
        return temp + "~sfx" + id + "\\";
    }

    // Writes the archive and opens it in a fresh run.
    stub::Code Open(const testarchive::Archive& a) {
        WriteBytes(root / "archive.exe", a.bytes);
        stub::ReleaseRun(run);
        stub::InitRun(run, Environment());
        return stub::OpenArchive(run, ArchivePath().c_str());
    }
    // Writes the archive, opens it and extracts it with that many writer threads (0: as the
    // stub chooses); the run stays for the test to look at.
    stub::Code Extract(const testarchive::Archive& a, int writers = 0) {
        stub::Code code = Open(a);
        run.WriterThreads = writers;
        if (code == 0) code = stub::ExtractArchive(run);
        stub::CloseArchive(run);
        return code;
    }
    // The first walk and the second one without writing, with the output folder resolved.
    stub::Code TestOnly(const testarchive::Archive& a) {
        stub::Code code = Open(a);
        if (code == 0) code = stub::ScanPass(run);
        stub::ResolveOutputFolder(run);
        if (code == 0) code = stub::TestPass(run);
        stub::CloseArchive(run);
        return code;
    }

    static void WriteBytes(const fs::path& p, const std::vector<uint8_t>& bytes) {
        std::ofstream f(p, std::ios::binary | std::ios::trunc);
        f.write(reinterpret_cast<const char*>(bytes.data()),
                static_cast<std::streamsize>(bytes.size()));
    }
    static std::string ReadFile(const fs::path& p) {
        std::ifstream f(p, std::ios::binary | std::ios::ate);
        if (!f) return std::string();
        std::string s(size_t(f.tellg()), '\0');
        f.seekg(0);
        f.read(&s[0], std::streamsize(s.size()));
        return s;
    }
    // Every path below root other than the archive and the four standing folders.
    std::vector<std::string> Written() const {
        std::vector<std::string> out;
        for (auto& p : fs::recursive_directory_iterator(root)) {
            std::string rel = fs::relative(p.path(), root).string();
            if (rel == "archive.exe" || rel == "temp" || rel == "desktop" || rel == "docs" ||
                rel == "cur")
                continue;
            out.push_back(rel);
        }
        return out;
    }
    std::vector<std::string> Texts(const stub::TextList& list) const {
        std::vector<std::string> out;
        for (const char* t = stub::NextText(list, nullptr); t; t = stub::NextText(list, t))
            out.push_back(t);
        return out;
    }

    // What the last extraction left, as one text: its code and detail, every path below root
    // with its kind, permissions, size and contents (and its time, when the archive gave it one),
    // and the run's lists of extracted files and created folders. Any number of writers must
    // leave the same as one.
    std::string Outcome(stub::Code code) const {
        std::string out = "code " + std::to_string(code) + "\ndetail " + run.detail + "\n";
        std::vector<std::string> paths = Written();
        std::sort(paths.begin(), paths.end());
        const auto old = fs::file_time_type::clock::now() - std::chrono::hours(24);
        for (const std::string& rel : paths) {
            fs::path p = root / rel;
            fs::file_status st = fs::symlink_status(p);
            out += rel + (fs::is_directory(st) ? " folder" : " file");
            out += " mode " + std::to_string(int(st.permissions() & fs::perms::all));
            if (fs::is_regular_file(st)) {
                std::string content = ReadFile(p);
                out += " size " + std::to_string(content.size()) + " content " +
                       std::to_string(std::hash<std::string>()(content));
                if (fs::last_write_time(p) < old)
                    out += " time " +
                           std::to_string(fs::last_write_time(p).time_since_epoch().count());
            }
            out += "\n";
        }
        for (const std::string& f : Texts(run.ExtractedFiles))
            out += "listed " + f + "\n";
        for (const std::string& f : Texts(run.CreatedFolders))
            out += "created " + f + "\n";
        return out;
    }
    // Extracts into an emptied temp folder, after prepare has set up what stands there before,
    // with that many writers (as run.WriterThreads), and tells what it left.
    std::string ExtractFresh(const testarchive::Archive& a, int writers,
                             const std::function<void()>& prepare = nullptr) {
        RemoveAll(root / "temp");
        fs::create_directories(root / "temp");
        if (prepare) prepare();
        return Outcome(Extract(a, writers));
    }
};

#endif
