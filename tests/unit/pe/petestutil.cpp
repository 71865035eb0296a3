// Helpers of the PE tests.
#include "petestutil.h"

#include <glob.h>
#include <gtest/gtest.h>
#include <stdio.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <zlib.h>

#include <algorithm>
#include <fstream>
#include <iterator>

#include "bytereader.h"
#include "sfxformat.h"

namespace petest {

// Moves whole files between disk and byte vectors and turns resource lists and images into text
// that a test can compare. A path that can't be opened reads as an empty vector, the same as an
// empty file. Missing programs come back as empty strings, on which the tests skip. ImageProblem
// and the resource readers take bytes in memory, so a test can check an image before or after it
// is written.
std::vector<uint8_t> ReadFile(const std::string& path) {
    std::ifstream f(path, std::ios::binary);
    return std::vector<uint8_t>(std::istreambuf_iterator<char>(f),
                                std::istreambuf_iterator<char>());
}

void WriteFile(const std::string& path, const std::vector<uint8_t>& data) {
    std::ofstream f(path, std::ios::binary | std::ios::trunc);
    f.write(reinterpret_cast<const char*>(data.data()), static_cast<std::streamsize>(data.size()));
    // ASSERT_TRUE returns from this function only; the calling test is marked failed but runs on.
    ASSERT_TRUE(f.good()) << path;
}

bool Exists(const std::string& path) {
    struct stat st;
    return stat(path.c_str(), &st) == 0;
}

std::string Fixture(const char* name) {
    std::string p = std::string(PE_FIXTURES) + "/" + name;
    return Exists(p) ? p : std::string();
}

std::string WineProgram(const char* name) {
    std::string p = std::string(PE_WINE_PROGRAMS) + "/" + name;
    return Exists(p) ? p : std::string();
}

// mkdtemp replaces the X's in place, so the pattern goes into a writable, null-terminated buffer.
// On failure path stays empty, and the destructor then removes nothing.
TempFolder::TempFolder() {
    const char* base = getenv("TMPDIR");
    std::string pattern = std::string(base && *base ? base : "/tmp") + "/pe_test.XXXXXX";
    std::vector<char> buffer(pattern.begin(), pattern.end());
    buffer.push_back(0);
    if (mkdtemp(buffer.data())) path = buffer.data();
}

TempFolder::~TempFolder() {
    if (!path.empty()) Run("rm -rf '" + path + "'");
}

std::vector<std::string> Lines(const tv::ResourceList& list) {
    std::vector<std::string> lines;
    for (const tv::Resource& r : list) {
        char tail[64];
        uLong crc = crc32(0, r.data.data(), static_cast<uInt>(r.data.size()));
        // The language is printed in decimal, so 0x0409 appears as 1033.
        snprintf(tail, sizeof tail, "\t%u\t%zu\t%08lx", r.language, r.data.size(), crc);
        lines.push_back(tv::NameToString(r.type) + "\t" + tv::NameToString(r.name) + tail);
    }
    // The order is that of text, not numbers: type 14 sorts before type 3.
    std::sort(lines.begin(), lines.end());
    return lines;
}

// A last line without a newline is dropped. Lines read before a failure stay in the vector, so the
// result must be checked first.
bool ListWithPython(const std::string& path, std::vector<std::string>* lines) {
    std::string command =
        std::string("'") + PE_PYTHON + "' '" + PE_RESLIST + "' --tsv '" + path + "'";
    FILE* p = popen(command.c_str(), "r");
    if (!p) return false;
    lines->clear();
    std::string line;
    // c is an int so that a 0xFF byte is not mistaken for EOF.
    for (int c; (c = fgetc(p)) != EOF;) {
        if (c == '\n') {
            lines->push_back(line);
            line.clear();
        } else {
            line += static_cast<char>(c);
        }
    }
    int status = pclose(p);
    return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

tv::ResourceList ResourcesOf(const std::vector<uint8_t>& image) {
    tv::ResourceList list;
    std::string error;
    // EXPECT, unlike ASSERT, is allowed in a function that returns a value; after a failure the
    // list is still returned.
    EXPECT_TRUE(tv::ReadResources(image.data(), image.size(), &list, &error)) << error;
    return list;
}

tv::ResourceList ResourcesOfFile(const std::string& path) {
    return ResourcesOf(ReadFile(path));
}

std::vector<tv::Resource> OfType(const tv::ResourceList& list, uint16_t type) {
    std::vector<tv::Resource> out;
    for (const tv::Resource& r : list)
        if (!r.type.isText && r.type.id == type) out.push_back(r);
    return out;
}

// Stops at the first problem, so later checks can rely on earlier ones.
std::string ImageProblem(const std::vector<uint8_t>& image) {
    tv::PeImage im;
    std::string error;
    if (!tv::ParsePeImage(image.data(), image.size(), &im, &error)) return "headers: " + error;
    if (im.sections.empty()) return "no sections";
    uint32_t expectVa = 0;
    for (size_t i = 0; i < im.sections.size(); ++i) {
        const tv::PeSection& s = im.sections[i];
        std::string which = "section " + std::to_string(i) + ": ";
        if (i > 0 && s.virtualAddress != expectVa)
            return which + "not adjacent to the previous one";
        if (s.virtualAddress % im.sectionAlignment) return which + "address not aligned";
        if (s.rawSize % im.fileAlignment || s.rawPointer % im.fileAlignment)
            return which + "raw data not aligned";
        // The sum is taken in 64 bits, since a 32-bit one could wrap and pass.
        if (s.rawSize && static_cast<uint64_t>(s.rawPointer) + s.rawSize > image.size())
            return which + "raw data past the end of the file";
        uint32_t span = s.virtualSize ? s.virtualSize : s.rawSize;
        // Rounds the section's end up to the alignment, a power of two: 0x1000 + 0x1234 with
        // alignment 0x1000 gives 0x3000, where the next section must start. After the loop this is
        // the expected SizeOfImage.
        expectVa = (s.virtualAddress + span + im.sectionAlignment - 1) & ~(im.sectionAlignment - 1);
    }
    if (im.sizeOfImage != expectVa) return "SizeOfImage does not match the sections";
    if (im.sections[0].virtualAddress < im.sizeOfHeaders && im.sectionAlignment >= 4096)
        return "first section overlaps the headers";
    if (im.resourceRva) {
        uint32_t offset = 0;
        if (!tv::RvaToOffset(im, image.size(), im.resourceRva, im.resourceSize, &offset))
            return "resource directory not stored in a section";
        tv::ResourceList list;
        if (!tv::ReadResources(image.data(), image.size(), &list, &error)) return "tree: " + error;
    }
    // A stored checksum of zero counts as not set and is accepted.
    if (im.checkSum != 0 &&
        im.checkSum != tv::ComputePeChecksum(image.data(), image.size(),
                                             im.optionalOffset + sfx::PeOptCheckSum))
        return "wrong checksum";
    if (static_cast<size_t>(sfx::FindPayloadOffsetInMemory(image.data(), image.size())) !=
        image.size())
        return "file does not end at its last section's raw data";
    return std::string();
}

int Run(const std::string& command) {
    int status = system(command.c_str());
    // A shell ended by a signal has no exit status and gives -1, which no real status (0 to 255)
    // can equal.
    if (status == -1 || !WIFEXITED(status)) return -1;
    return WEXITSTATUS(status);
}

// The most recently built program of that path below any build folder ("stub/sfxhead.exe"), when
// there is one.
std::string NewestBuilt(const char* relative) {
    glob_t g;
    std::string found;
    time_t newest = 0;
    if (glob((std::string(PE_BUILD_ROOT) + "/*/" + relative).c_str(), 0, nullptr, &g) == 0) {
        for (size_t i = 0; i < g.gl_pathc; ++i) {
            struct stat st;
            if (stat(g.gl_pathv[i], &st) == 0 && (found.empty() || st.st_mtime > newest)) {
                found = g.gl_pathv[i];
                newest = st.st_mtime;
            }
        }
        globfree(&g);
    }
    return found;
}

// The shell command that runs program under Wine, with its arguments (already quoted), in the
// session's locale unless lang names one.
std::string WineCommand(const std::string& program, const std::string& args,
                        const std::string& lang) {
    std::string prefix = getenv("PE_WINEPREFIX") ? getenv("PE_WINEPREFIX")
                                                 : std::string(PE_BUILD_ROOT) + "/wineprefix-pe";
    std::string locale = lang.empty() ? "" : "LC_ALL= LANG='" + lang + "' ";
    return locale + "WINEARCH=win32 WINEPREFIX='" + prefix +
           "' WINEDEBUG=-all WINEDLLOVERRIDES='mscoree,mshtml=' '" + PE_WINE + "' '" + program +
           "' " + args + " >/dev/null 2>&1";
}

std::string WindowsPath(const std::string& posix) {
    std::string path = "Z:" + posix;
    for (char& c : path)
        if (c == '/') c = '\\';
    return path;
}

} // namespace petest
