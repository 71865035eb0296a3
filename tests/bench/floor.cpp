// The floor of extraction under Wine: creates the folders and files of a tree with the same
// names, sizes and times as an archive's, one after another on one thread, with nothing to
// inflate. scripts/bench times an archive's run against it.
//
//   floor.exe MANIFEST OUTFOLDER     (MANIFEST: see manifest.h)
#include <windows.h>

#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "manifest.h"
#include "sfxformat.h"

namespace {

// Files are written in pieces of one archive block, as the extractor writes them.
const DWORD WriteChunk = sfx::SourceBlockSize;

struct Floor {
    char path[MAX_PATH];
    size_t rootLength;
    const char* buffer; // WriteChunk zero bytes
};

bool Fail(const char* what, const char* path) {
    fprintf(stderr, "floor: %s %s (error %lu)\n", what, path, GetLastError());
    return false;
}

bool SetPath(Floor* f, const char* rel, size_t length) {
    if (f->rootLength + 1 + length >= MAX_PATH) return false;
    f->path[f->rootLength] = '\\';
    memcpy(f->path + f->rootLength + 1, rel, length);
    f->path[f->rootLength + 1 + length] = 0;
    return true;
}

bool MakeFolder(Floor* f) {
    if (CreateDirectoryA(f->path, nullptr) || GetLastError() == ERROR_ALREADY_EXISTS) return true;
    return Fail("cannot create folder", f->path);
}

bool MakeFile(Floor* f, unsigned long long size, unsigned long long time) {
    HANDLE h = CreateFileA(f->path, GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL,
                           nullptr);
    if (h == INVALID_HANDLE_VALUE) return Fail("cannot create", f->path);
    bool ok = true;
    while (ok && size > 0) {
        DWORD piece = size < WriteChunk ? static_cast<DWORD>(size) : WriteChunk;
        DWORD written = 0;
        ok = WriteFile(h, f->buffer, piece, &written, nullptr) && written == piece;
        size -= piece;
    }
    FILETIME ft;
    ft.dwLowDateTime = static_cast<DWORD>(time);
    ft.dwHighDateTime = static_cast<DWORD>(time >> 32);
    if (ok) ok = SetFileTime(h, nullptr, nullptr, &ft) != 0;
    if (!ok) Fail("cannot write", f->path);
    CloseHandle(h);
    return ok;
}

} // namespace

int main(int argc, char** argv) {
    if (argc != 3) {
        fprintf(stderr, "usage: floor.exe MANIFEST OUTFOLDER\n");
        return 2;
    }
    Floor f;
    f.rootLength = strlen(argv[2]);
    if (f.rootLength >= MAX_PATH) return 2;
    memcpy(f.path, argv[2], f.rootLength + 1);
    f.buffer = static_cast<const char*>(
        VirtualAlloc(nullptr, WriteChunk, MEM_COMMIT | MEM_RESERVE, PAGE_READWRITE));
    DWORD length = 0;
    char* text = manifest::Read(argv[1], &length);
    if (!text || !f.buffer) {
        Fail("cannot read", argv[1]);
        return 1;
    }
    bool ok = manifest::ForEach(text, length, [&f](const manifest::Item& item) {
        if (!SetPath(&f, item.path, item.length)) return false;
        return item.folder ? MakeFolder(&f) : MakeFile(&f, item.size, item.time);
    });
    return ok ? 0 : 1;
}
