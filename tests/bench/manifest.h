// The manifest of scripts/bench (scripts/lib/benchcorpus.py writes it): the corpus's folders and
// files, one item a line, in the ANSI code page, folders before their content:
//   D <relative path>
//   F <size> <FILETIME as a decimal number> <relative path>
// Read by the bench's floor programs (floor.cpp, readfloor.cpp).
#ifndef BENCH_MANIFEST_H
#define BENCH_MANIFEST_H

#include <windows.h>

#include <stdio.h>
#include <stdlib.h>
#include <string.h>

namespace manifest {

struct Item {
    bool folder;
    unsigned long long size, time; // files only
    const char* path;              // relative, zero-terminated inside the manifest's text
    size_t length;
};

// The whole manifest, zero-terminated; null when it cannot be read.
inline char* Read(const char* name, DWORD* length) {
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
    text[size] = 0;
    return text;
}

// One line (its line break replaced by a zero); false when it is neither a folder nor a file.
inline bool Parse(char* line, size_t length, Item* item) {
    if (length < 3 || line[1] != ' ') return false;
    line[length] = 0;
    item->folder = line[0] == 'D';
    item->size = item->time = 0;
    char* p = line + 2;
    if (!item->folder) {
        if (line[0] != 'F') return false;
        item->size = strtoull(p, &p, 10);
        item->time = strtoull(p, &p, 10);
        if (*p != ' ') return false;
        ++p;
    }
    item->path = p;
    item->length = strlen(p);
    return true;
}

// Calls apply(const Item&) for every line in order, until it returns false; false then, or when a
// line is not an item (after telling which).
template <class Apply> bool ForEach(char* text, DWORD length, Apply apply) {
    size_t lineNumber = 0;
    for (char *line = text, *end = text + length; line < end;) {
        char* stop = static_cast<char*>(memchr(line, '\n', end - line));
        if (!stop) stop = end;
        ++lineNumber;
        Item item;
        if (stop > line && (!Parse(line, stop - line, &item) || !apply(item))) {
            fprintf(stderr, "stopped at manifest line %u\n", unsigned(lineNumber));
            return false;
        }
        line = stop + 1;
    }
    return true;
}

} // namespace manifest

#endif
