// The device callback allocates nothing: every heap call the callback makes
// (malloc and friends, which operator new and the framework's heap blocks both
// use) is counted.
#include "RackFixture.h"

#include "AllocationCounter.h"

TEST (Realtime, TheCounterSeesAllocations)
{
    const auto counted = AllocationCounter::count ([] { std::make_unique<juce::AudioBuffer<float>> (2, 512); });
    EXPECT_EQ (counted.allocations, 2) << "the buffer object and its sample memory";
    EXPECT_EQ (counted.frees, 2);
}

TEST (Realtime, TheCallbackAllocatesNothing)
{
    RackFixture f;
    f.host->addUnit (f.knowPlugin ("Late", "layout=mono;lat=40"), {}, 1, {});
    f.host->addUnit (f.knowPlugin ("Pair", "layout=stereo"), {}, 2, {});
    f.host->addUnit (f.knowPlugin ("Side", "keepsidechain=1;layout=stereo"), {}, 4, {});   // scratch channels
    f.host->addUnit (f.knowPlugin ("Edge", "layout=stereo"), {}, 8, {});                     // stereo on the last channel
    f.host->addUnit ("JW8", {}, 5, {});
    f.host->addUnit ("PD9", {}, 6, {});

    const int prepared = f.device()->getCurrentBufferSizeSamples();
    for (int n : { prepared, prepared * 2 + 7, 1 })
    {
        Block b (8, 8, n);
        b.in.setSample (0, 0, 1.0f);
        b.in.setSample (3, n - 1, std::numeric_limits<float>::quiet_NaN());
        b.run (*f.host); // warm-up

        const auto counted = AllocationCounter::count ([&] { for (int i = 0; i < 20; ++i) b.run (*f.host); });
        EXPECT_EQ (counted.allocations, 0) << n << " samples";
        EXPECT_EQ (counted.frees, 0) << n << " samples";
    }
}

TEST (Realtime, MidiThatUnitsEmitFindsItsStorageBeforeTheFirstBlock)
{
    // No warm-up block: the buffer's storage must be there before audio starts.
    RackFixture f;
    f.host->addUnit (f.knowPlugin ("Keys", "layout=mono;midi=200"), {}, 1, {});
    f.host->addUnit (f.knowPlugin ("Listener", "layout=mono"), {}, 1, {});

    Block b (8, 8, f.device()->getCurrentBufferSizeSamples());
    const auto counted = AllocationCounter::count ([&] { b.run (*f.host); });
    EXPECT_EQ (counted.allocations, 0);
    EXPECT_EQ (f.processorOf (0).blocks.load(), 1);
}
