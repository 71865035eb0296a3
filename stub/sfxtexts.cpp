// The list of texts (see sfxtexts.h).
#include "sfxtexts.h"

#include <stdlib.h>
#include <string.h>

namespace stub {

bool AppendText(TextList& list, const char* text) {
    size_t n = strlen(text) + 1;
    if (list.used + n > list.capacity) {
        size_t capacity = list.capacity ? list.capacity : 4096;
        while (list.used + n > capacity)
            capacity *= 2;
        char* grown = static_cast<char*>(realloc(list.data, capacity));
        if (!grown) return false;
        list.data = grown;
        list.capacity = capacity;
    }
    memcpy(list.data + list.used, text, n);
    list.used += n;
    ++list.count;
    return true;
}

void ClearTexts(TextList& list) {
    free(list.data);
    list.data = 0;
    list.used = list.capacity = 0;
    list.count = 0;
}

const char* NextText(const TextList& list, const char* text) {
    if (list.used == 0) return 0;
    if (!text) return list.data;
    const char* next = text + strlen(text) + 1;
    return next < list.data + list.used ? next : 0;
}

const char* PreviousText(const TextList& list, const char* text) {
    if (list.used == 0) return 0;
    const char* end = text ? text : list.data + list.used;
    if (end == list.data) return 0;
    const char* p = end - 1; // the terminator of the text before
    while (p > list.data && p[-1] != 0)
        --p;
    return p;
}

void DropLastTexts(TextList& list, uint32_t n) {
    for (; n > 0 && list.count > 0; --n) {
        const char* last = PreviousText(list, 0);
        list.used = size_t(last - list.data);
        --list.count;
    }
}

} // namespace stub
