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
