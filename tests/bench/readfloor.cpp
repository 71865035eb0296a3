// The floor of the maker's reading under Wine: opens, reads and closes every file of the corpus
// on a few threads, nothing else (no listing, no packing, no writing). scripts/bench times the
// maker against it: what the maker takes beyond it is the scan, the packing and the writing.
//
//   readfloor.exe MANIFEST SOURCEFOLDER [THREADS]     (MANIFEST: see manifest.h; 3 threads, as
//                                                       the maker has 3 readers)
// The files are taken in manifest order from one counter, and read in pieces of one archive
// block, each into the thread's own buffer, as the maker's readers read them.
#include <windows.h>

#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <string>
#include <vector>

#include "manifest.h"
#include "sfxformat.h"

namespace {

const DWORD ReadChunk = sfx::SourceBlockSize;

struct Work {
    std::vector<std::string> files; // full paths
    volatile LONG next = -1;
    volatile LONG failed = 0;
};

DWORD WINAPI Reader(void* argument) {
    Work& w = *static_cast<Work*>(argument);
    char* buffer = static_cast<char*>(
        VirtualAlloc(nullptr, ReadChunk, MEM_COMMIT | MEM_RESERVE, PAGE_READWRITE));
    if (!buffer) return InterlockedExchange(&w.failed, 1), 1;
    for (;;) {
        LONG i = InterlockedIncrement(&w.next);
        if (i >= LONG(w.files.size()) || w.failed) break;
        const char* path = w.files[i].c_str();
        HANDLE h =
            CreateFileA(path, GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr);
        if (h == INVALID_HANDLE_VALUE) {
            fprintf(stderr, "readfloor: cannot open %s (error %lu)\n", path, GetLastError());
            InterlockedExchange(&w.failed, 1);
            break;
        }
        DWORD got = 0;
        while (ReadFile(h, buffer, ReadChunk, &got, nullptr) && got == ReadChunk) {
        }
        CloseHandle(h);
    }
    VirtualFree(buffer, 0, MEM_RELEASE);
    return 0;
}

} // namespace

int main(int argc, char** argv) {
    if (argc != 3 && argc != 4) {
        fprintf(stderr, "usage: readfloor.exe MANIFEST SOURCEFOLDER [THREADS]\n");
        return 2;
    }
    int threads = argc == 4 ? atoi(argv[3]) : 3;
    if (threads < 1 || threads > 64) return 2;
    DWORD length = 0;
    char* text = manifest::Read(argv[1], &length);
    if (!text) {
        fprintf(stderr, "readfloor: cannot read %s\n", argv[1]);
        return 1;
    }
    Work w;
    const std::string root = argv[2];
    if (!manifest::ForEach(text, length, [&](const manifest::Item& item) {
            if (!item.folder) w.files.push_back(root + "\\" + item.path);
            return true;
        }))
        return 1;
    std::vector<HANDLE> started;
    for (int i = 0; i < threads; ++i) {
        HANDLE t = CreateThread(nullptr, 0, Reader, &w, 0, nullptr);
        if (t) started.push_back(t);
    }
    if (started.empty()) return 1;
    WaitForMultipleObjects(DWORD(started.size()), started.data(), TRUE, INFINITE);
    return w.failed ? 1 : 0;
}
