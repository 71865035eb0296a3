// The ArchiveId generator and the ArchiveId's text form, where a build takes its ArchiveId from,
// and the reproducible build's epoch.
#include <gtest/gtest.h>

#include <string.h>

#include <set>
#include <vector>

#include "engine_fixture.h"
#include "tvarchiveid.h"
#include "tvreproducible.h"
#include "u_messages.h"

namespace {

using namespace enginetest;

std::vector<uint32_t> Draw(uint32_t seed, int count) {
    tv::ArchiveIdGenerator generator(seed);
    std::vector<uint32_t> numbers;
    for (int i = 0; i < count; ++i)
        numbers.push_back(generator.Next());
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

TEST(SourceDateEpoch, OnlyADecimalNumberOfSecondsIsAnEpoch) {
    const struct {
        const char* text;
        int64_t epoch; // -1: none, -2: malformed
    } cases[] = {
        {nullptr, -1},
        {"", -1},
        {"0", 0},
        {"1600000000", 1600000000},
        {"4294967295", 4294967295ll},
        {"4294967296", -2},
        {"99999999999999999999", -2},
        {"-1", -2},
        {"+5", -2},
        {" 5", -2},
        {"5 ", -2},
        {"5s", -2},
        {"0x10", -2},
        {"1.5", -2},
    };
    for (const auto& c : cases)
        EXPECT_EQ(c.epoch, tv::ParseSourceDateEpoch(c.text)) << (c.text ? c.text : "(unset)");
}

std::string IdOf(const Archive& a) {
    return std::string(reinterpret_cast<const char*>(a.header + sfx::HeaderArchiveId),
                       sfx::ArchiveIdChars);
}

TEST_F(EngineTest, TheArchiveIdComesFromTheSourceTheOptionsCarry) {
    MakeFile("f.txt", {'x'});
    tv::ArchiveIdGenerator drawn(5), same(5);
    const struct {
        const char* what;
        tv::ArchiveIdSource source;
        std::string id;
    } cases[] = {
        {"fixed", tv::FixedArchiveId(0x1A2B3C4D), "001A2B3C4D"},
        {"drawn", tv::DrawnFrom(drawn), tv::ArchiveIdText(same.Next())},
        {"drawn again", tv::DrawnFrom(drawn), tv::ArchiveIdText(same.Next())},
    };
    for (const auto& c : cases) {
        tv::BuildOptions o = Quiet();
        o.Inputs.ArchiveId = c.source;
        Recorder rec;
        ASSERT_TRUE(tv::BuildArchive(Request(root + "t.exe"), o, rec.Host(false))) << c.what;
        EXPECT_EQ(c.id, IdOf(ParseArchive(root + "t.exe"))) << c.what;
    }
}

// A reproducible build: the ArchiveId is the number of every byte of the archive written with
// ArchiveId 0, so one tree gives one archive on any number of threads, and a change of content
// gives another id. A raw file of more than the gathered writes goes to the target directly.
TEST_F(EngineTest, AnArchiveIdFromContentIsTheNumberOfTheArchivesBytes) {
    MakeFile("big.bin", PatternBytes(3 << 20, 4));
    MakeFile("small.txt", {'s'});
    auto build = [&](const std::string& name, uint32_t workers) {
        tv::BuildRequest r = Request(root + name);
        r.Compressed = false;
        r.SelfDeleteMode = true;
        tv::BuildOptions o = Quiet(workers);
        o.Inputs.ArchiveId = tv::ArchiveIdFromContent();
        Recorder rec;
        EXPECT_TRUE(tv::BuildArchive(r, o, rec.Host(false)));
        return ParseArchive(root + name);
    };
    Archive one = build("1.exe", 1);
    ASSERT_TRUE(one.ok);
    std::vector<uint8_t> zeroed = one.bytes;
    memset(&zeroed[one.payloadOffset + sfx::HeaderArchiveId], '0', sfx::ArchiveIdChars);
    tv::ArchiveIdHash hash;
    hash.Add(zeroed.data(), zeroed.size());
    EXPECT_EQ(tv::ArchiveIdText(hash.Number()), IdOf(one));
    EXPECT_NE("0000000000", IdOf(one));
    EXPECT_TRUE(one.bytes == build("2.exe", 4).bytes);
    MakeFile("small.txt", {'t'});
    EXPECT_NE(IdOf(one), IdOf(build("3.exe", 1)));
}

// What a build needs and lacks is an internal error, met before the target is made.
TEST_F(EngineTest, ABuildWithoutItsInputsIsRefusedBeforeTheTargetExists) {
    MakeFile("f.txt", {'x'});
    const struct {
        const char* what;
        bool selfDelete;
        void (*lack)(tv::BuildInputs&);
        bool builds;
    } cases[] = {
        {"all there", true, [](tv::BuildInputs&) {}, true},
        {"no stub", false, [](tv::BuildInputs& in) { in.StubImage = tv::ImageBlock(); }, false},
        {"an empty stub", false, [](tv::BuildInputs& in) { in.StubImage.size = 0; }, false},
        {"no helper, none stored", false,
         [](tv::BuildInputs& in) { in.SelfDeleteImage = tv::ImageBlock(); }, true},
        {"no helper to store", true,
         [](tv::BuildInputs& in) { in.SelfDeleteImage = tv::ImageBlock(); }, false},
        {"no generator to draw from", false,
         [](tv::BuildInputs& in) { in.ArchiveId = tv::ArchiveIdSource(); }, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        std::string target = root + "out/t.exe";
        tv::BuildRequest r = Request(target);
        r.SelfDeleteMode = c.selfDelete;
        tv::BuildOptions o = Quiet();
        c.lack(o.Inputs);
        EXPECT_EQ(c.builds ? "" : tv::MsgInternalError, BuildFailure(r, o));
        EXPECT_EQ(c.builds, Exists(target));
        EXPECT_EQ(0, system(("rm -rf '" + root + "out'").c_str()));
    }
}

} // namespace
