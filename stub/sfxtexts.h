// A growable list of zero-terminated texts kept end to end in one heap block: the files and
// folders a run created, in the order it created them.
#ifndef SFXTEXTS_H
#define SFXTEXTS_H

#include <stddef.h>
#include <stdint.h>

namespace stub {

struct TextList {
    char* data;
    size_t used;
    size_t capacity;
    uint32_t count;
};
bool AppendText(TextList& list, const char* text); // false when memory runs out
void ClearTexts(TextList& list);                   // empties the list and frees its block
// The text after `text` (0 for the first one), or 0 after the last.
const char* NextText(const TextList& list, const char* text);
// The text before `text` (0 for the last one), or 0 before the first.
const char* PreviousText(const TextList& list, const char* text);
// Forgets the last n texts of the list.
void DropLastTexts(TextList& list, uint32_t n);

} // namespace stub

#endif
