// A folder of the output changed by someone else between two of its entries: moved away, replaced
// by a link to where it went or by another folder, or a folder above it replaced by a link. The
// POSIX side keeps the folders of one call open for the next; the second entry must still find
// its folder as it stands at its path then, as a walk that kept nothing would: a link there is
// met as a link and not followed, and nothing goes into the folder moved away.
#include "osfs_nofollow.h"
#include "osfs_posix_hook.h"
#include "stubfixture.h"

using namespace testarchive;

namespace {

enum Change { MovedAway, LinkToIt, AnotherFolder };
enum Lands { Nowhere, AtItsPath, InTheMovedFolder };

struct FolderCase {
    const char* what;
    const char* folder; // below the output folder, "/" between components
    const char* below;  // the entries' folder a\b below that folder ("" for itself)
    Change change;
    uint32_t code;        // following no links below the output folder
    Lands lands;          // where the second entry's file is then
    uint32_t controlCode; // following links, as outside that folder
    Lands controlLands;
};

// At the second entry's creation, before its path is walked, the folder goes to root/moved and
// what the case says takes its place.
struct Swap {
    fs::path folder, moved;
    Change change;
    bool done = false;
};

uint32_t SwapBeforeSecond(void* context, osfs::hook::Call call, const char* path) {
    Swap& s = *static_cast<Swap*>(context);
    const std::string suffix = "\\second.txt";
    std::string p = path ? path : "";
    if (call != osfs::hook::CallOpenWrite || s.done || p.size() < suffix.size() ||
        p.compare(p.size() - suffix.size(), suffix.size(), suffix) != 0)
        return 0;
    fs::rename(s.folder, s.moved);
    if (s.change == LinkToIt) fs::create_directory_symlink(s.moved, s.folder);
    if (s.change == AnotherFolder) fs::create_directory(s.folder);
    s.done = true;
    return 0;
}

} // namespace

class FolderSwap : public StubTest {};

TEST_F(FolderSwap, TheNextEntryFindsTheFolderAsItNowStands) {
    const FolderCase cases[] = {
        {"its folder moved away", "a/b", "", MovedAway, osfs::ErrorPathNotFound, Nowhere,
         osfs::ErrorPathNotFound, Nowhere},
        {"its folder replaced by a link to it", "a/b", "", LinkToIt, sfx::ErrorLinkInPath, Nowhere,
         0, InTheMovedFolder},
        {"a folder above replaced by a link to it", "a", "b", LinkToIt, sfx::ErrorLinkInPath,
         Nowhere, 0, InTheMovedFolder},
        {"its folder replaced by another folder", "a/b", "", AnotherFolder, 0, AtItsPath, 0,
         AtItsPath},
    };
    Archive a = Build(Settings(), {Folder("a"), Folder("a\\b"), File("a\\b\\first.txt", "first"),
                                   File("a\\b\\second.txt", "second")});
    for (const FolderCase& c : cases) {
        for (bool noLinks : {true, false}) {
            for (int writers : {1, 4}) {
                SCOPED_TRACE(std::string(c.what) + (noLinks ? "" : ", following links") +
                             ", writers " + std::to_string(writers));
                RemoveAll(root / "temp");
                RemoveAll(root / "moved");
                fs::create_directories(root / "temp");
                fs::path out = Posix(TempSubfolder());
                Swap swap;
                swap.folder = out / c.folder;
                swap.moved = root / "moved";
                swap.change = c.change;
                osfs::hook::Install(SwapBeforeSecond, &swap);
                if (noLinks) osfs::FollowNoLinksBelow(TempSubfolder().c_str());
                stub::Code code = Extract(a, writers);
                osfs::FollowNoLinksBelow(nullptr);
                osfs::hook::Install(nullptr, nullptr);
                ASSERT_TRUE(swap.done);

                EXPECT_EQ(noLinks ? c.code : c.controlCode, code);
                // The moved folder keeps the first entry's file, below where it stood.
                fs::path inMoved = root / "moved" / c.below;
                EXPECT_EQ("first", ReadFile(inMoved / "first.txt"));
                Lands lands = noLinks ? c.lands : c.controlLands;
                EXPECT_EQ(lands == InTheMovedFolder, fs::exists(inMoved / "second.txt"));
                // At its path: in the folder a\b there, reached through no link.
                std::error_code ec;
                bool noLinkOnTheWay = fs::canonical(out / "a/b", ec) == fs::canonical(out) / "a/b";
                EXPECT_EQ(lands == AtItsPath,
                          noLinkOnTheWay && ReadFile(out / "a/b/second.txt") == "second");
            }
        }
    }
}

namespace {
struct RemadeCase {
    const char* what;
    const char* folder; // removed and made again, below the rule's folder ("" for itself)
};
} // namespace

// The run itself removes a folder it went through and makes it again (a clean-up, then the next
// extraction into the same place): the next file goes into the folder made again.
TEST_F(FolderSwap, AFolderRemovedAndMadeAgainIsTheNewOne) {
    const RemadeCase cases[] = {
        {"a folder below", "sub"},
        {"the folder itself", ""},
    };
    for (const RemadeCase& c : cases) {
        SCOPED_TRACE(c.what);
        RemoveAll(root / "out");
        const std::string out = Win(root / "out");
        const std::string folder = *c.folder ? out + "\\" + c.folder : out;
        ASSERT_TRUE(osfs::CreateFolder(out.c_str()));
        osfs::FollowNoLinksBelow(out.c_str());
        if (*c.folder) ASSERT_TRUE(osfs::CreateFolder(folder.c_str()));
        osfs::Handle h = osfs::CreateNew((folder + "\\first.txt").c_str());
        ASSERT_TRUE(h != 0);
        osfs::Close(h);
        EXPECT_TRUE(osfs::RemoveFile((folder + "\\first.txt").c_str()));
        EXPECT_TRUE(osfs::RemoveFolder(folder.c_str()));
        EXPECT_TRUE(osfs::CreateFolder(folder.c_str()));
        h = osfs::CreateNew((folder + "\\second.txt").c_str());
        EXPECT_TRUE(h != 0) << osfs::LastError();
        osfs::Close(h);
        osfs::FollowNoLinksBelow(nullptr);
        EXPECT_TRUE(fs::is_regular_file(root / "out" / c.folder / "second.txt"));
    }
}
