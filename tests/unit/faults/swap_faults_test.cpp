// A file swapped for another one at the moment its attributes are set: someone who can write into
// the output folder puts a hard link to a file of theirs (or of the user's) at the path between
// the writing and the attributes. The attributes land on the file written, never on the other.
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include "osfs_posix_hook.h"
#include "stubfixture.h"

using namespace testarchive;

namespace {

struct Swap {
    std::string suffix; // of the seam path at whose attributes the swap happens
    fs::path victim, at;
    bool done = false;
};

uint32_t SwapBeforeAttributes(void* context, osfs::hook::Call call, const char* path) {
    Swap& s = *static_cast<Swap*>(context);
    std::string p = path ? path : "";
    if (call != osfs::hook::CallSetAttributes || s.done || p.size() < s.suffix.size() ||
        p.compare(p.size() - s.suffix.size(), s.suffix.size(), s.suffix) != 0)
        return 0;
    fs::path link = s.at.string() + ".swap";
    if (::link(s.victim.c_str(), link.c_str()) == 0 && rename(link.c_str(), s.at.c_str()) == 0)
        s.done = true;
    return 0;
}

} // namespace

class SwapFaults : public StubTest {};

TEST_F(SwapFaults, AttributesLandOnTheFileWritten) {
    fs::path victim = root / "victim.txt";
    std::ofstream(victim) << "someone else's";
    Entry ro = File("ro.txt", "read only");
    ro.attributes = sfx::AttrArchive | sfx::AttrReadOnly;
    Archive a = Build(Settings(), {File("first.txt", "first"), ro});
    for (int writers : {1, 4}) { // written by the extracting thread, or by a writer thread
        SCOPED_TRACE("writers " + std::to_string(writers));
        RemoveAll(root / "temp");
        fs::create_directories(root / "temp");
        fs::permissions(victim, fs::perms::owner_write, fs::perm_options::add);
        Swap swap;
        swap.suffix = "\\ro.txt";
        swap.victim = victim;
        swap.at = Posix(TempSubfolder()) / "ro.txt";
        osfs::hook::Install(SwapBeforeAttributes, &swap);
        stub::Code code = Extract(a, writers);
        osfs::hook::Install(nullptr, nullptr);
        ASSERT_TRUE(swap.done);
        EXPECT_EQ(0u, code);
        struct stat st;
        ASSERT_EQ(0, stat(victim.c_str(), &st));
        EXPECT_NE(0u, st.st_mode & S_IWUSR) << "the other file was made read-only";
    }
}
