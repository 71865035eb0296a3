// The transplant reads a program the way the system's loader does: damage in parts of the
// resource tree that the icon and version lookups never visit changes nothing, and directories
// that are not sorted give what the system's listing and search give. Where Wine is installed,
// the system's own calls (the syslookup fixture) are the oracle.
#include <gtest/gtest.h>
#include <stdio.h>
#include <unistd.h>
#include <zlib.h>

#include <algorithm>
#include <string>
#include <vector>

#include "bytereader.h"
#include "pelookup.h"
#include "peresource.h"
#include "petestutil.h"
#include "tvresources.h"

using namespace tv;
using namespace petest;

namespace {

const uint16_t Dialog = 5;

std::vector<uint8_t> Bytes(size_t n, uint8_t seed) {
    std::vector<uint8_t> v(n);
    for (size_t i = 0; i < n; ++i)
        v[i] = static_cast<uint8_t>(seed + i * 13);
    return v;
}

// An icon group naming the given icon ids.
std::vector<uint8_t> Group(const std::vector<uint16_t>& ids) {
    std::vector<uint8_t> g(6 + 14 * ids.size(), 0);
    sfx::PutU16(&g[2], 1);
    sfx::PutU16(&g[4], static_cast<uint16_t>(ids.size()));
    for (size_t i = 0; i < ids.size(); ++i) {
        g[6 + 14 * i] = 16;
        g[6 + 14 * i + 1] = 16;
        sfx::PutU16(&g[6 + 14 * i + 12], ids[i]);
    }
    return g;
}

std::string Hex(uint32_t v, int width) {
    char text[16];
    snprintf(text, sizeof text, "%0*x", width, v);
    return text;
}

std::string Crc(const std::vector<uint8_t>& data) {
    return Hex(static_cast<uint32_t>(crc32(0, data.data(), static_cast<uInt>(data.size()))), 8);
}

std::string NameText(const ResName& n) {
    return n.isText ? NameToString(n) : "#" + std::to_string(n.id);
}

// The stand-in for the stub, and the program without resources the sources are made from.
bool HaveFixtures() {
    return !Fixture("petarget.exe").empty() && !Fixture("petarget_nores.exe").empty();
}

// A program of the tests with these resources (a real image, so the system can load it).
std::vector<uint8_t> ProgramWith(const ResourceList& list) {
    std::vector<uint8_t> out;
    std::string error;
    EXPECT_TRUE(
        WriteResources(ReadFile(Fixture("petarget_nores.exe")), list, &out, nullptr, &error))
        << error;
    return out;
}

// Where the pieces of a resource tree lie in an image.
struct Tree {
    const std::vector<uint8_t>* image;
    uint32_t root = 0;
    explicit Tree(const std::vector<uint8_t>& im) : image(&im) {
        PeImage pe;
        EXPECT_TRUE(ParsePeImage(im.data(), im.size(), &pe, nullptr));
        EXPECT_TRUE(RvaToOffset(pe, im.size(), pe.resourceRva, ResDirHeaderSize, &root));
    }
    // File offset of entry k of the directory at `dir` (relative to the root).
    uint32_t Entry(uint32_t dir, uint32_t k) const {
        return root + dir + ResDirHeaderSize + ResDirEntrySize * k;
    }
    uint32_t Count(uint32_t dir) const {
        return sfx::GetU16(&(*image)[root + dir + 12]) + sfx::GetU16(&(*image)[root + dir + 14]);
    }
    // The entry of a numbered name in a directory.
    uint32_t EntryOf(uint32_t dir, uint16_t id) const {
        for (uint32_t k = 0; k < Count(dir); ++k)
            if (sfx::GetU32(&(*image)[Entry(dir, k)]) == id) return Entry(dir, k);
        ADD_FAILURE() << "no entry " << id;
        return Entry(dir, 0);
    }
    uint32_t Below(uint32_t entry) const { return sfx::GetU32(&(*image)[entry + 4]) & ~ResHighBit; }
};

void Swap8(std::vector<uint8_t>& image, uint32_t a, uint32_t b) {
    std::swap_ranges(image.begin() + a, image.begin() + a + 8, image.begin() + b);
}

// What the transplant gives, in the lines the syslookup fixture prints for the system's calls.
std::vector<std::string> TransplantLines(const std::string& source) {
    std::vector<std::string> lines;
    TempFolder dir;
    std::string copy = dir.File("archive.exe");
    WriteFile(copy, ReadFile(Fixture("petarget.exe")));
    ResourceList before = ResourcesOfFile(copy);
    if (TransplantIcon(source, copy)) {
        ResourceList after = ResourcesOfFile(copy);
        for (uint16_t language : ListLanguages(after, GroupIcon, ResText("MAINICON"))) {
            const Resource* g = FindExact(after, GroupIcon, ResText("MAINICON"), language);
            sfx::ByteReader r = sfx::MakeReader(g->data.data(), g->data.size());
            sfx::Skip(r, 4);
            uint16_t count = sfx::ReadU16(r);
            for (uint16_t k = 0; k < count && r.ok; ++k) {
                sfx::Skip(r, 12);
                uint16_t id = sfx::ReadU16(r);
                const Resource* icon = FindExact(after, Icon, ResId(id), language);
                lines.push_back("icon " + std::to_string(id) + " " + Hex(language, 4) + " " +
                                (icon ? Crc(icon->data) : "missing"));
            }
            lines.push_back("group " + Hex(language, 4) + " " + Crc(g->data));
        }
    } else {
        EXPECT_EQ(Lines(ResourcesOfFile(copy)), Lines(before)) << "a failed transplant changed it";
        lines.push_back("icon-fail");
    }
    if (TransplantVersion(source, copy)) {
        ResourceList after = ResourcesOfFile(copy);
        for (const ResName& name : ListNames(after, Version))
            for (uint16_t language : ListLanguages(after, Version, name))
                lines.push_back("version " + NameText(name) + " " + Hex(language, 4) + " " +
                                Crc(FindExact(after, Version, name, language)->data));
    } else {
        lines.push_back("version-fail");
    }
    std::sort(lines.begin(), lines.end());
    return lines;
}

// The system's answer for each file: the fixture's blocks, each sorted, a failed step replacing
// what that step printed before it failed.
std::vector<std::vector<std::string>> SystemLines(const std::vector<std::string>& files) {
    std::string prefix = getenv("PE_WINEPREFIX") ? getenv("PE_WINEPREFIX")
                                                 : std::string(PE_BUILD_ROOT) + "/wineprefix-pe";
    std::string command = "LC_ALL= LANG=C WINEARCH=win32 WINEPREFIX='" + prefix +
                          "' WINEDEBUG=-all WINEDLLOVERRIDES='mscoree,mshtml=' '" + PE_WINE +
                          "' '" + Fixture("syslookup.exe") + "'";
    for (const std::string& f : files)
        command += " 'Z:" + f + "'";
    std::vector<std::vector<std::string>> blocks;
    FILE* p = popen((command + " 2>/dev/null").c_str(), "r");
    if (!p) return blocks;
    char line[1024];
    while (fgets(line, sizeof line, p)) {
        std::string s(line);
        while (!s.empty() && (s.back() == '\n' || s.back() == '\r'))
            s.pop_back();
        if (s == "file") {
            blocks.emplace_back();
            continue;
        }
        if (blocks.empty()) continue;
        std::vector<std::string>& b = blocks.back();
        // A failed step stands for the whole step: what it printed before failing goes.
        std::vector<std::string> prefixes;
        if (s == "icon-fail") prefixes = {"icon ", "group "};
        if (s == "version-fail") prefixes = {"version "};
        b.erase(std::remove_if(b.begin(), b.end(),
                               [&](const std::string& l) {
                                   for (const std::string& p : prefixes)
                                       if (l.rfind(p, 0) == 0) return true;
                                   return false;
                               }),
                b.end());
        b.push_back(s);
    }
    pclose(p);
    for (auto& b : blocks)
        std::sort(b.begin(), b.end());
    return blocks;
}

struct Source {
    std::string what;
    std::vector<uint8_t> image;
    std::vector<std::string> expected; // what the transplant gives (sorted), where it is fixed
};

ResourceList ProgramResources() {
    ResourceList list;
    SetResource(&list, GroupIcon, ResText("APPICON"), 0x0409, Group({1, 2}));
    SetResource(&list, Icon, ResId(1), 0x0409, Bytes(40, 1));
    SetResource(&list, Icon, ResId(2), 0x0409, Bytes(44, 2));
    SetResource(&list, ResId(Dialog), ResId(100), 0x0409, Bytes(30, 3));
    SetResource(&list, ResId(Dialog), ResId(101), 0x0409, Bytes(31, 4));
    SetResource(&list, Version, ResId(1), 0x0409, Bytes(60, 5));
    return list;
}

// Damage in the dialogs, which no step of the transplant reads.
std::vector<Source> DamagedSources() {
    std::vector<Source> sources;
    const std::vector<uint8_t> good = ProgramWith(ProgramResources());
    Tree t(good);
    uint32_t dialogType = t.EntryOf(0, Dialog);
    uint32_t names = t.Below(dialogType);
    uint32_t dialog100 = t.EntryOf(names, 100);
    uint32_t languages = t.Below(dialog100);
    uint32_t leaf = t.Entry(languages, 0);
    uint32_t dataEntry = t.root + sfx::GetU32(&good[leaf + 4]);
    PeImage pe;
    ParsePeImage(good.data(), good.size(), &pe, nullptr);
    struct Patch {
        const char* what;
        uint32_t at, value;
    } patches[] = {
        {"dialog data past the end of the image", dataEntry, 0x00F00000},
        {"dialog data in a section with no stored bytes", dataEntry, pe.sections[0].virtualAddress},
        {"dialog directory pointing back to the root", dialog100 + 4, ResHighBit},
        {"dialog type pointing to itself", dialogType + 4, ResHighBit | (dialogType - t.root)},
        {"a 32-bit id among the dialogs", dialog100, 0x00010064},
        {"the dialogs' second name a duplicate of the first", t.Entry(names, 1), 100},
    };
    for (const Patch& p : patches) {
        Source s = {p.what, good, {}};
        sfx::PutU32(&s.image[p.at], p.value);
        if (std::string(p.what).find("no stored bytes") != std::string::npos) {
            // The first section keeps its addresses but stores nothing.
            uint32_t header = pe.sectionTable + sfx::PeSectionSizeOfRawData;
            sfx::PutU32(&s.image[header], 0);
        }
        sources.push_back(s);
    }
    return sources;
}

} // namespace

TEST(SystemLookup, DamageTheLookupsNeverVisitChangesNothing) {
    if (!HaveFixtures()) GTEST_SKIP() << "programs missing";
    TempFolder dir;
    std::string goodPath = dir.File("good.exe");
    WriteFile(goodPath, ProgramWith(ProgramResources()));
    std::vector<std::string> whole = TransplantLines(goodPath);
    ASSERT_EQ(whole.size(), 4u); // two icons, the group, the version: nothing failed
    for (const Source& s : DamagedSources()) {
        SCOPED_TRACE(s.what);
        // The damage is real: a reader of the whole tree refuses these programs.
        ResourceList all;
        EXPECT_FALSE(ReadResources(s.image.data(), s.image.size(), &all, nullptr));
        std::string path = dir.File("damaged.exe");
        WriteFile(path, s.image);
        EXPECT_EQ(TransplantLines(path), whole);
    }
}

TEST(SystemLookup, DamageOnTheWayFailsThatStepAlone) {
    if (!HaveFixtures()) GTEST_SKIP() << "programs missing";
    std::vector<uint8_t> image = ProgramWith(ProgramResources());
    Tree t(image);
    uint32_t icons = t.Below(t.EntryOf(0, ResTypeIcon));
    uint32_t leaf = t.Entry(t.Below(t.EntryOf(icons, 2)), 0);
    sfx::PutU32(&image[t.root + sfx::GetU32(&image[leaf + 4])], 0x00F00000);
    TempFolder dir;
    std::string path = dir.File("damaged.exe");
    WriteFile(path, image);
    std::vector<std::string> lines = TransplantLines(path);
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_EQ(lines[0], "icon-fail");
    EXPECT_EQ(lines[1].rfind("version #1 0409 ", 0), 0u);
}

namespace {

// Directories written out of order, as some tools do: the system lists them in file order and
// searches them as if they were sorted.
std::vector<Source> UnsortedSources() {
    std::vector<Source> sources;
    {
        ResourceList list;
        for (uint16_t language : {0x0407, 0x0411}) {
            SetResource(&list, GroupIcon, ResText("APPICON"), language,
                        Group({static_cast<uint16_t>(language == 0x0407 ? 1 : 2)}));
            SetResource(&list, Icon, ResId(language == 0x0407 ? 1 : 2), language,
                        Bytes(40, static_cast<uint8_t>(language)));
        }
        SetResource(&list, Version, ResId(1), 0x0409, Bytes(60, 5));
        std::vector<uint8_t> image = ProgramWith(list);
        Tree t(image);
        uint32_t groupLanguages = t.Below(t.Entry(t.Below(t.EntryOf(0, ResTypeGroupIcon)), 0));
        Swap8(image, t.Entry(groupLanguages, 0), t.Entry(groupLanguages, 1));
        // Both languages are listed, but the search for 0x0407 meets 0x0411 first and gives up:
        // the icon step fails as a whole.
        Source s = {"group languages 0x0411 then 0x0407",
                    image,
                    {"icon-fail", "version #1 0409 " + Crc(Bytes(60, 5))}};
        sources.push_back(s);
    }
    {
        ResourceList list;
        SetResource(&list, GroupIcon, ResId(3), 0x0409, Group({1}));
        SetResource(&list, GroupIcon, ResId(7), 0x0409, Group({2}));
        SetResource(&list, Icon, ResId(1), 0x0409, Bytes(40, 1));
        SetResource(&list, Icon, ResId(2), 0x0409, Bytes(40, 2));
        std::vector<uint8_t> image = ProgramWith(list);
        Tree t(image);
        uint32_t groups = t.Below(t.EntryOf(0, ResTypeGroupIcon));
        Swap8(image, t.Entry(groups, 0), t.Entry(groups, 1));
        // The first group listed is #7: its content goes under the archive's name.
        Source s = {
            "groups #7 then #3",
            image,
            {"group 0409 " + Crc(Group({2})), "icon 2 0409 " + Crc(Bytes(40, 2)), "version-fail"}};
        std::sort(s.expected.begin(), s.expected.end());
        sources.push_back(s);
    }
    {
        ResourceList list;
        SetResource(&list, GroupIcon, ResText("B"), 0x0409, Group({1}));
        SetResource(&list, GroupIcon, ResText("a"), 0x0409, Group({2}));
        SetResource(&list, Icon, ResId(1), 0x0409, Bytes(40, 1));
        SetResource(&list, Icon, ResId(2), 0x0409, Bytes(40, 2));
        std::vector<uint8_t> image = ProgramWith(list);
        Tree t(image);
        uint32_t groups = t.Below(t.EntryOf(0, ResTypeGroupIcon));
        Swap8(image, t.Entry(groups, 0), t.Entry(groups, 1));
        // "a" is listed first, and a lookup by a text name searches for it in upper case.
        sources.push_back({"group names \"a\" then \"B\"", image, {"icon-fail", "version-fail"}});
    }
    return sources;
}

} // namespace

TEST(SystemLookup, UnsortedDirectoriesGiveWhatTheSystemGives) {
    if (!HaveFixtures()) GTEST_SKIP() << "programs missing";
    TempFolder dir;
    for (const Source& s : UnsortedSources()) {
        SCOPED_TRACE(s.what);
        std::string path = dir.File("unsorted.exe");
        WriteFile(path, s.image);
        EXPECT_EQ(TransplantLines(path), s.expected);
    }
}

// The system's own calls on every program of the two tables give what the transplant gives.
TEST(UnderWine, TransplantReadsWhatTheSystemReads) {
    if (std::string(PE_WINE).empty() || Fixture("syslookup.exe").empty() ||
        Fixture("petarget.exe").empty())
        GTEST_SKIP() << "no wine or no fixtures";
    TempFolder dir;
    std::vector<Source> sources = DamagedSources();
    for (Source& s : UnsortedSources())
        sources.push_back(s);
    std::vector<std::string> files;
    for (size_t i = 0; i < sources.size(); ++i) {
        files.push_back(dir.File(("source" + std::to_string(i) + ".exe").c_str()));
        WriteFile(files.back(), sources[i].image);
    }
    std::vector<std::vector<std::string>> system = SystemLines(files);
    ASSERT_EQ(system.size(), files.size());
    for (size_t i = 0; i < files.size(); ++i) {
        EXPECT_EQ(TransplantLines(files[i]), system[i]) << sources[i].what;
    }
}

namespace {

// A group naming `count` icons of 8 bytes each.
std::vector<uint8_t> ManyIcons(uint16_t count) {
    ResourceList list;
    std::vector<uint16_t> ids;
    for (uint16_t id = 1; id <= count; ++id) {
        ids.push_back(id);
        Resource icon; // each key once: no need for SetResource's search
        icon.type = Icon;
        icon.name = ResId(id);
        icon.language = 0x0409;
        icon.data = Bytes(8, static_cast<uint8_t>(id));
        list.push_back(icon);
    }
    SetResource(&list, GroupIcon, ResText("APPICON"), 0x0409, Group(ids));
    return ProgramWith(list);
}

} // namespace

// Tens of thousands of icons are copied in one pass, and the copy gives its caller turns, in
// which a cancel abandons it and leaves the image as it was.
TEST(SystemLookup, ALongCopyGivesTurnsAndStopsOnCancel) {
    if (!HaveFixtures()) GTEST_SKIP() << "programs missing";
    TempFolder dir;
    std::string source = dir.File("many.exe");
    WriteFile(source, ManyIcons(65000));
    const std::vector<uint8_t> stub = ReadFile(Fixture("petarget.exe"));
    struct Case {
        int stopAt; // the turn that answers false; 0: never
        bool done;
    } cases[] = {{0, true}, {10, false}};
    for (const Case& c : cases) {
        std::vector<uint8_t> image = stub;
        int turns = 0;
        bool done =
            TransplantIconInImage(source, &image, nullptr, [&] { return ++turns != c.stopAt; });
        EXPECT_EQ(done, c.done);
        if (c.done) {
            EXPECT_GE(turns, 65000 / 256);
            size_t copied = 0;
            for (const Resource& r : ResourcesOf(image))
                copied += r.type.id == ResTypeIcon && !r.type.isText && r.language == 0x0409 &&
                          r.data == Bytes(8, static_cast<uint8_t>(r.name.id));
            EXPECT_EQ(copied, 65000u);
        } else {
            EXPECT_EQ(turns, c.stopAt);
            EXPECT_EQ(image, stub);
        }
    }
}

// A program far larger than any resource it carries (here 700 MB, most of it a sparse tail):
// only its headers, directories and the resources taken are read.
TEST(SystemLookup, AProgramOfAnySizeIsReadInPieces) {
    if (!HaveFixtures()) GTEST_SKIP() << "programs missing";
    TempFolder dir;
    std::string path = dir.File("huge.exe");
    WriteFile(path, ProgramWith(ProgramResources()));
    std::vector<std::string> small = TransplantLines(path);
    ASSERT_EQ(0, truncate(path.c_str(), 700ll * 1024 * 1024));
    EXPECT_EQ(TransplantLines(path), small);
}
