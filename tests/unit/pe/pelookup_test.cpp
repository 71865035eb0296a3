// The transplant reads a program the way the system's loader does: damage in parts of the
// resource tree that the icon and version lookups never visit changes nothing, and directories
// that are not sorted give what the system's listing and search give. Where Wine is installed,
// the system's own calls (the syslookup fixture) are the oracle.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <locale.h>
#include <stdio.h>
#include <unistd.h>
#include <zlib.h>

#include <algorithm>
#include <string>
#include <vector>

#include "bytereader.h"
#include "osfs_names.h"
#include "osfs_posix_hook.h"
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

// A name as the syslookup fixture prints what the system's ANSI listing gave, in code page 1252:
// printable ASCII of at most 40 bytes as it is, else ~LENGTH:CRC of the bytes.
std::string NameText(const ResName& n) {
    if (!n.isText) return "#" + std::to_string(n.id);
    std::string ansi;
    bool plain = n.text.size() <= 40;
    for (char16_t c : n.text) {
        ansi += c < 0x100 ? static_cast<char>(c) : '?'; // the Latin-1 half of code page 1252
        plain = plain && c > ' ' && c < 0x7F;
    }
    if (plain) return ansi;
    return "~" + std::to_string(ansi.size()) + ":" +
           Crc(std::vector<uint8_t>(ansi.begin(), ansi.end()));
}

// Sorted, each line once: what the target holds is a set of resources.
std::vector<std::string> AsSet(std::vector<std::string> lines) {
    std::sort(lines.begin(), lines.end());
    lines.erase(std::unique(lines.begin(), lines.end()), lines.end());
    return lines;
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
    return AsSet(lines);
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
        b = AsSet(b);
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

namespace {

ResName Text(const std::u16string& text) {
    ResName n;
    n.isText = true;
    n.text = text;
    return n;
}

// The names the system's ANSI calls treat otherwise than their stored text says: a text that is
// a number to the lookups, case that only the system's upper-casing tells, a character the code
// page lacks, lengths around what the lookups can take. Each a version beside an ordinary icon.
std::vector<Source> NamedSources() {
    const std::vector<uint8_t> a = Bytes(60, 5), b = Bytes(61, 6);
    const std::string icon = "icon 1 0409 " + Crc(Bytes(40, 1)),
                      group = "group 0409 " + Crc(Group({1}));
    struct Named {
        const char* what;
        std::vector<std::pair<ResName, uint16_t>> versions; // the first has a, the second b
        std::vector<std::string> versionLines;
    } cases[] = {
        {"text #5 beside the number 5",
         {{Text(u"#5"), 0x0409}, {ResId(5), 0x0407}},
         {"version #5 0407 " + Crc(b)}},
        {"text #X", {{Text(u"#X"), 0x0409}, {ResId(1), 0x0409}}, {"version-fail"}},
        {"text #70000", {{Text(u"#70000"), 0x0409}}, {"version-fail"}},
        {"lower-case \u00e9VER", {{Text(u"\u00e9VER"), 0x0409}}, {"version-fail"}},
        {"lower-case \u00e9VER beside \u00c9VER",
         {{Text(u"\u00e9VER"), 0x0409}, {Text(u"\u00c9VER"), 0x0407}},
         {"version " + NameText(Text(u"\u00e9VER")) + " 0407 " + Crc(b),
          "version " + NameText(Text(u"\u00c9VER")) + " 0407 " + Crc(b)}},
        {"\u0e01VER outside the code page", {{Text(u"\u0e01VER"), 0x0409}}, {"version-fail"}},
        {"\u0e01VER beside ?VER",
         {{Text(u"\u0e01VER"), 0x0409}, {Text(u"?VER"), 0x0407}},
         {"version ?VER 0407 " + Crc(b)}},
        {"a name of 32,766 characters",
         {{Text(std::u16string(32766, u'A')), 0x0409}},
         {"version " + NameText(Text(std::u16string(32766, u'A'))) + " 0409 " + Crc(a)}},
        {"a name of 32,767 characters",
         {{Text(std::u16string(32767, u'A')), 0x0409}},
         {"version-fail"}},
        {"a name of 65,535 characters",
         {{Text(std::u16string(65535, u'A')), 0x0409}},
         {"version-fail"}},
    };
    std::vector<Source> sources;
    for (const Named& c : cases) {
        ResourceList list;
        SetResource(&list, GroupIcon, ResText("APPICON"), 0x0409, Group({1}));
        SetResource(&list, Icon, ResId(1), 0x0409, Bytes(40, 1));
        for (size_t i = 0; i < c.versions.size(); ++i)
            SetResource(&list, Version, c.versions[i].first, c.versions[i].second, i ? b : a);
        Source s = {c.what, ProgramWith(list), c.versionLines};
        s.expected.push_back(icon);
        s.expected.push_back(group);
        s.expected = AsSet(s.expected);
        sources.push_back(s);
    }
    return sources;
}

// Icon groups the system's calls treat otherwise: a first group named "#2" is group 2 to the
// lookups, and a group whose language table is empty fails the listing of its languages (so the
// stub's own icon stays).
std::vector<Source> GroupSources() {
    std::vector<Source> sources;
    ResourceList list;
    SetResource(&list, GroupIcon, Text(u"#2"), 0x0409, Group({1}));
    SetResource(&list, GroupIcon, ResId(2), 0x0407, Group({2}));
    SetResource(&list, Icon, ResId(1), 0x0409, Bytes(40, 1));
    SetResource(&list, Icon, ResId(2), 0x0407, Bytes(40, 2));
    sources.push_back({"first group #2 beside group 2", ProgramWith(list),
                       AsSet({"group 0407 " + Crc(Group({2})), "icon 2 0407 " + Crc(Bytes(40, 2)),
                              "version-fail"})});
    ResourceList empty;
    SetResource(&empty, GroupIcon, ResText("APPICON"), 0x0409, Group({1}));
    SetResource(&empty, Icon, ResId(1), 0x0409, Bytes(40, 1));
    SetResource(&empty, Version, ResId(1), 0x0409, Bytes(60, 5));
    std::vector<uint8_t> image = ProgramWith(empty);
    Tree t(image);
    uint32_t languages = t.Below(t.Entry(t.Below(t.EntryOf(0, ResTypeGroupIcon)), 0));
    sfx::PutU16(&image[t.root + languages + sfx::PeResTableNumberOfIdEntries], 0);
    sources.push_back({"a group without languages",
                       image,
                       {"icon-fail", "version #1 0409 " + Crc(Bytes(60, 5))}});
    return sources;
}

// Name tables of `count` entries that all point at one text of 65,535 characters: an icon group
// table and a version table. The first name is too long for the system's lookups.
Source SharedLongNames(int count) {
    ResourceList list;
    const uint16_t Data = 10;
    SetResource(&list, ResId(Data), Text(std::u16string(65535, u'A')), 0x0409, Bytes(8, 1));
    SetResource(&list, Icon, ResId(1), 0x0409, Bytes(40, 1));
    for (int i = 0; i < count; ++i) {
        char name[16];
        snprintf(name, sizeof name, "N%05d", i);
        for (const ResName& type : {GroupIcon, Version}) {
            Resource r; // each key once: no need for SetResource's search
            r.type = type;
            r.name = ResText(name);
            r.language = 0x0409;
            r.data = type.id == ResTypeGroupIcon ? Group({1}) : Bytes(60, 5);
            list.push_back(r);
        }
    }
    std::vector<uint8_t> image = ProgramWith(list);
    Tree t(image);
    uint32_t longName = sfx::GetU32(&image[t.Entry(t.Below(t.EntryOf(0, Data)), 0)]);
    for (uint16_t type : {ResTypeGroupIcon, ResTypeVersion}) {
        uint32_t names = t.Below(t.EntryOf(0, type));
        for (uint32_t k = 0; k < t.Count(names); ++k)
            sfx::PutU32(&image[t.Entry(names, k)], longName);
    }
    return {std::to_string(count) + " names sharing one text of 65,535 characters",
            image,
            {"icon-fail", "version-fail"}};
}

uint32_t CountReads(void* context, osfs::hook::Call call, const char*) {
    if (call == osfs::hook::CallRead) ++*static_cast<uint32_t*>(context);
    return 0;
}

// The transplant's names in code page 1252, where the system's calls of the syslookup fixture run.
void NamesInCodePage1252() {
    setlocale(LC_CTYPE, "C.UTF-8");
    ASSERT_TRUE(osfs::SelectNameCodePage(1252));
}

} // namespace

TEST(SystemLookup, NamesGiveWhatTheSystemsCallsGive) {
    if (!HaveFixtures()) GTEST_SKIP() << "programs missing";
    NamesInCodePage1252();
    TempFolder dir;
    std::vector<Source> sources = NamedSources();
    for (Source& s : GroupSources())
        sources.push_back(s);
    for (const Source& s : sources) {
        SCOPED_TRACE(s.what);
        std::string path = dir.File("named.exe");
        WriteFile(path, s.image);
        EXPECT_EQ(TransplantLines(path), s.expected);
    }
}

// Names are read when they are used: of tables of 2,000 names sharing one long text, the
// transplant reads the first and stops, as the system's lookups fail for that name.
TEST(SystemLookup, NamesAreReadWhenUsed) {
    if (!HaveFixtures()) GTEST_SKIP() << "programs missing";
    TempFolder dir;
    Source s = SharedLongNames(2000);
    std::string path = dir.File("names.exe");
    WriteFile(path, s.image);
    std::string target = dir.File("archive.exe");
    WriteFile(target, ReadFile(Fixture("petarget.exe")));
    uint32_t reads = 0;
    osfs::hook::Install(CountReads, &reads);
    bool icon = TransplantIcon(path, target), version = TransplantVersion(path, target);
    osfs::hook::Install(nullptr, nullptr);
    EXPECT_FALSE(icon);
    EXPECT_FALSE(version);
    EXPECT_LT(reads, 100u); // headers, directories, one name each; not one read a name
    EXPECT_EQ(TransplantLines(path), s.expected);
}

// The system's own calls on every program of the two tables give what the transplant gives.
TEST(UnderWine, TransplantReadsWhatTheSystemReads) {
    if (std::string(PE_WINE).empty() || Fixture("syslookup.exe").empty() ||
        Fixture("petarget.exe").empty())
        GTEST_SKIP() << "no wine or no fixtures";
    TempFolder dir;
    NamesInCodePage1252();
    std::vector<Source> sources = DamagedSources();
    for (const std::vector<Source>& more : {UnsortedSources(), NamedSources(), GroupSources()})
        sources.insert(sources.end(), more.begin(), more.end());
    sources.push_back(SharedLongNames(20000));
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

// The Windows maker under Wine (code page 1252) gives each of these programs' archives the
// resources the native transplant gives the same stub: the two makers make one archive head.
TEST(BothMakers, NamesGiveTheSameResources) {
    std::string maker = NewestBuilt("maker/windows/tolvane.exe");
    std::string stub = NewestBuilt("stub/sfxhead.exe");
    if (std::string(PE_WINE).empty() || maker.empty() || stub.empty() || !HaveFixtures())
        GTEST_SKIP() << "no maker, no stub, no wine or no fixtures";
    NamesInCodePage1252();
    std::vector<Source> sources = NamedSources();
    for (const std::vector<Source>& more : {GroupSources(), {SharedLongNames(20000)}})
        sources.insert(sources.end(), more.begin(), more.end());
    TempFolder dir;
    ASSERT_EQ(0, mkdir(dir.File("src").c_str(), 0755));
    std::string app = dir.File("src/app.exe"), archive = dir.File("setup.exe");
    for (const Source& s : sources) {
        SCOPED_TRACE(s.what);
        WriteFile(app, s.image);
        std::string args = "-h -c -o -mf '" + WindowsPath(dir.File("src")) + "' '" +
                           WindowsPath(archive) + "' '" + WindowsPath(app) + "'";
        ASSERT_EQ(0, petest::Run("timeout 600 env " + WineCommand(maker, args, "C")));
        std::vector<uint8_t> head = ReadFile(stub);
        TransplantResourcesInImage(app, &head);
        EXPECT_EQ(Lines(ResourcesOfFile(archive)), Lines(ResourcesOf(head)));
    }
}
