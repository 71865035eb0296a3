// The resource reader and writer: real programs, round trips, placement of the new section,
// listing order, the default language lookup, and damaged or hostile images.
#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <string>
#include <vector>

#include "bytereader.h"
#include "peresource.h"
#include "petestutil.h"
#include "sfxformat.h"

using namespace tv;
using namespace petest;

namespace {

// Byte i is seed + 7 * i modulo 256, so Bytes(3, 5) gives 5, 12, 19. Blobs with different seeds
// differ at each shared position, so data that ends up under the wrong resource shows in a
// comparison.
std::vector<uint8_t> Bytes(size_t n, uint8_t seed) {
    std::vector<uint8_t> v(n);
    for (size_t i = 0; i < n; ++i)
        v[i] = static_cast<uint8_t>(seed + i * 7);
    return v;
}

// Where the minimal image puts its headers, and the size of its optional header.
const uint32_t MinimalPeOffset = 0x40;
// 0x40 + 4 + 20 = 0x58, the same for both image kinds. Only the size of the optional header
// differs, and that moves the section table.
const uint32_t MinimalOptional = MinimalPeOffset + sfx::PeSignatureSize + sfx::PeFileHeaderSize;
// Both sizes include sixteen 8-byte data directories: 96 + 128 for the 32-bit form and 112 + 128
// for the 64-bit one.
const uint32_t MinimalOptSize32 = 224, MinimalOptSize64 = 240;

// A minimal image with one code section and no resource section, as a linker would lay it out:
// headers in 0x200 bytes, .text at RVA 0x1000.
std::vector<uint8_t> MinimalImage(bool pe32plus) {
    const uint32_t optSize = pe32plus ? MinimalOptSize64 : MinimalOptSize32;
    // 0x200 bytes of headers followed by 0x200 bytes of .text. The zero fill matters, because a
    // new section header can only be added where the header area is still zero.
    std::vector<uint8_t> b(0x400, 0);
    b[0] = 'M';
    b[1] = 'Z';
    sfx::PutU32(&b[sfx::PeDosLfanew], MinimalPeOffset);
    sfx::PutU32(&b[MinimalPeOffset], sfx::PeSignature);
    uint8_t* fh = &b[MinimalPeOffset + sfx::PeSignatureSize];
    sfx::PutU16(fh, pe32plus ? 0x8664 : 0x14C); // Machine
    sfx::PutU16(fh + sfx::PeFileNumberOfSections, 1);
    sfx::PutU16(fh + sfx::PeFileSizeOfOptionalHeader, static_cast<uint16_t>(optSize));
    sfx::PutU16(fh + 18, 0x0102); // Characteristics: executable, 32-bit
    uint8_t* opt = &b[MinimalOptional];
    sfx::PutU16(opt, pe32plus ? sfx::PeMagic64 : sfx::PeMagic32);
    sfx::PutU32(opt + 4, 0x200);   // SizeOfCode
    sfx::PutU32(opt + 16, 0x1000); // AddressOfEntryPoint
    sfx::PutU32(opt + sfx::PeOptSectionAlignment, 0x1000);
    sfx::PutU32(opt + sfx::PeOptFileAlignment, 0x200);
    sfx::PutU16(opt + 40, 4); // OS version
    sfx::PutU16(opt + 48, 4); // subsystem version
    // One 0x1000 page for the headers and one for .text, which is the section end rounded up to
    // the section alignment.
    sfx::PutU32(opt + sfx::PeOptSizeOfImage, 0x2000);
    sfx::PutU32(opt + sfx::PeOptSizeOfHeaders, 0x200);
    sfx::PutU16(opt + 68, 3); // console
    // The count sits at a different offset in each form. The sixteen entries after it stay zero,
    // so the image has no resource directory and the writer has to append a section.
    sfx::PutU32(opt + (pe32plus ? sfx::PeOptDirCount64 : sfx::PeOptDirCount32), 16);
    // The section table follows the optional header directly: 0x58 + 224 = 0x138 in the 32-bit
    // image, 0x58 + 240 = 0x148 in the 64-bit one.
    uint8_t* s = opt + optSize;
    memcpy(s, ".text", 5);
    // The virtual size is smaller than the raw size below, as is normal when raw data is padded to
    // the file alignment. Code that places a new section has to cope with the two being different.
    sfx::PutU32(s + sfx::PeSectionVirtualSize, 0x10);
    sfx::PutU32(s + sfx::PeSectionVirtualAddress, 0x1000);
    sfx::PutU32(s + sfx::PeSectionSizeOfRawData, 0x200);
    sfx::PutU32(s + sfx::PeSectionPointerToRawData, 0x200);
    sfx::PutU32(s + sfx::PeSectionCharacteristics, 0x60000020); // code, execute, read
    b[0x200] = 0xC3;                                            // ret
    return b;
}

// A mix chosen to reach different paths: numeric and text types and names, language 0, lengths
// that are not multiples of four, one blob larger than a 0x1000 page, and one with no data at all.
ResourceList SampleResources() {
    ResourceList list;
    SetResource(&list, ResId(ResTypeIcon), ResId(1), 0x0405, Bytes(40, 1));
    SetResource(&list, ResId(ResTypeIcon), ResId(2), 0x0405, Bytes(41, 2));
    SetResource(&list, ResId(ResTypeGroupIcon), ResText("MAINICON"), 0x0405, Bytes(34, 3));
    SetResource(&list, ResText("EXE"), ResText("SFXHEAD"), 0x0409, Bytes(5000, 4));
    SetResource(&list, ResId(ResTypeVersion), ResId(1), 0, Bytes(3, 5));
    SetResource(&list, ResId(24), ResId(1), 0x0409, std::vector<uint8_t>());
    return list;
}

// Runs the writer and records a failure without stopping, since gtest's ASSERT macros cannot be
// used in a function that returns a value. The writer leaves its output alone on failure, so a
// caller then gets an empty vector.
std::vector<uint8_t> Rewrite(const std::vector<uint8_t>& image, const ResourceList& list,
                             SectionPlacement* placement = nullptr) {
    std::vector<uint8_t> out;
    std::string error;
    EXPECT_TRUE(WriteResources(image, list, &out, placement, &error)) << error;
    return out;
}

// Wine's programs carry debug symbols after their sections; without them they are images that
// end at their last section, which is what the rewriter accepts.
std::vector<uint8_t> WithoutTrailingData(std::vector<uint8_t> image) {
    PeImage im;
    std::string error;
    EXPECT_TRUE(ParsePeImage(image.data(), image.size(), &im, &error)) << error;
    // The minimum keeps resize from growing the file with zeros when the last section claims to
    // end beyond it.
    image.resize(std::min<size_t>(image.size(), im.rawEnd));
    return image;
}

// Collects the programs that exist on this machine, taking an empty path to mean that one is
// missing. The result may be empty, so a test that relies on it must skip or bring images of its
// own.
std::vector<std::string> RealPrograms() {
    std::vector<std::string> paths;
    for (const char* name : {"regedit.exe", "notepad.exe", "winver.exe", "hostname.exe"})
        if (!WineProgram(name).empty()) paths.push_back(WineProgram(name));
    for (const char* name :
         {"twolang.exe", "petarget.exe", "petarget_reloc.exe", "petarget_nores.exe"})
        if (!Fixture(name).empty()) paths.push_back(Fixture(name));
    return paths;
}

} // namespace

TEST(RealPrograms, IconGroupsAndVersionAsExpected) {
    struct Case {
        const char* name;
        size_t groups;
        size_t versions;
    } cases[] = {
        {"regedit.exe", 6, 1}, {"notepad.exe", 1, 0}, {"winver.exe", 0, 1}, {"hostname.exe", 0, 0}};
    // Only regedit.exe is probed. If it is present, the other three are expected to be there as
    // well, and a missing one shows up as a failure, not a skip.
    if (WineProgram("regedit.exe").empty()) GTEST_SKIP() << "Wine's programs are not installed";
    for (const Case& c : cases) {
        ResourceList list = ResourcesOfFile(WineProgram(c.name));
        EXPECT_EQ(ListNames(list, ResId(ResTypeGroupIcon)).size(), c.groups) << c.name;
        EXPECT_EQ(ListNames(list, ResId(ResTypeVersion)).size(), c.versions) << c.name;
    }
}

// Compares the reader with a separate lister, so a mistake shared by this project's reader and
// writer cannot hide here as it could in a round trip.
TEST(RealPrograms, ReaderAgreesWithIndependentLister) {
    std::vector<std::string> paths = RealPrograms();
    if (paths.empty()) GTEST_SKIP() << "no real programs available";
    for (const std::string& path : paths) {
        std::vector<std::string> python;
        ASSERT_TRUE(ListWithPython(path, &python)) << path;
        // Only the lister's side is sorted here, so the comparison depends on Lines returning its
        // lines already in sorted order.
        std::sort(python.begin(), python.end());
        EXPECT_EQ(Lines(ResourcesOfFile(path)), python) << path;
        // Two empty lists would compare equal, so a reader and lister that both found nothing
        // would pass. Only the fixture built without resources is allowed to be empty.
        if (path.find("nores") == std::string::npos) EXPECT_FALSE(python.empty()) << path;
    }
}

TEST(RoundTrip, ParseWriteParseGivesTheSameModel) {
    // The minimal images start without resources, so they are given the sample set first.
    // Otherwise the round trip would compare empty lists for them.
    std::vector<std::vector<uint8_t>> images = {MinimalImage(false), MinimalImage(true)};
    images[0] = Rewrite(images[0], SampleResources());
    images[1] = Rewrite(images[1], SampleResources());
    for (const std::string& path : RealPrograms())
        images.push_back(WithoutTrailingData(ReadFile(path)));
    for (size_t i = 0; i < images.size(); ++i) {
        ResourceList before = ResourcesOf(images[i]);
        // Writes back exactly what was read. Depending on the image, this first pass may rewrite
        // the section in place or append a new one, so only the resources are compared and not the
        // bytes.
        std::vector<uint8_t> written = Rewrite(images[i], before);
        EXPECT_EQ(ImageProblem(written), "") << "image " << i;
        ResourceList after = ResourcesOf(written);
        EXPECT_EQ(Lines(after), Lines(before)) << "image " << i;
        // Code pages travel with the data.
        for (const Resource& r : before) {
            const Resource* w = FindExact(after, r.type, r.name, r.language);
            // Stops the test before the pointer is used, because FindExact returns null when the
            // type, name and language are not all matched.
            ASSERT_TRUE(w);
            EXPECT_EQ(w->codePage, r.codePage);
        }
        // A second round changes nothing more: the section is now last and is rewritten in place.
        SectionPlacement placement;
        std::vector<uint8_t> again = Rewrite(written, after, &placement);
        EXPECT_EQ(placement, PlacedInPlace) << "image " << i;
        // Byte equality is stricter than comparing lists: it also shows that repeated edits do not
        // make the file grow or shift its contents.
        EXPECT_EQ(again, written) << "image " << i;
    }
}

TEST(RoundTrip, EmptyDataRightAtTheEndOfTheSection) {
    // Tables, entries and the first blob fill exactly 0x200 bytes (the file alignment), so the
    // empty resource's data starts where the section ends.
    ResourceList list;
    // The tables take 136 bytes: root 16 + 8, name directory 16 + 2 * 8, two language directories
    // of 16 + 8 each, and two data entries of 16. With 376 bytes of data that makes 512, or 0x200.
    // Changing the number of resources, or using text names, means working this length out again.
    SetResource(&list, ResId(10), ResId(1), 0, Bytes(376, 1));
    SetResource(&list, ResId(10), ResId(2), 0, std::vector<uint8_t>());
    std::vector<uint8_t> image = Rewrite(MinimalImage(false), list);
    PeImage im;
    ASSERT_TRUE(ParsePeImage(image.data(), image.size(), &im, nullptr));
    // Confirms the sum above. If the layout changed, the empty blob would no longer sit on the
    // boundary and the remaining checks would pass without testing that case.
    ASSERT_EQ(im.sections.back().virtualSize, 0x200u);
    EXPECT_EQ(Lines(ResourcesOf(image)), Lines(list));
    TempFolder dir;
    WriteFile(dir.File("empty.exe"), image);
    std::vector<std::string> python;
    EXPECT_TRUE(ListWithPython(dir.File("empty.exe"), &python));
    std::sort(python.begin(), python.end());
    EXPECT_EQ(python, Lines(list));
}

// The fixture's resource section is its last one, so nothing behind it has to move and the writer
// can change its size without adding a section header.
TEST(Placement, LastResourceSectionGrowsAndShrinksInPlace) {
    std::string path = Fixture("petarget.exe");
    if (path.empty()) GTEST_SKIP() << "mingw-built fixtures missing";
    std::vector<uint8_t> image = ReadFile(path);
    PeImage before;
    ASSERT_TRUE(ParsePeImage(image.data(), image.size(), &before, nullptr));
    ResourceList list = ResourcesOf(image);

    SetResource(&list, ResText("BIG"), ResId(7), 0, Bytes(300000, 9));
    SectionPlacement placement;
    std::vector<uint8_t> grown = Rewrite(image, list, &placement);
    EXPECT_EQ(placement, PlacedInPlace);
    EXPECT_EQ(ImageProblem(grown), "");
    PeImage after;
    ASSERT_TRUE(ParsePeImage(grown.data(), grown.size(), &after, nullptr));
    EXPECT_EQ(after.sections.size(), before.sections.size());
    // The growth must exceed the blob itself, because the new type, name and language also need
    // directory tables and a data entry.
    EXPECT_GT(grown.size(), image.size() + 300000);
    // The size in memory has to follow the section as well as the file size. A stale value would
    // leave the end of the blob outside the mapped image.
    EXPECT_GT(after.sizeOfImage, before.sections.back().virtualAddress + 300000);
    // Everything in front of the resource section is left as it was, apart from the header fields.
    const PeSection& rsrc = before.sections.back();
    EXPECT_TRUE(std::equal(image.begin() + before.sizeOfHeaders, image.begin() + rsrc.rawPointer,
                           grown.begin() + before.sizeOfHeaders));

    ResourceList none;
    // Starts again from the original image, not the grown one, so the size check below compares
    // against the fixture. An empty list keeps the section in place but leaves nothing to read in
    // it.
    std::vector<uint8_t> shrunk = Rewrite(image, none, &placement);
    EXPECT_EQ(placement, PlacedInPlace);
    EXPECT_EQ(ImageProblem(shrunk), "");
    EXPECT_LT(shrunk.size(), image.size());
    EXPECT_TRUE(ResourcesOf(shrunk).empty());
}

TEST(Placement, NewSectionWhenResourcesAreNotLast) {
    struct Case {
        // Two separate reasons to append: one fixture has resources with another section behind
        // them, the other has no resource directory at all.
        const char* name;
        bool hadResources;
    } cases[] = {{"petarget_reloc.exe", true}, {"petarget_nores.exe", false}};
    for (const Case& c : cases) {
        std::string path = Fixture(c.name);
        if (path.empty()) GTEST_SKIP() << "mingw-built fixtures missing";
        std::vector<uint8_t> image = ReadFile(path);
        PeImage before;
        ASSERT_TRUE(ParsePeImage(image.data(), image.size(), &before, nullptr));
        // Checks that the fixture really is of the kind the table says, so that a changed build of
        // it cannot quietly test the wrong path.
        EXPECT_EQ(before.resourceRva != 0, c.hadResources) << c.name;
        SectionPlacement placement;
        std::vector<uint8_t> out = Rewrite(image, SampleResources(), &placement);
        EXPECT_EQ(placement, PlacedAppended) << c.name;
        EXPECT_EQ(ImageProblem(out), "") << c.name;
        PeImage after;
        ASSERT_TRUE(ParsePeImage(out.data(), out.size(), &after, nullptr));
        // Exactly one header is added. An old resource section keeps its header and bytes, and
        // only the directory entry is moved to the new section.
        ASSERT_EQ(after.sections.size(), before.sections.size() + 1) << c.name;
        EXPECT_EQ(after.resourceRva, after.sections.back().virtualAddress) << c.name;
        // The old sections' bytes, relocations included, stay where they were.
        EXPECT_TRUE(std::equal(image.begin() + before.sizeOfHeaders, image.end(),
                               out.begin() + before.sizeOfHeaders))
            << c.name;
        // The written list replaces the old resources and is not merged with them: what
        // petarget_reloc.exe held before is no longer listed.
        EXPECT_EQ(Lines(ResourcesOf(out)), Lines(SampleResources())) << c.name;
    }
}

TEST(Listing, NamedEntriesFirstByCodeUnitThenIdsAscending) {
    ResourceList list;
    // Added out of order on purpose. By code unit, capitals come before small letters, so "ZETA"
    // sorts ahead of "alpha", and "ALPHA" comes before the longer "ALPHAB" that it begins.
    for (const char* n : {"ZETA", "alpha", "ALPHA", "Beta", "ALPHAB"})
        SetResource(&list, ResId(ResTypeGroupIcon), ResText(n), 0x0409, Bytes(6, 0));
    for (uint16_t id : {500, 2, 40})
        SetResource(&list, ResId(ResTypeGroupIcon), ResId(id), 0x0409, Bytes(6, 0));
    // Together with 0x0409 from the loop above, id 2 now has four languages. ListNames must still
    // give it once, and ListLanguages must give all four in ascending order.
    for (uint16_t lang : {0x0809, 0x0000, 0x0407})
        SetResource(&list, ResId(ResTypeGroupIcon), ResId(2), lang, Bytes(6, 0));
    std::vector<std::string> expected = {"ALPHA", "ALPHAB", "Beta", "ZETA",
                                         "alpha", "2",      "40",   "500"};
    std::vector<std::string> names;
    for (const ResName& n : ListNames(list, ResId(ResTypeGroupIcon)))
        names.push_back(NameToString(n));
    EXPECT_EQ(names, expected);
    EXPECT_EQ(ListLanguages(list, ResId(ResTypeGroupIcon), ResId(2)),
              (std::vector<uint16_t>{0x0000, 0x0407, 0x0409, 0x0809}));

    // The written directory holds them in that order, which is what the system enumerates.
    TempFolder dir;
    std::string file = dir.File("listing.exe");
    WriteFile(file, Rewrite(MinimalImage(false), list));
    std::vector<std::string> lines;
    ASSERT_TRUE(ListWithPython(file, &lines));
    std::vector<std::string> written;
    // The lines are deliberately not sorted here, unlike in the other tests, because their order
    // in the file is what is being checked.
    for (const std::string& l : lines) {
        // The name runs from the fourth character to the next tab. All resources here share one
        // type, so the part in front of the name has a fixed width; another type number could need
        // a different start.
        std::string name = l.substr(3, l.find('\t', 3) - 3);
        // Lines for one name stand together, so comparing with the last one kept is enough to fold
        // the four languages of id 2 into one entry.
        if (written.empty() || written.back() != name) written.push_back(name);
    }
    EXPECT_EQ(written, expected);
}

TEST(Editing, SetReplacesDeleteReportsMissing) {
    ResourceList list;
    SetResource(&list, ResId(ResTypeIcon), ResId(1), 0x0405, Bytes(10, 1));
    SetResource(&list, ResId(ResTypeIcon), ResId(1), 0x0409, Bytes(11, 2));
    // Set to something other than zero so that the replacement below can be seen to reset it.
    // Index 0 is the 0x0405 entry, which was both added first and has the lower language.
    list[0].codePage = 1252;
    SetResource(&list, ResId(ResTypeIcon), ResId(1), 0x0405, Bytes(12, 3));
    ASSERT_EQ(list.size(), 2u);
    const Resource* r = FindExact(list, ResId(ResTypeIcon), ResId(1), 0x0405);
    ASSERT_TRUE(r);
    EXPECT_EQ(r->data, Bytes(12, 3));
    EXPECT_EQ(r->codePage, 0u);
    // Text and number never match each other, and text matches by exact code units.
    EXPECT_FALSE(FindExact(list, ResId(ResTypeIcon), ResText("1"), 0x0405));
    // Type and name exist but the language does not. Nothing may be removed, which the final count
    // of one confirms: two entries less the single successful delete.
    EXPECT_FALSE(DeleteResource(&list, ResId(ResTypeIcon), ResId(1), 0x0407));
    EXPECT_TRUE(DeleteResource(&list, ResId(ResTypeIcon), ResId(1), 0x0405));
    EXPECT_FALSE(DeleteResource(&list, ResId(ResTypeIcon), ResId(1), 0x0405));
    EXPECT_EQ(list.size(), 1u);
}

TEST(DefaultLookup, LanguageChosenLikeANeutralFindResource) {
    // Language 0x0000 beats 0x0407, 0x0400 and 0x0800 each beat 0x0409, and 0x0409 beats the lower
    // 0x0405. Only when none of these four is present does the lowest language win, so 0x0809,
    // 0x0407, 0x0405 gives 0x0405.
    struct Case {
        std::vector<uint16_t> languages;
        uint16_t chosen;
    } cases[] = {
        {{0x0407}, 0x0407},
        {{0x0407, 0x0000}, 0x0000},
        {{0x0409, 0x0400}, 0x0400},
        {{0x0409, 0x0800, 0x0407}, 0x0800},
        {{0x0407, 0x0409, 0x0405}, 0x0409},
        {{0x0809, 0x0407, 0x0405}, 0x0405}, // no preferred one: the first in listing order
    };
    for (const Case& c : cases) {
        ResourceList list;
        for (uint16_t lang : c.languages)
            SetResource(&list, ResId(ResTypeIcon), ResId(3), lang,
                        Bytes(4, static_cast<uint8_t>(lang)));
        // A decoy: it has the most preferred language but a different name, so a lookup that
        // compared only type and language would wrongly return it.
        SetResource(&list, ResId(ResTypeIcon), ResId(4), 0x0000, Bytes(4, 0));
        const Resource* r = FindDefault(list, ResId(ResTypeIcon), ResId(3));
        ASSERT_TRUE(r);
        EXPECT_EQ(r->language, c.chosen);
    }
    EXPECT_FALSE(FindDefault(ResourceList(), ResId(ResTypeIcon), ResId(3)));
}

namespace {

// Locations inside the sample image that the damage cases aim at.
struct Sample {
    std::vector<uint8_t> image;
    uint32_t root; // file offset of the resource root directory
    uint32_t peOffset;
    uint32_t sections; // file offset of the section table
};

// Builds an image whose resource section is the last thing in the file, then finds its key
// positions through the parser, so the damage cases do not depend on fixed offsets.
Sample MakeSample() {
    Sample s;
    s.image = Rewrite(MinimalImage(false), SampleResources());
    PeImage im;
    EXPECT_TRUE(ParsePeImage(s.image.data(), s.image.size(), &im, nullptr));
    // Turns the directory's RVA into a file offset and asks for 16 bytes there, the size of a
    // directory header.
    EXPECT_TRUE(RvaToOffset(im, s.image.size(), im.resourceRva, 16, &s.root));
    s.peOffset = im.peOffset;
    s.sections = im.sectionTable;
    return s;
}

} // namespace

TEST(DamagedImages, ReaderRefusesWithAReason) {
    Sample s = MakeSample();
    // The sample's root lists the named type "EXE" first; follow it down to its one leaf.
    uint32_t firstEntry = s.root + ResDirHeaderSize;
    // An entry is an id or name field followed by an offset four bytes in. The high bit marks a
    // subdirectory and must be stripped; what remains counts from the resource root and not from
    // the file start.
    uint32_t typeDir = sfx::GetU32(&s.image[firstEntry + 4]) & ~ResHighBit;
    uint32_t nameDir = sfx::GetU32(&s.image[s.root + typeDir + ResDirHeaderSize + 4]) & ~ResHighBit;
    uint32_t langEntry = s.root + nameDir + ResDirHeaderSize;
    uint32_t fileHeader = s.peOffset + sfx::PeSignatureSize;
    uint32_t optional = fileHeader + sfx::PeFileHeaderSize;
    // The directory table follows the 4-byte count. In a 32-bit image that is 92 + 4 + 2 * 8 = 112
    // bytes into the optional header.
    uint32_t resourceDir =
        optional + sfx::PeOptDirCount32 + 4 + sfx::PeDirEntrySize * sfx::PeDirResource;
    // At language level the high bit is clear, so no mask is needed. The entry it leads to starts
    // with the data's RVA, followed by its length.
    uint32_t dataEntry = s.root + sfx::GetU32(&s.image[langEntry + 4]);
    // Each case overwrites one field of an otherwise sound image. An entry value of just
    // ResHighBit means a subdirectory at offset 0, the root itself, so the reader has to stop by
    // depth or it would go round for ever. The value 0x10 lacks that bit and so claims to be a
    // leaf at type level.
    struct Case {
        const char* what;
        uint32_t offset;
        uint32_t value;
        int width;
        const char* reason;
    } cases[] = {
        {"no MZ", 0, 'X', 1, "no MZ header"},
        {"PE offset past the end", sfx::PeDosLfanew, 0x7FFFFFF0, 4, "no PE signature"},
        {"bad signature", s.peOffset, sfx::PeSignature + 1, 4, "no PE signature"},
        {"section count beyond the file", fileHeader + sfx::PeFileNumberOfSections, 0xFFFF, 2,
         "truncated section table"},
        {"optional header beyond the file", fileHeader + sfx::PeFileSizeOfOptionalHeader, 0xFFFF, 2,
         "truncated optional header"},
        {"root entry count beyond the section", s.root + ResDirHeaderSize - 2, 0xFFFF, 2,
         "resource directory outside the section"},
        {"name string beyond the section", firstEntry, ResHighBit | 0x7FFFFF00, 4,
         "resource name outside the section"},
        {"subdirectory beyond the section", firstEntry + 4, ResHighBit | 0x7FFFFF00, 4,
         "resource directory outside the section"},
        {"directory that points back to the root", firstEntry + 4, ResHighBit, 4,
         "resource tree deeper than three levels"},
        {"data entry at type level", firstEntry + 4, 0x10, 4,
         "resource data entry above language level"},
        {"data entry beyond the section", langEntry + 4, 0x7FFFFF00, 4,
         "resource data entry outside the section"},
        {"data outside every section", dataEntry, 0x00F00000, 4, "resource data outside the image"},
        {"data longer than the section", dataEntry + 4, 0x7FFFFFFF, 4,
         "resource data outside the image"},
        {"resource directory outside the image", resourceDir, 0x00F00000, 4,
         "resource directory outside the image"},
        {"file alignment zero", optional + sfx::PeOptFileAlignment, 0, 4,
         "bad section or file alignment"},
    };
    for (const Case& c : cases) {
        // A fresh copy for each case, so that damage does not add up and the reason found belongs
        // to this field alone.
        std::vector<uint8_t> image = s.image;
        ASSERT_LE(c.offset + c.width, image.size()) << c.what;
        if (c.width == 1) image[c.offset] = static_cast<uint8_t>(c.value);
        if (c.width == 2) sfx::PutU16(&image[c.offset], static_cast<uint16_t>(c.value));
        if (c.width == 4) sfx::PutU32(&image[c.offset], c.value);
        ResourceList list;
        std::string error;
        EXPECT_FALSE(ReadResources(image.data(), image.size(), &list, &error)) << c.what;
        // The exact reason is compared, so a case also fails when some other check refuses the
        // image first.
        EXPECT_EQ(error, c.reason) << c.what;
    }
}

TEST(DamagedImages, DuplicateEntryIsRefused) {
    Sample s = MakeSample();
    // Give the second id type the number of the first one.
    ResourceList list = ResourcesOf(s.image);
    // The directory header ends with its counts of named entries and of id entries.
    uint16_t named = sfx::GetU16(&s.image[s.root + ResDirHeaderSize - 4]);
    // Id entries come after the named ones. The sample has one named type, "EXE", so the first id
    // entry is at root + 16 + 8 and the second 8 bytes later.
    uint32_t first = s.root + ResDirHeaderSize + ResDirEntrySize * named;
    uint32_t second = first + ResDirEntrySize;
    std::vector<uint8_t> image = s.image;
    // Point the second type at the first type's name directory as well, under the same id.
    sfx::PutU32(&image[second], sfx::GetU32(&s.image[first]));
    sfx::PutU32(&image[second + 4], sfx::GetU32(&s.image[first + 4]));
    std::string error;
    EXPECT_FALSE(ReadResources(image.data(), image.size(), &list, &error));
    EXPECT_EQ(error, "duplicate resource");
}

TEST(DamagedImages, EveryTruncationIsReadSafely) {
    Sample s = MakeSample();
    std::vector<std::string> full = Lines(ResourcesOf(s.image));
    for (size_t n = 0; n < s.image.size(); ++n) {
        // A copy of exactly n bytes, so that the sanitiser sees any read past its end.
        std::vector<uint8_t> cut(s.image.begin(), s.image.begin() + n);
        ResourceList list;
        // Refusing a cut image is always acceptable here. Accepting one is allowed only if the
        // lost bytes belong to no resource, so a partial list counts as a failure.
        if (ReadResources(cut.data(), cut.size(), &list, nullptr)) {
            // Whatever is accepted can only be what the file holds.
            EXPECT_EQ(Lines(list), full) << n;
        }
    }
}

TEST(DamagedImages, AcceptedDamageStillRoundTrips) {
    Sample s = MakeSample();
    // A fixed seed makes a failing round repeatable, as the standard defines the generator's
    // output exactly.
    std::mt19937 random(12345);
    int accepted = 0;
    for (int round = 0; round < 3000; ++round) {
        std::vector<uint8_t> image = s.image;
        for (int k = 0; k < 3; ++k) {
            // Positions run from the resource root to the end of the file. The headers stay
            // intact, so the writer has no reason to refuse the image itself.
            size_t at = s.root + random() % (image.size() - s.root);
            image[at] = static_cast<uint8_t>(random());
        }
        ResourceList list;
        if (!ReadResources(image.data(), image.size(), &list, nullptr)) continue;
        // Counted so that a reader which refused all 3000 images could not pass with the
        // comparison below never reached.
        ++accepted;
        std::vector<uint8_t> out;
        std::string error;
        ASSERT_TRUE(WriteResources(image, list, &out, nullptr, &error)) << error;
        EXPECT_EQ(Lines(ResourcesOf(out)), Lines(list)) << round;
    }
    EXPECT_GT(accepted, 0); // most damage falls into data bytes, which the reader takes as given
}

TEST(Writer, RefusesImagesItCannotKeepValid) {
    Sample s = MakeSample();
    PeImage im;
    ASSERT_TRUE(ParsePeImage(s.image.data(), s.image.size(), &im, nullptr));
    const uint32_t dirs = im.dirOffset;
    std::vector<uint8_t> base = MinimalImage(false);
    struct Case {
        const char* what;
        std::vector<uint8_t> image;
        const char* reason;
    };
    std::vector<Case> cases;
    cases.push_back({"data after the last section", s.image, "data after the last section"});
    cases.back().image.push_back(0);
    cases.push_back({"signed image", s.image, "signed image"});
    // A nonzero security directory marks the image as signed, and rewriting it would make the
    // signature invalid, so the writer must refuse.
    sfx::PutU32(&cases.back().image[dirs + sfx::PeDirEntrySize * sfx::PeDirSecurity], 0x3000);
    sfx::PutU32(&cases.back().image[dirs + sfx::PeDirEntrySize * sfx::PeDirSecurity + 4], 0x100);
    // The minimal image's section table ends after its one section header; anything after it
    // means the header area is in use.
    const uint32_t tableEnd = MinimalOptional + MinimalOptSize32 + sfx::PeSectionHeaderSize;
    // The header cases need the image without resources. The sample's section is last and would be
    // rewritten in place, which takes no new section header, so the room would not matter.
    cases.push_back({"header area in use", base, "no room for another section header"});
    // One nonzero byte inside the 40 bytes wanted is enough to refuse, since writing a header
    // there would overwrite it.
    cases.back().image[tableEnd + 3] = 1;
    cases.push_back({"headers too small", base, "no room for another section header"});
    // One byte short of the room another section header needs.
    sfx::PutU32(&cases.back().image[MinimalOptional + sfx::PeOptSizeOfHeaders],
                tableEnd + sfx::PeSectionHeaderSize - 1);
    cases.push_back({"not an image", std::vector<uint8_t>(100, 0), "no MZ header"});
    for (const Case& c : cases) {
        // Filled beforehand to show that a refused write leaves the caller's buffer as it was,
        // which callers can rely on.
        std::vector<uint8_t> out = {1, 2, 3};
        std::string error;
        EXPECT_FALSE(WriteResources(c.image, SampleResources(), &out, nullptr, &error)) << c.what;
        EXPECT_EQ(error, c.reason) << c.what;
        EXPECT_EQ(out, (std::vector<uint8_t>{1, 2, 3})) << c.what;
    }
}

TEST(Writer, ChecksumIsKeptRightWhenTheImageHadOne) {
    std::string path = Fixture("petarget_reloc.exe");
    if (path.empty()) GTEST_SKIP() << "mingw-built fixtures missing";
    std::vector<uint8_t> image = ReadFile(path);
    PeImage im;
    ASSERT_TRUE(ParsePeImage(image.data(), image.size(), &im, nullptr));
    ASSERT_NE(im.checkSum, 0u); // the linker set one
    // The offset of the checksum field is passed because the field does not count towards its own
    // sum. Matching the linker's value first shows that the function is right before it is used to
    // judge the output.
    EXPECT_EQ(ComputePeChecksum(image.data(), image.size(), im.optionalOffset + sfx::PeOptCheckSum),
              im.checkSum);
    std::vector<uint8_t> out = Rewrite(image, SampleResources());
    PeImage after;
    ASSERT_TRUE(ParsePeImage(out.data(), out.size(), &after, nullptr));
    // A value carried over unchanged from the old image would be stale, as the contents now
    // differ.
    EXPECT_NE(after.checkSum, im.checkSum);
    EXPECT_EQ(ImageProblem(out), ""); // includes the checksum
}

// Layouts that once made the rewriter write a tree it could not read back. The new section must
// start after every address that resolves into an old one, raw data included.
TEST(Writer, HostileLayoutsStillReadBack) {
    // 0x138 in the file. Within a section header the virtual size is at 8 and the raw size at 16,
    // which the two writes below use.
    const uint32_t text = 0x40 + 24 + 224; // the minimal image's one section header
    struct Case {
        const char* what;
        uint32_t virtualSize, rawSize; // of .text, whose raw data starts at 0x200
    };
    // With .text at RVA 0x1000, raw sizes 0x1200 and 0x1400 reach 0x2200 and 0x2400. Going by
    // virtual size alone, the new section would start at 0x2000 or lower and share addresses with
    // .text, and lookups could land in the wrong section.
    const Case cases[] = {
        {"raw data longer than the virtual size", 0x10, 0x1200},
        {"no virtual size, raw data past the next page", 0, 0x1400},
        {"ordinary section (control)", 0x10, 0x200},
    };
    for (const Case& c : cases) {
        std::vector<uint8_t> image = MinimalImage(false);
        sfx::PutU32(&image[text + 8], c.virtualSize);
        sfx::PutU32(&image[text + 16], c.rawSize);
        // Makes the file end exactly where .text does. A shorter file would lack the raw data, and
        // a longer one would be refused for data after the last section.
        image.resize(0x200 + c.rawSize, 0);
        ResourceList list = SampleResources();
        std::vector<uint8_t> out = Rewrite(image, list);
        // Rewrite records a failure but carries on, so this stops the test before an empty image
        // is read.
        ASSERT_FALSE(out.empty()) << c.what;
        ResourceList back;
        std::string error;
        EXPECT_TRUE(ReadResources(out.data(), out.size(), &back, &error))
            << c.what << ": " << error;
        EXPECT_EQ(Lines(back), Lines(list)) << c.what;
        // The payload search must see the end of the new section as the end of the file. It is a
        // second reading of the section table, independent of the resource tree.
        EXPECT_EQ(size_t(sfx::FindPayloadOffsetInMemory(out.data(), out.size())), out.size())
            << c.what;
    }
}
