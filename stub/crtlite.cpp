// The handful of C run-time functions the stub and libdeflate call, on kernel32 alone: the stub then
// names no DLL but kernel32 in its image, so nothing is loaded for it at start-up before its
// first line narrows the DLL search (msvcrt.dll would be, from the archive's folder where a
// loader does not treat it as a known DLL). Memory comes from the process heap; a failed
// allocation gives 0, as the stub expects.
#include <windows.h>

#include <stddef.h>

extern "C" {

void* malloc(size_t size) {
    return HeapAlloc(GetProcessHeap(), 0, size ? size : 1);
}

void free(void* block) {
    if (block) HeapFree(GetProcessHeap(), 0, block);
}

void* realloc(void* block, size_t size) {
    if (!block) return malloc(size);
    return HeapReAlloc(GetProcessHeap(), 0, block, size ? size : 1);
}

void* memcpy(void* to, const void* from, size_t count) {
    void* d = to;
    __asm__ volatile("rep movsb" : "+D"(d), "+S"(from), "+c"(count) : : "memory");
    return to;
}

void* memset(void* to, int value, size_t count) {
    void* d = to;
    __asm__ volatile("rep stosb" : "+D"(d), "+c"(count) : "a"(value) : "memory");
    return to;
}

int memcmp(const void* a, const void* b, size_t count) {
    const unsigned char* x = static_cast<const unsigned char*>(a);
    const unsigned char* y = static_cast<const unsigned char*>(b);
    for (; count > 0; --count, ++x, ++y)
        if (*x != *y) return *x - *y;
    return 0;
}

size_t strlen(const char* text) {
    const char* p = text;
    while (*p)
        ++p;
    return static_cast<size_t>(p - text);
}

int strcmp(const char* a, const char* b) {
    while (*a && *a == *b)
        ++a, ++b;
    return static_cast<unsigned char>(*a) - static_cast<unsigned char>(*b);
}

} // extern "C"
