// The floor of extraction under Wine: creates the folders and files of a tree with the same
// names, sizes and times as an archive's, one after another on one thread, with nothing to
// inflate. scripts/bench times an archive's run against it.
//
//   floor.exe MANIFEST OUTFOLDER
//
// MANIFEST is plain text in the ANSI code page, one item a line, folders before their content:
//   D <relative path>
//   F <size> <FILETIME as a decimal number> <relative path>
#include <windows.h>

#include <stdio.h>
#include <stdlib.h>
#include <string.h>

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

// One manifest line (without its line break).
bool Apply(Floor* f, char* line, size_t length) {
    if (length < 3 || line[1] != ' ') return length == 0;
    if (line[0] == 'D') return SetPath(f, line + 2, length - 2) && MakeFolder(f);
    if (line[0] != 'F') return false;
    line[length] = 0;
    char* p = line + 2;
    unsigned long long size = strtoull(p, &p, 10);
    unsigned long long time = strtoull(p, &p, 10);
    if (*p != ' ') return false;
    ++p;
    return SetPath(f, p, strlen(p)) && MakeFile(f, size, time);
}

char* ReadManifest(const char* name, DWORD* length) {
    HANDLE h = CreateFileA(name, GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr);
    if (h == INVALID_HANDLE_VALUE) return nullptr;
    DWORD size = GetFileSize(h, nullptr);
    char* text = static_cast<char*>(malloc(size + 1));
    bool ok = text && size != INVALID_FILE_SIZE && ReadFile(h, text, size, length, nullptr) &&
              *length == size;
    CloseHandle(h);
    if (!ok) {
        free(text);
        return nullptr;
    }
    return text;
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
    char* text = ReadManifest(argv[1], &length);
    if (!text || !f.buffer) {
        Fail("cannot read", argv[1]);
        return 1;
    }
    size_t lineNumber = 0;
    for (char *line = text, *end = text + length; line < end;) {
        char* stop = static_cast<char*>(memchr(line, '\n', end - line));
        if (!stop) stop = end;
        ++lineNumber;
        if (!Apply(&f, line, stop - line)) {
            fprintf(stderr, "floor: stopped at manifest line %u\n", unsigned(lineNumber));
            return 1;
        }
        line = stop + 1;
    }
    return 0;
}
