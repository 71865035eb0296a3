// An inflater that cannot start (zlib finds no memory for its state) is a shortage of memory, not
// a damaged block: the extraction ends with 8, naming the file, and the block is not blamed.
#include <dlfcn.h>

#include <atomic>

#include "stubfixture.h"

using namespace testarchive;

namespace {
std::atomic<bool> g_failStart(false);
}

// Takes the place of zlib's own start of an inflater for this program, and hands every call on
// to it unless a test asks for the failure.
extern "C" int inflateInit_(z_streamp stream, const char* version, int size) {
    if (g_failStart) return Z_MEM_ERROR;
    typedef int (*Start)(z_streamp, const char*, int);
    static Start real = reinterpret_cast<Start>(dlsym(RTLD_NEXT, "inflateInit_"));
    return real(stream, version, size);
}

class Inflater : public StubTest {};

TEST_F(Inflater, OneThatCannotStartIsOutOfMemory) {
    const Archive a = Build(Settings(), {File("first.txt", "first"), File("second.txt", "second")});
    EXPECT_EQ(0u, Extract(a)); // the control: zlib's own start runs
    EXPECT_EQ("second", ReadFile(Posix(TempSubfolder()) / "second.txt"));
    g_failStart = true;
    stub::Code code = Extract(a, 1);
    g_failStart = false;
    EXPECT_EQ(osfs::ErrorNotEnoughMemory, code);
    EXPECT_EQ(TempSubfolder() + "first.txt", run.detail);
}
