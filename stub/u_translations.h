// The extractor's two status lines in 38 languages (Chinese in both scripts) and the choice of
// the row.
#ifndef U_TRANSLATIONS_H
#define U_TRANSLATIONS_H

#include <stdint.h>

namespace stub {

const int LanguageCount = 39;

// Primary language id (low 8 bits of a Windows language id) that selects each row; row 0 is
// English and stands for every language without a row of its own.
extern const uint8_t LanguageIds[LanguageCount];
// The ANSI code page of each row's bytes, from which the row is converted to UTF-16 for drawing.
extern const uint16_t CodePages[LanguageCount];
// The first status line and the second one (drawn with "..." after it), as ANSI bytes of each
// row's code page.
extern const char* const InitTexts[LanguageCount];
extern const char* const WaitTexts[LanguageCount];

// Rows chosen by a whole language id, before its primary language: the Simplified Chinese row.
struct SublanguageRow {
    uint16_t languageId;
    uint8_t row;
};
const int SublanguageRowCount = 2;
extern const SublanguageRow SublanguageRows[SublanguageRowCount];

// The row for a Windows language id: a row of SublanguageRows for the id itself, else its primary
// language (the low 8 bits) decides, so that every other sublanguage gets the same row.
inline uint8_t LanguageIndexFor(uint16_t languageId) {
    for (int i = 0; i < SublanguageRowCount; ++i)
        if (SublanguageRows[i].languageId == languageId) return SublanguageRows[i].row;
    uint8_t primary = static_cast<uint8_t>(languageId & 0xFF);
    for (int i = 1; i < LanguageCount; ++i)
        if (LanguageIds[i] == primary) return static_cast<uint8_t>(i);
    return 0;
}

} // namespace stub

#endif
