// The audio path allocates nothing: every heap call this thread makes inside
// processBlock is counted.

#include "PD9TestRig.h"

#include <gtest/gtest.h>

#include "AllocationCounter.h"

using namespace pd9test;

namespace
{
    /** Processes the signal in blocks and returns the allocations made inside processBlock. */
    int allocationsWhileProcessing (PD9Processor& unit, Channels& io, int blockSize)
    {
        // The first channel sets the length for all, so io must hold at least one channel and the
        // others must be no shorter.
        const int length = (int) io.front().size();
        std::vector<float*> pointers (io.size());
        juce::MidiBuffer midi;
        int total = 0;

        for (int start = 0; start < length; start += blockSize)
        {
            // The pointers move along the caller's own data, so the signal is processed in place
            // and io holds the output afterwards.
            for (size_t ch = 0; ch < io.size(); ++ch)
                pointers[ch] = io[ch].data() + start;

            juce::AudioBuffer<float> buffer (pointers.data(), (int) io.size(), std::min (blockSize, length - start));

            // Only the call itself runs inside the counter; the pointer vector and the buffer are
            // built outside it and do not add to the total.
            total += AllocationCounter::count ([&] { unit.processBlock (buffer, midi); }).allocations;
        }

        return total;
    }

    // Quiet noise with alternating loud and soft hits, so that the punch keeps filtering.
    Channels drums (int numChannels, int length)
    {
        Channels io;

        for (int ch = 0; ch < numChannels; ++ch)
        {
            io.push_back (noise (length, ch + 1, 0.005f));

            // Every channel gets its hits at the same samples. A length of 48000 holds twelve of
            // them, at 0, 4000 and so on up to 44000.
            for (int n = 0; n < length; n += 4000)
                io.back()[(size_t) n] = (n / 4000) % 2 == 0 ? 0.9f : 0.3f;
        }

        return io;
    }
}

TEST (PD9Allocation, TheCounterSeesAllocations)
{
    std::vector<float>* p = nullptr;
    // Two allocations are expected: the vector object and its storage for 16 floats. Without this
    // check, a counter that saw nothing would let the zero counts below pass.
    const auto counted = AllocationCounter::count ([&] { p = new std::vector<float> (16); });
    delete p;
    EXPECT_EQ (counted.allocations, 2);
}

struct AllocationCase
{
    const char* name;
    int numChannels;
    int blockSize;
    bool punch;
    int role;
};

// googletest finds this overload by its name and signature and uses it to print the parameter in
// its messages.
void PrintTo (const AllocationCase& c, std::ostream* os) { *os << c.name; }

class PD9NoAllocation : public testing::TestWithParam<AllocationCase> {};

TEST_P (PD9NoAllocation, ProcessBlockAllocatesNothing)
{
    const auto& c = GetParam();

    // Both units of a case come from here, so that they differ in nothing but the punch.
    const auto makeRig = [&c] (bool punch)
    {
        auto rig = std::make_unique<Rig> (48000.0, c.blockSize);
        rig->set ("punch", punch ? 1.0f : 0.0f);
        rig->set ("role", (float) c.role);
        rig->set ("group", 2.0f + (float) c.role);
        rig->set ("trim", 17.0f);
        (*rig)->targetLag.store (-30.0f);
        return rig;
    };

    auto rig = makeRig (c.punch);
    auto io = drums (c.numChannels, 48000);
    EXPECT_EQ (allocationsWhileProcessing (**rig, io, c.blockSize), 0);
    // Twelve hits go in, and more than five must be counted, with the punch off as well. A count
    // of zero allocations would mean little if the detector had stayed idle.
    EXPECT_GT ((*rig)->hitCount.load(), 5);

    // The case did what it names: against the same unit without punch, the output differs
    // exactly when the punch is on.
    auto plain = makeRig (false);
    // The signal has to be generated afresh because io now holds output. The comparison relies on
    // drums giving identical samples for the same arguments.
    auto reference = drums (c.numChannels, 48000);
    allocationsWhileProcessing (**plain, reference, c.blockSize);
    EXPECT_EQ (io[0] != reference[0], c.punch);
}

// In longBlocks the 48000 samples are split into 40000 and 8000, so the last call is shorter than
// the prepared size. The names become test name suffixes, so they must be unique and free of
// spaces.
INSTANTIATE_TEST_SUITE_P (PD9, PD9NoAllocation, testing::Values (
    AllocationCase { "stereo64",         2, 64,    false, 0 },
    AllocationCase { "stereo512",        2, 512,   false, 0 },
    AllocationCase { "stereo64Punch",    2, 64,    true,  0 },
    AllocationCase { "stereo512Punch",   2, 512,   true,  0 },
    AllocationCase { "threeChannels",    3, 256,   true,  0 },
    AllocationCase { "oneSampleBlocks",  2, 1,     true,  0 },
    AllocationCase { "longBlocks",       2, 40000, true,  0 },
    AllocationCase { "monoIn",           1, 128,   true,  0 },
    AllocationCase { "monoOut",          1, 128,   true,  1 }),
    [] (const auto& info) { return std::string (info.param.name); });

TEST (PD9Allocation, NonFiniteInputAllocatesNothing)
{
    Rig rig;
    rig.set ("punch", 1.0f);
    auto io = drums (2, 8192);
    // Both bad samples fall in the first block of 512, so the fifteen blocks after it are counted
    // with whatever state they left behind.
    io[0][100] = std::numeric_limits<float>::quiet_NaN();
    io[1][200] = std::numeric_limits<float>::infinity();
    EXPECT_EQ (allocationsWhileProcessing (*rig, io, 512), 0);
}
