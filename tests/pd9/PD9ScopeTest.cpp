// The scope cut around the last hit.

#include "PD9TestRig.h"

#include <gtest/gtest.h>

using namespace pd9test;

TEST (PD9Scope, NoHitYetGivesSilentTraces)
{
    PD9Processor unit;
    std::vector<float> a { 1.0f }, b;

    EXPECT_FALSE (unit.getScope (a, b, 96, 768));
    EXPECT_EQ (a, std::vector<float> (768, 0.0f));
    EXPECT_EQ (b, std::vector<float> (768, 0.0f));
}

TEST (PD9Scope, TracesAreAlignedAsTheOutputEvenAcrossRingPositionZero)
{
    // Quiet noise with one hit on channel B just after the ring has wrapped, so that the
    // window before the hit (and channel A's delay of 5) lies below ring position 0.
    constexpr int wrap = PD9Processor::ringSize, hitAt = wrap + 10, length = wrap + 2048;
    const Channels input = [&]
    {
        Channels io { noise (length, 1, 0.004f), noise (length, 2, 0.004f) };
        io[1][(size_t) hitAt] = 0.9f;
        return io;
    }();

    Rig rig;
    rig.set ("pol", 1.0f);
    rig->targetLag.store (5.0f);
    auto io = input;
    rig.process (io, 512);

    ASSERT_EQ (rig->hitCount.load(), 1);
    ASSERT_EQ (rig->hitPos.load(), hitAt) << "unwrapped: readers mask it";
    ASSERT_EQ (rig->applied.load(), 5.0f);

    std::vector<float> a, b;
    ASSERT_TRUE (rig->getScope (a, b, 96, 768));
    ASSERT_EQ (a.size(), 768u);

    for (int i = 0; i < 768; ++i)
    {
        const int n = hitAt - 96 + i;
        ASSERT_EQ (a[(size_t) i], input[0][(size_t) (n - 5)]) << i;
        ASSERT_EQ (b[(size_t) i], -input[1][(size_t) n]) << i;
    }
}

//==============================================================================
// The mono scope, from the link group. Group 1 (index 0) is used by no other test of this
// binary; each case records both signals again from position 0.
namespace
{
    struct MonoScopeCase
    {
        const char* name;
        float groupLag;       // positive when OUT trails IN
        bool viewerIsOut;     // whose editor cuts the scope
        bool pol;             // set on both instances
        int delayIn, delayOut;
    };

    void PrintTo (const MonoScopeCase& c, std::ostream* os) { *os << c.name; }

    constexpr int monoLength = 4096, monoHitAt = 2000;
}

class PD9MonoScope : public testing::TestWithParam<MonoScopeCase> {};

TEST_P (PD9MonoScope, CutFromTheGroupsRingsByTheGroupLagWithoutTrim)
{
    const auto& c = GetParam();
    auto& group = PD9Processor::getGroup (0);
    group.lag.store (c.groupLag);

    // Quiet noise of each instance's own, and one hit on the IN signal.
    Channels inSignal { noise (monoLength, 11, 0.004f) }, outSignal { noise (monoLength, 12, 0.004f) };
    inSignal[0][(size_t) monoHitAt] = 0.9f;
    const auto inInput = inSignal[0], outInput = outSignal[0];

    Rig in, out;
    out.set ("role", 1.0f);
    in.set ("trim", 7.0f);
    out.set ("trim", -3.0f);
    in.set ("pol", c.pol ? 1.0f : 0.0f);
    out.set ("pol", c.pol ? 1.0f : 0.0f);

    for (int start = 0; start < monoLength; start += 512)
    {
        in.processBlock (inSignal, start, 512);
        out.processBlock (outSignal, start, 512);
    }

    ASSERT_EQ (in->hitCount.load() + out->hitCount.load(), 1);
    const auto hit = group.hitPos.load();
    ASSERT_GE (hit, monoHitAt);
    ASSERT_LE (hit + 672, (juce::int64) monoLength);

    auto& viewer = c.viewerIsOut ? out : in;
    std::vector<float> a, b;
    ASSERT_TRUE (viewer->getScope (a, b, 96, 768));
    ASSERT_EQ (a.size(), 768u);
    const float sign = c.pol ? -1.0f : 1.0f;

    for (int i = 0; i < 768; ++i)
    {
        const auto n = (size_t) (hit - 96 + i);
        ASSERT_EQ (a[(size_t) i], inInput[n - (size_t) c.delayIn]) << "A " << i;
        ASSERT_EQ (b[(size_t) i], sign * outInput[n - (size_t) c.delayOut]) << "B " << i;
    }
}

INSTANTIATE_TEST_SUITE_P (PD9, PD9MonoScope, testing::Values (
    MonoScopeCase { "outTrails5SeenFromIn",        5.0f,  false, false, 5, 0 },
    MonoScopeCase { "outLeads4SeenFromOutWithPol", -4.0f, true,  true,  0, 4 },
    MonoScopeCase { "lagRoundsToTheNearestSample", 2.6f,  true,  false, 3, 0 },
    MonoScopeCase { "inWithPolInvertsTheOutTrace", -2.4f, false, true,  0, 2 }),
    [] (const auto& info) { return std::string (info.param.name); });

TEST (PD9MonoScopeWindow, WrittenOnceBothInstancesHaveRecordedIt)
{
    auto& group = PD9Processor::getGroup (0);
    group.lag.store (0.0f);
    Channels inSignal { noise (monoLength, 13, 0.004f) }, outSignal { noise (monoLength, 14, 0.004f) };
    inSignal[0][(size_t) monoHitAt] = 0.9f;

    Rig in, out;
    out.set ("role", 1.0f);
    out.processBlock (outSignal, 0, monoHitAt + 600);
    in.processBlock (inSignal, 0, monoLength);
    ASSERT_EQ (group.hitPos.load(), monoHitAt);

    EXPECT_FALSE (in->isScopeWindowWritten (in->getScopeHit(), 96, 768)) << "OUT is 72 samples short";
    out.processBlock (outSignal, monoHitAt + 600, 72);
    EXPECT_TRUE (in->isScopeWindowWritten (in->getScopeHit(), 96, 768));
}
