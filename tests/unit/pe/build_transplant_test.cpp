// The build job with the real transplant behind its hook: an archive, also one that only
// extracts, takes the icon and version of the executable named in its request, and its payload
// still reads back whole behind the rewritten image.
#include <gtest/gtest.h>

#include "petestutil.h"
#include "sfxformat.h"
#include "tvbuild.h"
#include "tvresources.h"

using namespace petest;

namespace {

// Runs a whole build with tv::TransplantResourcesInImage as the host's hook and examines the
// archive that comes out. BuildWith lays out a source tree, validates and builds, then cuts the
// archive where its payload begins: the front part is checked as an image and its resources are
// listed, while a separate Python reader extracts the payload for comparison with the source
// files. The tests then compare those resources with the program's own, or the front of the
// archive with the untouched stub. Paths are kept in POSIX form for the test helpers and turned to
// backslashes for the build request.
std::string Win(std::string posix) {
    for (char& c : posix)
        if (c == '/') c = '\\';
    return posix;
}

void Transplant(void*, const std::string& executable, std::vector<uint8_t>& image,
                const std::function<bool()>& turn) {
    tv::TransplantResourcesInImage(executable, &image, turn);
}

struct Built {
    std::vector<uint8_t> archive;
    tv::ResourceList resources;
};

// Packs a tree holding `program` (copied in as bin/prog.exe) and a text file.
Built BuildWith(const TempFolder& tmp, const std::string& program, uint8_t mode,
                const std::vector<uint8_t>& stub) {
    std::string src = tmp.path + "/src/";
    EXPECT_EQ(0, Run("mkdir -p '" + src + "bin'"));
    WriteFile(src + "readme.txt", std::vector<uint8_t>(5000, 'r'));
    if (!program.empty()) WriteFile(src + "bin/prog.exe", ReadFile(program));
    tv::BuildRequest r;
    r.Source = Win(src);
    r.Target = Win(tmp.path + "/out/setup.exe");
    r.ExecutableFile = program.empty() ? "" : Win(src + "bin/prog.exe");
    r.ExtractionMode = mode;
    tv::BuildOptions options;
    options.Inputs.StubImage = {stub.data(), static_cast<uint32_t>(stub.size())};
    options.Inputs.ArchiveId = tv::FixedArchiveId(0);
    options.ParametersComplete = true;
    options.OverwriteTarget = true;
    options.ShowSuccessMessage = false;
    tv::BuildHost host;
    host.TransplantResources = Transplant;
    EXPECT_TRUE(tv::ValidateBuild(r, options, host));
    EXPECT_TRUE(tv::BuildArchive(r, options, host));
    Built b;
    b.archive = ReadFile(tmp.path + "/out/setup.exe");
    int32_t payload = sfx::FindPayloadOffsetInMemory(b.archive.data(), b.archive.size());
    EXPECT_GT(payload, 0);
    std::vector<uint8_t> image(b.archive.begin(), b.archive.begin() + payload);
    EXPECT_EQ("", ImageProblem(image));
    b.resources = ResourcesOf(image);
    // The independent reader walks the payload behind the new image and gets the tree back.
    EXPECT_EQ(0, Run(std::string(PE_PYTHON) + " '" PE_SFXREAD "' extract '" + tmp.path +
                     "/out/setup.exe' '" + tmp.path + "/x' >/dev/null"));
    EXPECT_EQ(ReadFile(src + "readme.txt"), ReadFile(tmp.path + "/x/readme.txt"));
    if (!program.empty()) EXPECT_EQ(ReadFile(program), ReadFile(tmp.path + "/x/bin/prog.exe"));
    return b;
}

// The language is not compared, so the first match in list order wins. The result points into list
// and is valid only as long as the list is; null means no such resource.
const tv::Resource* Find(const tv::ResourceList& list, uint16_t type, const tv::ResName& name) {
    for (const tv::Resource& r : list)
        if (!r.type.isText && r.type.id == type && tv::SameName(r.name, name)) return &r;
    return nullptr;
}

} // namespace

TEST(BuildTransplant, ExtractOnlyArchiveTakesIconAndVersionOfTheNamedProgram) {
    std::string stubPath = Fixture("petarget.exe");
    std::string regedit = WineProgram("regedit.exe");
    if (stubPath.empty() || regedit.empty()) GTEST_SKIP() << "fixtures or Wine programs missing";
    std::vector<uint8_t> stub = ReadFile(stubPath);
    tv::ResourceList source = ResourcesOfFile(regedit);
    // 14 is the Windows resource type for icon groups, 16 the one for version information.
    std::vector<tv::ResName> groups = tv::ListNames(source, tv::ResId(14));
    ASSERT_FALSE(groups.empty());

    struct Case {
        uint8_t mode;
    } cases[] = {{0}, {1}};
    for (const Case& c : cases) {
        TempFolder tmp;
        Built b = BuildWith(tmp, regedit, c.mode, stub);
        // The group goes under the name MAINICON, whatever it is called in the program.
        const tv::Resource* group = Find(b.resources, 14, tv::ResText("MAINICON"));
        ASSERT_NE(nullptr, group) << "mode " << int(c.mode);
        // The expected group is the first one listed, in the language a default lookup picks. Its
        // data holds the icon ids, so equal bytes also mean that the ids were kept.
        const tv::Resource* first =
            tv::FindDefault(source, tv::ResId(14), groups[0], tv::SystemLookupLanguages());
        ASSERT_NE(nullptr, first);
        EXPECT_EQ(first->data, group->data) << "mode " << int(c.mode);
        EXPECT_EQ(tv::ListNames(source, tv::ResId(16)).size(),
                  tv::ListNames(b.resources, tv::ResId(16)).size());
        // Without this, the equal counts above would also hold if neither side had a version.
        EXPECT_FALSE(tv::ListNames(b.resources, tv::ResId(16)).empty());
    }
}

TEST(BuildTransplant, NoProgramOrABatchFileLeavesTheStubImageAsItWas) {
    std::string stubPath = Fixture("petarget.exe");
    if (stubPath.empty()) GTEST_SKIP() << "fixtures missing";
    std::vector<uint8_t> stub = ReadFile(stubPath);
    TempFolder tmp;
    Built none = BuildWith(tmp, "", 0, stub);
    // Only the stub's length is compared, because the payload follows it in the archive.
    EXPECT_TRUE(std::equal(stub.begin(), stub.end(), none.archive.begin()));

    TempFolder tmp2;
    WriteFile(tmp2.File("run.bat"), std::vector<uint8_t>{'@', 'e', 'c', 'h', 'o', '\r', '\n'});
    // BuildWith stores the batch text as bin/prog.exe, so the request names an .exe whose content
    // is no Windows program and has no resources to take.
    Built bat = BuildWith(tmp2, tmp2.File("run.bat"), 0, stub);
    EXPECT_TRUE(std::equal(stub.begin(), stub.end(), bat.archive.begin()));
}
