// Link groups and the mono arrangement. The groups are process-wide, so each test here uses
// a group of its own: 1 and 2 the aligned pairs, 3 to 5 the silent trackers, 6 the delay
// floor; group 8 (index 7) is read in its initial state, then used by an IN instance only.

#include "PD9TestRig.h"

#include <gtest/gtest.h>

using namespace pd9test;

namespace
{
    constexpr int blockSize = 512;

    /** An IN and an OUT instance sharing one link group. */
    struct MonoPair
    {
        explicit MonoPair (int groupIndex)
            : group (PD9Processor::getGroup (groupIndex))
        {
            in.set ("group", (float) groupIndex);
            out.set ("group", (float) groupIndex);
            out.set ("role", 1.0f);
        }

        /** Runs both instances block by block; the trackers tick every fourth block. */
        void run (Channels& inSignal, Channels& outSignal, bool tick)
        {
            const int length = (int) inSignal.front().size();

            for (int start = 0, block = 0; start < length; start += blockSize, ++block)
            {
                const int size = std::min (blockSize, length - start);
                in.processBlock (inSignal, start, size);
                out.processBlock (outSignal, start, size);

                if (tick && block >= 7 && block % 4 == 3)
                {
                    in->timerCallback();
                    out->timerCallback();
                }
            }
        }

        PD9Processor::LinkGroup& group;
        Rig in, out;
    };
}

TEST (PD9LinkGroups, IndicesClampToTheEightGroups)
{
    EXPECT_EQ (&PD9Processor::getGroup (-1), &PD9Processor::getGroup (0));
    EXPECT_EQ (&PD9Processor::getGroup (-3), &PD9Processor::getGroup (0));
    EXPECT_EQ (&PD9Processor::getGroup (7), &PD9Processor::getGroup (100));
    EXPECT_NE (&PD9Processor::getGroup (3), &PD9Processor::getGroup (4));
}

TEST (PD9LinkGroups, AnUnusedGroupIsInItsInitialState)
{
    const auto& group = PD9Processor::getGroup (7);
    EXPECT_EQ (group.writePosIn.load(), -1);
    EXPECT_EQ (group.writePosOut.load(), -1);
    EXPECT_EQ (group.lastSeenInMs.load(), 0);
    EXPECT_EQ (group.lastSeenOutMs.load(), 0);
    EXPECT_EQ (group.hitPos.load(), -1);
    EXPECT_EQ (group.lag.load(), 0.0f);
    EXPECT_EQ (group.corr.load(), 0.0f);

    for (int i = 0; i < PD9Processor::groupRingSize; i += 997)
        ASSERT_EQ (group.ringIn[(size_t) i].load() + group.ringOut[(size_t) i].load(), 0.0f);
}

//==============================================================================
struct MonoCase
{
    const char* name;
    int groupIndex;
    int delay;        // the OUT signal trails the IN signal by this much
    bool pol;
};

void PrintTo (const MonoCase& c, std::ostream* os) { *os << c.name; }

class PD9MonoPair : public testing::TestWithParam<MonoCase> {};

TEST_P (PD9MonoPair, TheOutInstanceMeasuresAndBothAlign)
{
    const auto& c = GetParam();
    constexpr int length = 96 * blockSize, margin = 1000;
    const auto source = noise (length + 2 * margin, 40 + c.groupIndex);

    Channels inSignal (1, Channel ((size_t) length)), outSignal (1, Channel ((size_t) length));

    for (int n = 0; n < length; ++n)
    {
        inSignal[0][(size_t) n] = source[(size_t) (n + margin)];
        outSignal[0][(size_t) n] = source[(size_t) (n + margin - c.delay)];
    }

    MonoPair pair (c.groupIndex);
    pair.out.set ("pol", c.pol ? 1.0f : 0.0f);
    pair.in.set ("pol", c.pol ? 1.0f : 0.0f);   // the IN role never inverts
    pair.run (inSignal, outSignal, true);

    EXPECT_NEAR (pair.group.corr.load(), 1.0f, 1.0e-5);
    EXPECT_NEAR (pair.group.lag.load(), (float) c.delay, 1.0e-3);
    EXPECT_EQ (pair.in->applied.load(), (float) std::max (0, c.delay));
    EXPECT_EQ (pair.out->applied.load(), (float) std::max (0, -c.delay));
    // The displays copy the group's values at each block; the last tick came after the last block.
    EXPECT_NEAR (pair.in->lag.load(), pair.group.lag.load(), 1.0e-3);
    EXPECT_NEAR (pair.out->corr.load(), pair.group.corr.load(), 1.0e-5);
    EXPECT_TRUE (pair.in->mono.load());
    EXPECT_TRUE (pair.in->linked.load());
    EXPECT_TRUE (pair.out->linked.load());

    const float sign = c.pol ? -1.0f : 1.0f;
    int mismatches = 0;

    for (int n = length - 16 * blockSize; n < length; ++n)
        mismatches += outSignal[0][(size_t) n] != sign * inSignal[0][(size_t) n];

    EXPECT_EQ (mismatches, 0);
}

INSTANTIATE_TEST_SUITE_P (PD9, PD9MonoPair, testing::Values (
    MonoCase { "outLate7",  1, 7,  false },
    MonoCase { "outEarly7", 2, -7, true }),
    [] (const auto& info) { return std::string (info.param.name); });

TEST (PD9MonoTracker, WritesNothingWithoutAMeasurableHistory)
{
    const auto signal = [] (int length) { return Channels { noise (length, 5) }; };

    {
        // The IN role never measures, however much history there is.
        MonoPair pair (3);
        auto a = signal (8192), b = signal (8192);
        pair.run (a, b, false);
        pair.in->trackerMono();
        EXPECT_EQ (pair.group.corr.load(), 0.0f);
        EXPECT_EQ (pair.group.lag.load(), 0.0f);
    }
    {
        // An OUT instance whose partner never ran.
        Rig lone;
        lone.set ("group", 4.0f);
        lone.set ("role", 1.0f);
        auto io = signal (8192);
        lone.process (io, blockSize);
        lone->trackerMono();
        EXPECT_EQ (PD9Processor::getGroup (4).writePosIn.load(), -1);
        EXPECT_EQ (PD9Processor::getGroup (4).corr.load(), 0.0f);
    }
    {
        // The first target position must not lie before 0: 3247 shared samples are too few,
        // 3248 are enough.
        MonoPair pair (5);
        auto a = signal (3248), b = signal (3248);
        pair.in.processBlock (a, 0, 3247);
        pair.out.processBlock (b, 0, 3247);
        pair.out->trackerMono();
        EXPECT_EQ (pair.group.corr.load(), 0.0f);

        pair.in.processBlock (a, 3247, 1);
        pair.out.processBlock (b, 3247, 1);
        pair.out->trackerMono();
        EXPECT_NEAR (pair.group.corr.load(), 1.0f, 1.0e-5);
    }
}

TEST (PD9MonoPath, DelayNeverGoesBelowZero)
{
    MonoPair pair (6);
    pair.group.lag.store (3.0f);
    pair.in.set ("trim", -10.0f);

    Channels io { noise (blockSize, 8) };
    const auto input = io;
    pair.in.processBlock (io, 0, blockSize);

    EXPECT_EQ (pair.in->applied.load(), 0.0f);
    EXPECT_EQ (pair.in->lag.load(), 3.0f);
    EXPECT_EQ (io, input);
}

namespace
{
    struct FixedPlayHead : juce::AudioPlayHead
    {
        juce::Optional<PositionInfo> getPosition() const override
        {
            PositionInfo info;
            info.setTimeInSamples (time);
            return info;
        }

        juce::int64 time = 0;
    };
}

// Group 8 (index 7) has never seen an OUT instance: everything here runs an IN
// instance only, and this test runs after the one that reads the group's start.
TEST (PD9MonoPath, PositionsFollowThePlayHeadAndLinkedNeedsAPartnerWithinASecond)
{
    auto& group = PD9Processor::getGroup (7);

    for (juce::int64 at : { (juce::int64) -1000, (juce::int64) 0, (juce::int64) 5000000000 })
    {
        SCOPED_TRACE (at);
        Rig in;
        in.set ("group", 7.0f);
        FixedPlayHead playHead;
        playHead.time = at;
        in->setPlayHead (&playHead);

        Channels io { Channel ((size_t) blockSize, 0.0f) };
        io[0][100] = 0.8f;
        in.processBlock (io, 0, blockSize);

        EXPECT_EQ (group.writePosIn.load(), at + blockSize) << "recorded at the host's positions";
        EXPECT_EQ (group.hitPos.load(), at + 100) << "the hit at its position in the host's time line";
        EXPECT_EQ (in->hitCount.load(), 1);
        EXPECT_FALSE (in->linked.load()) << "no partner ever ran";
        in->setPlayHead (nullptr);
    }

    // The partner's last block a second ago, or less.
    Rig in;
    in.set ("group", 7.0f);
    Channels io { noise (blockSize, 3) };
    auto now = [] { return (juce::int64) juce::Time::getMillisecondCounter(); };

    group.lastSeenOutMs.store (now() - 1000);
    in.processBlock (io, 0, blockSize);
    EXPECT_FALSE (in->linked.load());

    group.lastSeenOutMs.store (now() - 500);
    in.processBlock (io, 0, blockSize);
    EXPECT_TRUE (in->linked.load());
}
