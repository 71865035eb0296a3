// The progress bar's figures and the choice and bytes of the status lines.
#include <gtest/gtest.h>

#include <set>
#include <string>

#include "sfxprogress.h"
#include "u_translations.h"

TEST(ProgressBar, FillAndPercentText) {
    struct Case {
        int64_t done, total;
        int end;
        const char* percent;
    } cases[] = {
        {0, 0, 16, "0 %"}, // no total: an empty bar
        {0, 1000, 16, "0 %"},
        {1, 2, 160, "50 %"},
        {1, 8, 52, "12 %"},        // 12.5: a tie goes to the even number
        {3, 8, 124, "38 %"},       // 37.5
        {5, 8, 196, "62 %"},       // 62.5
        {999, 1000, 303, "100 %"}, // 99.9 rounds up, the bar is one pixel short
        {1, 1, 304, "100 %"},
        {5, 4, 304, "100 %"}, // never past the well
        {int64_t(3) << 40, int64_t(4) << 40, 232, "75 %"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.done) + "/" + std::to_string(c.total));
        stub::BarView v = stub::ComputeBar(c.done, c.total);
        EXPECT_EQ(c.end, v.end);
        EXPECT_STREQ(c.percent, v.percent);
    }
}

TEST(Languages, PrimaryLanguageChoosesTheRow) {
    struct Case {
        uint16_t id;
        int row;
    } cases[] = {
        {0x0409, 0},  {0x0809, 0},                // English has no row of its own
        {0x0429, 0},                              // Persian is missing from the table
        {0x0804, 38}, {0x1004, 38},               // Simplified Chinese: China, Singapore
        {0x0404, 37}, {0x0C04, 37}, {0x1404, 37}, // Taiwan, Hong Kong, Macao: Traditional
        {0x0004, 37},                             // Chinese without a sublanguage
        {0x0416, 26}, {0x0816, 26},               // Portuguese of Brazil and of Portugal
        {0x0407, 7},  {0x0C07, 7},  {0x0405, 1},  {0x0411, 19},
        {0x042A, 36}, {0x041A, 15}, {0x081A, 15}, // Serbian (Latin) shares the Croatian row
    };
    for (const Case& c : cases)
        EXPECT_EQ(c.row, stub::LanguageIndexFor(c.id)) << std::hex << c.id;

    // Every primary language has one row; the rows reached by a whole id come on top.
    std::set<int> ids, bySublanguage;
    for (const stub::SublanguageRow& r : stub::SublanguageRows)
        bySublanguage.insert(r.row);
    for (int i = 1; i < stub::LanguageCount; ++i)
        if (!bySublanguage.count(i)) ids.insert(stub::LanguageIds[i]);
    EXPECT_EQ(size_t(stub::LanguageCount - 1 - bySublanguage.size()), ids.size());
    for (int i = 0; i < stub::LanguageCount; ++i) {
        EXPECT_STRNE("", stub::InitTexts[i]);
        EXPECT_STRNE("", stub::WaitTexts[i]);
    }
}

TEST(Languages, RowsAreBytesOfTheirCodePage) {
    struct Case {
        int row;
        bool wait;
        std::string bytes;
    } cases[] = {
        {0, false, "Initialization"},
        {1, true,
         "\xC8"
         "ekejte pros\xEDm"}, // code page 1250
        {7, true, "Bitte warten"},
        {28, true,
         "\xCF\xEE\xE6\xE0\xEB\xF3\xE9\xF1\xF2\xE0, \xEF\xEE\xE4\xEE\xE6\xE4\xE8\xF2\xE5"},
        {19, false, "\x8F\x89\x8A\xFA\x89\xBB"}, // code page 932
        {37, true, "\xBD\xD0\xB5\x79\xAD\xD4"},  // code page 950
        {38, true, "\xC7\xEB\xC9\xD4\xBA\xF2"},  // code page 936: "请稍候"
        {38, false, "\xB3\xF5\xCA\xBC\xBB\xAF"}, // "初始化"
        // Code page 1258: a vowel that carries a tone keeps the tone as a combining mark.
        {36, true, "Vui Lo\xCCng \xD0\xF5\xF2i"},
        {36, false,
         "\xD0"
         "ang la\xCCm vi\xEA\xF2"
         "c"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.row);
        EXPECT_EQ(c.bytes, std::string(c.wait ? stub::WaitTexts[c.row] : stub::InitTexts[c.row]));
    }
    // The code page each row is converted from when it is drawn.
    const int pages[][2] = {{0, 1252},  {1, 1250}, {19, 932}, {28, 1251},
                            {36, 1258}, {37, 950}, {38, 936}};
    for (const auto& page : pages)
        EXPECT_EQ(page[1], stub::CodePages[page[0]]) << page[0];
}
