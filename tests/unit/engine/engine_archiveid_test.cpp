// The ArchiveId generator and the ArchiveId's text form.
#include <gtest/gtest.h>

#include <set>
#include <vector>

#include "tvarchiveid.h"

namespace {

// Tests the number generator by drawing sequences from known seeds, and the text form by parsing
// and writing back. The generator's state is shared by the whole process, so Draw seeds it before
// each sequence and no result depends on earlier draws.
std::vector<uint32_t> Draw(uint32_t seed, int count) {
    tv::SeedArchiveIds(seed);
    std::vector<uint32_t> numbers;
    for (int i = 0; i < count; ++i)
        numbers.push_back(tv::NextArchiveIdNumber());
    return numbers;
}

TEST(ArchiveIdGenerator, FollowsTheSeedAndStaysBelowTheLimit) {
    std::vector<uint32_t> first = Draw(7, 10000);
    EXPECT_EQ(first, Draw(7, 10000));
    // Consecutive seeds (ticks of a clock) start different sequences.
    EXPECT_NE(first[0], Draw(8, 1)[0]);
    std::set<uint32_t> distinct(first.begin(), first.end());
    // Allows up to nine repeats in 10000 draws, while a short cycle would fail.
    EXPECT_GT(distinct.size(), 9990u);
    for (uint32_t n : first)
        EXPECT_LT(n, tv::ArchiveIdNumberLimit);
}

TEST(ArchiveIdText, ParsesOnlyTheFormTheMakerWrites) {
    const struct {
        const char* text;
        bool ok;
        uint32_t number;
    } cases[] = {
        {"0000000000", true, 0},          {"001A2B3C4D", true, 0x1A2B3C4D},
        {"007FFFFFFE", true, 0x7FFFFFFE}, {"007FFFFFFF", false, 0},
        {"001a2b3c4d", false, 0},         {"1A2B3C4D", false, 0},
        {"001A2B3C4D0", false, 0},        {"00 A2B3C4D", false, 0},
    };
    for (const auto& c : cases) {
        // No case expects 12345, so a parser that reports success without storing a number is
        // caught, even for zero.
        uint32_t n = 12345;
        EXPECT_EQ(tv::ParseArchiveId(c.text, &n), c.ok) << c.text;
        if (!c.ok) continue;
        EXPECT_EQ(n, c.number) << c.text;
        EXPECT_EQ(tv::ArchiveIdText(n), c.text);
    }
}

} // namespace
