// A decompressor that cannot start (libdeflate finds no memory for its tables) is a shortage of
// memory, not a damaged block: the extraction ends with 8, naming the file, and the block is not
// blamed.
#include <stdlib.h>

#include <atomic>

#include <libdeflate.h>

#include "stubfixture.h"

using namespace testarchive;

namespace {
std::atomic<bool> g_failStart(false);

// libdeflate's memory, failing when a test asks for it.
void* Allocate(size_t size) {
    return g_failStart ? nullptr : malloc(size);
}
} // namespace

class Inflater : public StubTest {};

TEST_F(Inflater, OneThatCannotStartIsOutOfMemory) {
    libdeflate_set_memory_allocator(Allocate, free);
    const Archive a = Build(Settings(), {File("first.txt", "first"), File("second.txt", "second")});
    EXPECT_EQ(0u, Extract(a)); // the control: the decompressor starts
    EXPECT_EQ("second", ReadFile(Posix(TempSubfolder()) / "second.txt"));
    g_failStart = true;
    stub::Code code = Extract(a, 1);
    g_failStart = false;
    EXPECT_EQ(osfs::ErrorNotEnoughMemory, code);
    EXPECT_EQ(TempSubfolder() + "first.txt", run.detail);
}
