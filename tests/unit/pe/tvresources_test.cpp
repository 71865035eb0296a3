// Icon and version transplant into stand-ins for the extractor stub (and the real stub when one
// has been built), from Wine's own programs and a two-language program built here; the
// rewritten programs are also run under Wine.
#include <gtest/gtest.h>
#include <glob.h>
#include <locale.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zlib.h>

#include <algorithm>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "bytereader.h"
#include "peresource.h"
#include "petestutil.h"
#include "sfxformat.h"
#include "tvresources.h"
#include "u_shared.h"

using namespace tv;
using namespace petest;

namespace {

std::vector<uint16_t> IconIds(const Resource& group) {
    std::vector<uint16_t> ids;
    size_t count = group.data.size() >= 6 ? (group.data[4] | group.data[5] << 8) : 0;
    for (size_t i = 0; i < count && 6 + 14 * i + 14 <= group.data.size(); ++i)
        ids.push_back(
            static_cast<uint16_t>(group.data[6 + 14 * i + 12] | group.data[6 + 14 * i + 13] << 8));
    return ids;
}

// Lines of every resource whose type is not among `types`.
std::vector<std::string> LinesExcept(const ResourceList& list, std::set<uint16_t> types) {
    ResourceList rest;
    for (const Resource& r : list)
        if (r.type.isText || !types.count(r.type.id)) rest.push_back(r);
    return Lines(rest);
}

std::string FirstRealStub() {
    return NewestBuilt("stub/sfxhead.exe");
}

// Targets: the stand-in whose resources are its last section, the one with relocations after
// them, and the real stub when there is one.
std::vector<std::string> Targets() {
    std::vector<std::string> t;
    for (const char* name : {"petarget.exe", "petarget_reloc.exe"})
        if (!Fixture(name).empty()) t.push_back(Fixture(name));
    if (!FirstRealStub().empty()) t.push_back(FirstRealStub());
    return t;
}

// What a committed icon transplant must have done to `before`, giving `after`.
void CheckIconTransplant(const ResourceList& source, const ResourceList& before,
                         const ResourceList& after, const std::string& label) {
    std::vector<ResName> targetGroups = ListNames(before, GroupIcon);
    std::vector<ResName> sourceGroups = ListNames(source, GroupIcon);
    ASSERT_FALSE(sourceGroups.empty()) << label;
    ResName g = targetGroups.empty() ? sourceGroups[0] : targetGroups[0];
    const ResName& e = sourceGroups[0];
    std::vector<uint16_t> languages = ListLanguages(source, GroupIcon, e);
    EXPECT_EQ(ListLanguages(after, GroupIcon, g), languages) << label;

    std::set<std::pair<uint16_t, uint16_t>> copied; // (icon id, language)
    for (uint16_t lang : languages) {
        const Resource* from = FindExact(source, GroupIcon, e, lang);
        const Resource* to = FindExact(after, GroupIcon, g, lang);
        ASSERT_TRUE(from && to) << label;
        EXPECT_EQ(to->data, from->data) << label;
        for (uint16_t id : IconIds(*from)) {
            const Resource* icon = FindExact(after, Icon, ResId(id), lang);
            ASSERT_TRUE(icon) << label << " icon " << id;
            EXPECT_EQ(icon->data,
                      FindDefault(source, Icon, ResId(id), SystemLookupLanguages())->data)
                << label << " icon " << id;
            copied.insert(std::make_pair(id, lang));
        }
    }
    // The old group's icons are gone; icons of the target's other groups stay.
    std::set<std::pair<uint16_t, uint16_t>> oldGroupIcons, expectedIcons = copied;
    if (!targetGroups.empty()) {
        for (uint16_t lang : ListLanguages(before, GroupIcon, g))
            for (uint16_t id : IconIds(*FindExact(before, GroupIcon, g, lang)))
                oldGroupIcons.insert(std::make_pair(id, lang));
    }
    for (const Resource& r : before) {
        if (!r.type.isText && r.type.id == ResTypeIcon && !r.name.isText &&
            !oldGroupIcons.count(std::make_pair(r.name.id, r.language)))
            expectedIcons.insert(std::make_pair(r.name.id, r.language));
    }
    std::set<std::pair<uint16_t, uint16_t>> icons;
    for (const Resource& r : OfType(after, ResTypeIcon))
        icons.insert(std::make_pair(r.name.id, r.language));
    EXPECT_EQ(icons, expectedIcons) << label;
    // The other groups and everything that is not an icon are untouched.
    for (size_t i = 1; i < targetGroups.size(); ++i) {
        for (uint16_t lang : ListLanguages(before, GroupIcon, targetGroups[i])) {
            const Resource* r = FindExact(after, GroupIcon, targetGroups[i], lang);
            ASSERT_TRUE(r) << label;
            EXPECT_EQ(r->data, FindExact(before, GroupIcon, targetGroups[i], lang)->data) << label;
        }
    }
    EXPECT_EQ(LinesExcept(after, {ResTypeIcon, ResTypeGroupIcon}),
              LinesExcept(before, {ResTypeIcon, ResTypeGroupIcon}))
        << label;
}

void CheckVersionTransplant(const ResourceList& source, const ResourceList& before,
                            const ResourceList& after, const std::string& label) {
    EXPECT_EQ(Lines(OfType(after, ResTypeVersion)), Lines(OfType(source, ResTypeVersion))) << label;
    EXPECT_EQ(LinesExcept(after, {ResTypeVersion}), LinesExcept(before, {ResTypeVersion})) << label;
}

struct Source {
    std::string label;
    std::string path; // empty name included on purpose
    bool icon;
    bool version;
};

std::vector<Source> Sources(const TempFolder& dir) {
    std::vector<Source> s;
    struct Known {
        const char* name;
        bool icon, version;
    } wine[] = {{"regedit.exe", true, true},
                {"notepad.exe", true, false},
                {"winver.exe", false, true},
                {"hostname.exe", false, false}};
    for (const Known& k : wine)
        if (!WineProgram(k.name).empty())
            s.push_back({k.name, WineProgram(k.name), k.icon, k.version});
    if (!Fixture("twolang.exe").empty())
        s.push_back({"twolang.exe", Fixture("twolang.exe"), true, true});
    std::string batch = dir.File("run.bat");
    WriteFile(batch,
              std::vector<uint8_t>({'@', 'e', 'c', 'h', 'o', ' ', 'o', 'f', 'f', '\r', '\n'}));
    s.push_back({"batch file", batch, false, false});
    s.push_back({"empty name", "", false, false});
    s.push_back({"missing file", dir.File("missing.exe"), false, false});
    return s;
}

// Runs both operations in the build job's order and checks each outcome on the file.
void TransplantAndCheck(const Source& src, const std::string& targetCopy,
                        const std::string& label) {
    ResourceList source;
    if (src.icon || src.version) source = ResourcesOfFile(src.path);
    std::vector<uint8_t> original = ReadFile(targetCopy);

    std::string why;
    EXPECT_EQ(TransplantIcon(src.path, targetCopy, &why), src.icon) << label << ": " << why;
    std::vector<uint8_t> afterIcon = ReadFile(targetCopy);
    if (src.icon)
        CheckIconTransplant(source, ResourcesOf(original), ResourcesOf(afterIcon), label + " icon");
    else
        EXPECT_EQ(afterIcon, original) << label << ": a failed icon transplant changed the file";

    EXPECT_EQ(TransplantVersion(src.path, targetCopy, &why), src.version) << label << ": " << why;
    std::vector<uint8_t> afterVersion = ReadFile(targetCopy);
    if (src.version)
        CheckVersionTransplant(source, ResourcesOf(afterIcon), ResourcesOf(afterVersion),
                               label + " version");
    else
        EXPECT_EQ(afterVersion, afterIcon)
            << label << ": a failed version transplant changed the file";
    EXPECT_EQ(ImageProblem(afterVersion), "") << label;

    // The build's road: the same two operations on the image in memory, with the same outcomes.
    std::vector<uint8_t> image = original;
    EXPECT_EQ(TransplantIconInImage(src.path, &image), src.icon) << label << " in memory";
    EXPECT_TRUE(image == afterIcon) << label << " in memory";
    EXPECT_EQ(TransplantVersionInImage(src.path, &image), src.version) << label << " in memory";
    EXPECT_TRUE(image == afterVersion) << label << " in memory";
}

} // namespace

TEST(Transplant, EverySourceIntoEveryTarget) {
    std::vector<std::string> targets = Targets();
    if (targets.empty()) GTEST_SKIP() << "no target program built";
    TempFolder dir;
    for (const std::string& target : targets) {
        for (const Source& src : Sources(dir)) {
            std::string copy = dir.File("archive.exe");
            WriteFile(copy, ReadFile(target));
            TransplantAndCheck(src, copy, src.label + " into " + target);
        }
    }
}

TEST(Transplant, FirstGroupInListingOrderLandsUnderTheTargetsName) {
    std::string target = Fixture("petarget.exe");
    if (target.empty() || WineProgram("regedit.exe").empty() || Fixture("twolang.exe").empty())
        GTEST_SKIP() << "programs missing";
    struct Case {
        std::string source;
        const char* firstGroup;
        std::vector<uint16_t> languages;
    } cases[] = {
        {WineProgram("regedit.exe"), "100", {0x0000}},         // six numbered groups
        {Fixture("twolang.exe"), "APPICON", {0x0407, 0x0409}}, // ahead of "ZLATER"
    };
    TempFolder dir;
    for (const Case& c : cases) {
        std::string copy = dir.File("archive.exe");
        WriteFile(copy, ReadFile(target));
        ResourceList source = ResourcesOfFile(c.source);
        ASSERT_EQ(NameToString(ListNames(source, GroupIcon)[0]), c.firstGroup);
        ASSERT_TRUE(TransplantIcon(c.source, copy));
        ResourceList after = ResourcesOfFile(copy);
        // "MAINICON" in exactly the source group's languages (the stub's 0x0405 one is gone),
        // and the target's second group beside it; none of the source's other groups.
        std::vector<std::string> groups;
        for (const ResName& n : ListNames(after, GroupIcon))
            groups.push_back(NameToString(n));
        EXPECT_EQ(groups, (std::vector<std::string>{"MAINICON", "ZOTHER"}));
        EXPECT_EQ(ListLanguages(after, GroupIcon, ResText("MAINICON")), c.languages);
        for (uint16_t lang : c.languages)
            EXPECT_EQ(FindExact(after, GroupIcon, ResText("MAINICON"), lang)->data,
                      FindExact(source, GroupIcon, ListNames(source, GroupIcon)[0], lang)->data);
    }
}

TEST(Transplant, TargetsOwnVersionIsReplacedNotKept) {
    std::string target = Fixture("petarget.exe");
    if (target.empty() || Fixture("twolang.exe").empty() || WineProgram("winver.exe").empty())
        GTEST_SKIP() << "programs missing";
    TempFolder dir;
    std::string copy = dir.File("archive.exe");
    WriteFile(copy, ReadFile(target));
    ASSERT_TRUE(TransplantVersion(Fixture("twolang.exe"), copy));    // version 1 in 0x0409
    ASSERT_TRUE(TransplantVersion(WineProgram("winver.exe"), copy)); // version 1 in 0x0000
    ResourceList after = ResourcesOfFile(copy);
    EXPECT_EQ(ListLanguages(after, Version, ResId(1)), std::vector<uint16_t>{0x0000});
    EXPECT_EQ(Lines(OfType(after, ResTypeVersion)),
              Lines(OfType(ResourcesOfFile(WineProgram("winver.exe")), ResTypeVersion)));
    // A source without version information now drops nothing: the target keeps winver's.
    std::vector<uint8_t> before = ReadFile(copy);
    EXPECT_FALSE(TransplantVersion(Fixture("petarget.exe"), copy));
    EXPECT_EQ(ReadFile(copy), before);
}

TEST(Transplant, TargetWithoutResourcesGetsTheSourcesGroupName) {
    std::string target = Fixture("petarget_nores.exe");
    if (target.empty() || Fixture("twolang.exe").empty()) GTEST_SKIP() << "programs missing";
    TempFolder dir;
    std::string copy = dir.File("archive.exe");
    WriteFile(copy, ReadFile(target));
    TransplantAndCheck({"twolang.exe", Fixture("twolang.exe"), true, true}, copy, "no resources");
    ResourceList after = ResourcesOfFile(copy);
    EXPECT_EQ(ListLanguages(after, GroupIcon, ResText("APPICON")),
              (std::vector<uint16_t>{0x0407, 0x0409}));
}

TEST(Transplant, FailureAfterTheDeletionsLeavesTheTargetAsItWas) {
    std::string target = Fixture("petarget.exe");
    std::string twolang = Fixture("twolang.exe");
    if (target.empty() || twolang.empty()) GTEST_SKIP() << "programs missing";
    TempFolder dir;
    std::vector<uint8_t> twolangImage = ReadFile(twolang);
    ResourceList good = ResourcesOf(twolangImage);
    const Resource* firstGroup = FindExact(good, GroupIcon, ResText("APPICON"), 0x0407);
    ASSERT_TRUE(firstGroup);
    uint16_t lastIcon = IconIds(*firstGroup).back();

    struct Case {
        const char* what;
        ResourceList sourceResources;
        bool damageTarget;
    };
    std::vector<Case> cases;
    cases.push_back({"source group names an icon it lacks", good, false});
    ASSERT_TRUE(DeleteResource(&cases.back().sourceResources, Icon, ResId(lastIcon), 0x0407));
    cases.push_back({"source group shorter than its count", good, false});
    for (Resource& r : cases.back().sourceResources)
        if (r.type.id == ResTypeGroupIcon && r.language == 0x0409 && r.name.isText)
            r.data.resize(20);
    cases.push_back({"target group malformed", good, true});

    for (const Case& c : cases) {
        std::string source = dir.File("source.exe");
        std::vector<uint8_t> sourceImage;
        ASSERT_TRUE(
            WriteResources(twolangImage, c.sourceResources, &sourceImage, nullptr, nullptr));
        WriteFile(source, sourceImage);
        std::vector<uint8_t> targetImage = ReadFile(target);
        if (c.damageTarget) {
            ResourceList t = ResourcesOf(targetImage);
            for (Resource& r : t)
                if (r.type.id == ResTypeGroupIcon && SameName(r.name, ResText("MAINICON")))
                    r.data.resize(5);
            std::vector<uint8_t> damaged;
            ASSERT_TRUE(WriteResources(targetImage, t, &damaged, nullptr, nullptr));
            targetImage = damaged;
        }
        std::string copy = dir.File("archive.exe");
        WriteFile(copy, targetImage);
        std::string why;
        EXPECT_FALSE(TransplantIcon(source, copy, &why)) << c.what;
        EXPECT_FALSE(why.empty()) << c.what;
        EXPECT_EQ(ReadFile(copy), targetImage) << c.what;
    }
}

namespace {

// The locale variables of a machine in one language, for the life of the object.
class MachineLocale {
  public:
    explicit MachineLocale(const char* lang) {
        for (const char* name : {"LC_ALL", "LC_MESSAGES", "LC_CTYPE", "LANG"}) {
            const char* value = getenv(name);
            saved_.push_back({name, value ? value : "", value != nullptr});
            unsetenv(name);
        }
        setenv("LANG", lang, 1);
    }
    ~MachineLocale() {
        for (const Saved& s : saved_) {
            if (s.set)
                setenv(s.name.c_str(), s.value.c_str(), 1);
            else
                unsetenv(s.name.c_str());
        }
    }

  private:
    struct Saved {
        std::string name, value;
        bool set;
    };
    std::vector<Saved> saved_;
};

// A program translated the usual way: the same icon ids in every language. Red images under ids
// 1 and 2 in 0x0409, blue ones of the same sizes under the same ids in 0x0804, and the icon group
// in both languages, made from the two-language fixture; the same ids also hold images of their
// own in German (0x0407) and Austrian German (0x0C07), where there is no group.
struct TranslatedProgram {
    std::vector<uint8_t> image;
    std::vector<uint8_t> red[2], blue[2], german[2], austrian[2]; // the images of ids 1 and 2
};

bool MakeTranslatedProgram(TranslatedProgram* t) {
    std::string twolang = Fixture("twolang.exe");
    if (twolang.empty()) return false;
    std::vector<uint8_t> twolangImage = ReadFile(twolang);
    ResourceList given = ResourcesOf(twolangImage);
    const Resource* englishGroup = FindExact(given, GroupIcon, ResText("APPICON"), 0x0409);
    if (!englishGroup || IconIds(*englishGroup) != std::vector<uint16_t>{1, 2}) return false;
    for (uint16_t id : {1, 2}) {
        t->red[id - 1] = FindExact(given, Icon, ResId(id), 0x0409)->data;
        t->blue[id - 1] = FindExact(given, Icon, ResId(id + 2), 0x0407)->data;
        t->german[id - 1] = t->red[id - 1];
        t->german[id - 1].back() ^= 0x55;
        t->austrian[id - 1] = t->red[id - 1];
        t->austrian[id - 1].back() ^= 0xAA;
    }
    ResourceList source;
    for (uint16_t lang : {0x0409, 0x0804}) {
        SetResource(&source, GroupIcon, ResText("APPICON"), lang, englishGroup->data);
        for (uint16_t id : {1, 2})
            SetResource(&source, Icon, ResId(id), lang,
                        (lang == 0x0409 ? t->red : t->blue)[id - 1]);
    }
    for (uint16_t id : {1, 2}) {
        SetResource(&source, Icon, ResId(id), 0x0407, t->german[id - 1]);
        SetResource(&source, Icon, ResId(id), 0x0C07, t->austrian[id - 1]);
    }
    return WriteResources(twolangImage, source, &t->image, nullptr, nullptr);
}

// Whether the machine has a locale: Windows programs under Wine, like the native maker, see US
// English for one it lacks.
bool Installed(const char* locale) {
    locale_t l = newlocale(LC_ALL_MASK, locale, static_cast<locale_t>(0));
    if (l) freelocale(l);
    return l != static_cast<locale_t>(0);
}

// Both icons in both languages of the archive's group are these images.
void ExpectIconImages(const ResourceList& archive, const std::vector<uint8_t> images[2]) {
    for (uint16_t lang : {0x0409, 0x0804})
        for (uint16_t id : {1, 2}) {
            const Resource* icon = FindExact(archive, Icon, ResId(id), lang);
            ASSERT_TRUE(icon) << lang << " " << id;
            EXPECT_EQ(icon->data, images[id - 1]) << lang << " " << id;
        }
}

} // namespace

// Which images an icon id gives is up to the system's lookup on the machine that builds the
// archive, in its languages.
TEST(Transplant, IconImagesTakeTheLanguageOfTheBuildMachine) {
    std::string target = Fixture("petarget.exe");
    TranslatedProgram t;
    if (target.empty() || !MakeTranslatedProgram(&t)) GTEST_SKIP() << "programs missing";
    TempFolder dir;
    std::string sourcePath = dir.File("translated.exe");
    WriteFile(sourcePath, t.image);
    struct Case {
        const char* lang;
        const std::vector<uint8_t>* images;
    } cases[] = {{"zh_CN.UTF-8", t.blue},
                 {"en_US.UTF-8", t.red},
                 {"de_DE.UTF-8", t.german},
                 {"de_AT.UTF-8", Installed("de_AT.UTF-8") ? t.austrian : t.red},
                 {"C", t.red},
                 {"xx_YY.UTF-8", t.red}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.lang);
        std::string copy = dir.File("archive.exe");
        WriteFile(copy, ReadFile(target));
        {
            MachineLocale machine(c.lang);
            ASSERT_TRUE(TransplantIcon(sourcePath, copy));
        }
        ExpectIconImages(ResourcesOfFile(copy), c.images);
    }
}

TEST(Transplant, TargetsThatCannotBeRewrittenStayUntouched) {
    std::string target = Fixture("petarget.exe");
    std::string twolang = Fixture("twolang.exe");
    if (target.empty() || twolang.empty()) GTEST_SKIP() << "programs missing";
    TempFolder dir;
    struct Case {
        const char* what;
        std::vector<uint8_t> image;
    };
    std::vector<Case> cases;
    cases.push_back({"payload already appended", ReadFile(target)});
    cases.back().image.insert(cases.back().image.end(), 406, 0);
    cases.push_back({"batch file", {'@', 'e', 'c', 'h', 'o', '\r', '\n'}});
    cases.push_back({"empty file", {}});
    for (const Case& c : cases) {
        std::string copy = dir.File("archive.exe");
        WriteFile(copy, c.image);
        EXPECT_FALSE(TransplantIcon(twolang, copy)) << c.what;
        EXPECT_FALSE(TransplantVersion(twolang, copy)) << c.what;
        EXPECT_EQ(ReadFile(copy), c.image) << c.what;
        std::vector<uint8_t> image = c.image;
        EXPECT_FALSE(TransplantIconInImage(twolang, &image)) << c.what;
        EXPECT_FALSE(TransplantVersionInImage(twolang, &image)) << c.what;
        EXPECT_TRUE(image == c.image) << c.what;
    }
    std::string missing = dir.File("missing.exe");
    EXPECT_FALSE(TransplantIcon(twolang, missing));
    EXPECT_FALSE(Exists(missing));
    EXPECT_FALSE(TransplantIcon(twolang, ""));
}

// The system's own loader reads the rewritten images: the stand-in reports in its exit code what
// it finds through FindResource, LoadIcon and the version functions (64 + 1 group, 2 icon loads,
// 4 version, 8 second group).
TEST(UnderWine, RewrittenProgramsRunAndSeeTheirResources) {
    if (std::string(PE_WINE).empty()) GTEST_SKIP() << "wine not installed";
    if (Fixture("petarget.exe").empty() || Fixture("twolang.exe").empty())
        GTEST_SKIP() << "programs missing";
    struct Case {
        const char* target;
        std::string iconFrom, versionFrom;
        int exitCode;
    } cases[] = {
        {"petarget.exe", "", "", 64 | 1 | 2 | 8},
        {"petarget.exe", WineProgram("regedit.exe"), WineProgram("regedit.exe"),
         64 | 1 | 2 | 4 | 8},
        {"petarget_reloc.exe", WineProgram("regedit.exe"), WineProgram("regedit.exe"),
         64 | 1 | 2 | 4 | 8},
        {"petarget.exe", Fixture("twolang.exe"), Fixture("twolang.exe"), 64 | 1 | 2 | 4 | 8},
        {"petarget_reloc.exe", WineProgram("notepad.exe"), "", 64 | 1 | 2 | 8},
        {"petarget_reloc.exe", "", WineProgram("winver.exe"), 64 | 1 | 2 | 4 | 8},
        {"petarget_nores.exe", Fixture("twolang.exe"), Fixture("twolang.exe"), 64 | 4},
    };
    TempFolder dir;
    int n = 0;
    for (const Case& c : cases) {
        std::string copy = dir.File(("run" + std::to_string(n++) + ".exe").c_str());
        WriteFile(copy, ReadFile(Fixture(c.target)));
        if (!c.iconFrom.empty()) ASSERT_TRUE(TransplantIcon(c.iconFrom, copy)) << c.iconFrom;
        if (!c.versionFrom.empty())
            ASSERT_TRUE(TransplantVersion(c.versionFrom, copy)) << c.versionFrom;
        EXPECT_EQ(petest::Run(WineCommand(copy)), c.exitCode) << c.target << " " << c.iconFrom;
    }
}

namespace {

// A silent, extract-only payload with one compressed file, extracting into `folder` (a Windows
// path ending in a backslash).
std::vector<uint8_t> Payload(const std::string& folder, const std::string& name,
                             const std::vector<uint8_t>& content) {
    sfx::SfxHeader h;
    memset(&h, 0, sizeof h);
    h.ExtractionMode = sfx::ModeExtractOnly;
    h.ExtractionFolder = sfx::FolderCustom;
    memcpy(h.CustomFolder, folder.data(), folder.size());
    h.ArchiveIdLength = sfx::ArchiveIdChars;
    memcpy(h.ArchiveId, "001234ABCD", sfx::ArchiveIdChars);
    h.Compressed = 1;
    h.SilentMode = 1;
    std::vector<uint8_t> out(sfx::SfxHeaderSize);
    sfx::EncodeSfxHeader(h, out.data());

    sfx::SfxEntryHeader e = {0,
                             0,
                             static_cast<int32_t>(name.size()),
                             static_cast<int32_t>(content.size()),
                             0x5A210000,
                             sfx::AttrArchive};
    uint8_t record[sfx::EntryHeaderSize];
    sfx::EncodeEntryHeader(e, record);
    out.insert(out.end(), record, record + sizeof record);
    out.insert(out.end(), name.begin(), name.end());
    uLongf packedLength = compressBound(static_cast<uLong>(content.size()));
    std::vector<uint8_t> packed(packedLength);
    EXPECT_EQ(compress2(packed.data(), &packedLength, content.data(),
                        static_cast<uLong>(content.size()), 9),
              Z_OK);
    uint8_t block[sfx::BlockHeaderSize];
    sfx::EncodeBlockHeader(static_cast<int32_t>(content.size()), static_cast<int32_t>(packedLength),
                           block);
    out.insert(out.end(), block, block + sizeof block);
    out.insert(out.end(), packed.begin(), packed.begin() + static_cast<ptrdiff_t>(packedLength));
    uint32_t sum = sfx::ByteSum(name.data(), static_cast<uint32_t>(name.size())) +
                   sfx::ByteSum(content.data(), static_cast<uint32_t>(content.size()));
    uint8_t checksum[4];
    sfx::PutU32(checksum, sum);
    out.insert(out.end(), checksum, checksum + 4);
    out.insert(out.end(), sfx::EntryHeaderSize, 0); // end record
    return out;
}

} // namespace

// The real extractor stub, given another program's icon and version, still finds its payload at
// the new end of its image and extracts it.
TEST(UnderWine, TransplantedRealStubExtractsItsPayload) {
    std::string stub = FirstRealStub();
    if (std::string(PE_WINE).empty() || stub.empty()) GTEST_SKIP() << "no stub or no wine";
    std::vector<std::string> sources = {""}; // the stub as it is, for comparison
    for (const char* name : {"regedit.exe", "notepad.exe", "winver.exe"})
        if (!WineProgram(name).empty()) sources.push_back(WineProgram(name));
    if (!Fixture("twolang.exe").empty()) sources.push_back(Fixture("twolang.exe"));
    TempFolder dir;
    std::vector<uint8_t> content(70000);
    for (size_t i = 0; i < content.size(); ++i)
        content[i] = static_cast<uint8_t>(i * 31 / 7);
    int n = 0;
    for (const std::string& source : sources) {
        std::string archive = dir.File(("archive" + std::to_string(n) + ".exe").c_str());
        std::string out = dir.path + "/out" + std::to_string(n++);
        WriteFile(archive, ReadFile(stub));
        TransplantIcon(source, archive); // results ignored, as the build job does
        TransplantVersion(source, archive);
        std::vector<uint8_t> image = ReadFile(archive);
        EXPECT_EQ(ImageProblem(image), "") << source;
        std::string folder = "Z:" + out + "/";
        for (char& c : folder)
            if (c == '/') c = '\\';
        std::vector<uint8_t> payload = Payload(folder, "data.bin", content);
        image.insert(image.end(), payload.begin(), payload.end());
        WriteFile(archive, image);
        EXPECT_EQ(petest::Run(WineCommand(archive)), 0) << source;
        EXPECT_EQ(ReadFile(out + "/data.bin"), content) << source;
    }
}

namespace {

// The real maker under Wine, and a source folder src holding the translated program as
// src/app.exe.
class MakerUnderWine : public testing::Test {
  protected:
    void SetUp() override {
        maker = NewestBuilt("maker/windows/tolvane.exe");
        if (std::string(PE_WINE).empty() || maker.empty() || !MakeTranslatedProgram(&t))
            GTEST_SKIP() << "no maker, no wine or no fixtures";
        ASSERT_EQ(0, mkdir(dir.File("src").c_str(), 0755));
        WriteFile(dir.File("src/app.exe"), t.image);
    }
    // Builds dir/setup.exe from src with src/app.exe to run, in the locale given; the maker's
    // exit code.
    int RunMaker(const char* lang) {
        std::string args = "-h -c -o -mf '" + WindowsPath(dir.File("src")) + "' '" +
                           WindowsPath(dir.File("setup.exe")) + "' '" +
                           WindowsPath(dir.File("src/app.exe")) + "'";
        return petest::Run("timeout 600 env " + WineCommand(maker, args, lang));
    }
    std::string maker;
    TranslatedProgram t;
    TempFolder dir;
};

} // namespace

// The real maker, run under Wine in a Chinese, an English, an Austrian and a "C" session, gives
// the archive of a translated program the icon images of the session's language, the images the
// native maker takes under the same locale (the test above).
TEST_F(MakerUnderWine, TakesTheIconImagesOfTheSessionsLanguage) {
    struct Case {
        const char* lang;
        const std::vector<uint8_t>* images;
    } cases[] = {{"zh_CN.UTF-8", t.blue},
                 {"en_US.UTF-8", t.red},
                 {"de_AT.UTF-8", Installed("de_AT.UTF-8") ? t.austrian : t.red},
                 {"C", t.red}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.lang);
        ASSERT_EQ(0, RunMaker(c.lang));
        ExpectIconImages(ResourcesOfFile(dir.File("setup.exe")), c.images);
    }
}

// A program of 700 MB (most of it a sparse tail) still gives its icon: the 32-bit maker reads
// only the pieces of it that the transplant takes, and packs the rest as any other file.
TEST_F(MakerUnderWine, TakesTheIconOfAProgramOfAnySize) {
    ASSERT_EQ(0, truncate(dir.File("src/app.exe").c_str(), 700ll * 1024 * 1024));
    ASSERT_EQ(0, RunMaker("en_US.UTF-8"));
    ExpectIconImages(ResourcesOfFile(dir.File("setup.exe")), t.red);
}
