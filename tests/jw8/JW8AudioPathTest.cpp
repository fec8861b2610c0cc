// The audio path around the filters: bypass, output gain and its ramp, channel
// handling (5.1's LFE, channels past the layout) and degenerate blocks.

#include "JW8TestRig.h"
#include "PeakResponseModel.h"

#include <gtest/gtest.h>

namespace
{
    std::vector<float> noise (int length, int seed = 1)
    {
        juce::Random random (seed);
        std::vector<float> v ((size_t) length);

        for (auto& x : v)
            x = 0.5f * (random.nextFloat() * 2.0f - 1.0f);

        return v;
    }

    std::vector<float> ones (int length)    { return std::vector<float> ((size_t) length, 1.0f); }

    float gainOf (float db)                 { return std::pow (10.0f, db / 20.0f); }

    // The smoother adds a single-precision step per sample, so its error grows to
    // a few 1e-5 of the gain over a ramp; one step of these ramps is 4e-4 or more.
    constexpr float rampTolerance = 1.0e-4f;

    /** What a linear ramp from `from` to `to` over `steps` samples gives at sample i. */
    float rampValue (float from, float to, int steps, int i)
    {
        return i + 1 >= steps ? to : from + (to - from) * (float) (i + 1) / (float) steps;
    }

    /** A plain double-precision cascade of peak sections, run sample by sample:
        what the filter bank's output is checked against. */
    struct ReferenceCascade
    {
        struct Section { double b0, b1, b2, a1, a2, s1 = 0.0, s2 = 0.0; };
        std::vector<Section> sections;

        static Section sectionOf (const PeakResponseModel::Peak& p)
        {
            return Section { p.b[0] / p.a[0], p.b[1] / p.a[0], p.b[2] / p.a[0], p.a[1] / p.a[0], p.a[2] / p.a[0] };
        }

        /** One band's five octave multiples with the default decay (0.5) and
            constant width, as the unit designs them (Q at most 500). */
        static ReferenceCascade octaveBand (double rate, double frequency, double cutDb, double q)
        {
            ReferenceCascade cascade;

            for (int j = 0; j < 5; ++j)
                cascade.sections.push_back (sectionOf (PeakResponseModel::makePeak (rate, frequency * (1 << j), std::min (500.0, q * (1 << j)),
                                                                                   std::pow (10.0, cutDb * std::pow (0.5, j) / 20.0))));
            return cascade;
        }

        /** Every section flat from here on, keeping its state. */
        void makeFlat (double rate)
        {
            const auto flat = sectionOf (PeakResponseModel::makePeak (rate, 1000.0, 1.0, 1.0));

            for (auto& s : sections)
                s = Section { flat.b0, flat.b1, flat.b2, flat.a1, flat.a2, s.s1, s.s2 };
        }

        std::vector<double> run (const std::vector<float>& in)
        {
            std::vector<double> out;

            for (auto x : in)
            {
                double v = x;

                for (auto& s : sections)
                {
                    const auto y = s.b0 * v + s.s1;
                    s.s1 = s.b1 * v - s.a1 * y + s.s2;
                    s.s2 = s.b2 * v - s.a2 * y;
                    v = y;
                }

                out.push_back (v);
            }

            return out;
        }
    };
}

TEST (JW8AudioPath, BypassPassesTheInputAndFreezesFiltersAndGain)
{
    const auto first = noise (1000, 1), during = noise (3000, 2), after = noise (4000, 3);

    JW8TestRig rig;
    rig.set ("out", 6.0f);
    rig.prepare (48000.0);
    rig.processSignal (first);
    rig.set ("out", -12.0f);
    rig.processSignal (noise (1000, 4));     // half-way through the 2400-sample ramp

    rig.processor.bypassed = true;
    rig.set ("b1_freq", 1500.0f);            // designed at the next block, even while bypassed
    EXPECT_EQ (rig.processSignal (during), during);

    rig.processor.bypassed = false;
    const auto resumed = rig.processSignal (after);

    // The same history without the bypassed stretch: filter states and the gain
    // ramp carry on from where they stood.
    JW8TestRig reference;
    reference.set ("out", 6.0f);
    reference.prepare (48000.0);
    reference.processSignal (first);
    reference.set ("out", -12.0f);
    reference.processSignal (noise (1000, 4));
    reference.set ("b1_freq", 1500.0f);
    EXPECT_EQ (resumed, reference.processSignal (after));
}

TEST (JW8AudioPath, OutputGainStandsAtItsValueAfterPrepare)
{
    JW8TestRig rig;
    rig.allBandsOff();
    rig.set ("out", 6.0f);
    rig.prepare (48000.0);

    const auto out = rig.processSignal (ones (64));
    EXPECT_NEAR (out.front(), 1.9953f, 1.0e-4f);
    EXPECT_EQ (out.front(), out.back());
}

TEST (JW8AudioPath, OutputGainRampsLinearlyOverFiftyMilliseconds)
{
    for (const double rate : { 48000.0, 44100.0 })
    {
        const auto steps = (int) std::floor (0.05 * rate);
        JW8TestRig rig (rate);
        rig.allBandsOff();
        rig.processSignal (ones (256));

        rig.set ("out", -24.0f);
        const auto out = rig.processSignal (ones (steps + 500));

        for (int i = 0; i < (int) out.size(); ++i)
            ASSERT_NEAR (out[(size_t) i], rampValue (1.0f, gainOf (-24.0f), steps, i), rampTolerance) << "sample " << i << " at " << rate;

        EXPECT_EQ (steps, rate == 48000.0 ? 2400 : 2205);
    }
}

TEST (JW8AudioPath, NewTargetMidRampStartsAFullRampFromTheValueReached)
{
    JW8TestRig rig (48000.0, juce::AudioChannelSet::mono(), 300);
    rig.allBandsOff();
    rig.processSignal (ones (300));

    rig.set ("out", -24.0f);
    const auto firstPart = rig.processSignal (ones (1200));
    const auto reached = firstPart.back();
    EXPECT_NEAR (reached, rampValue (1.0f, gainOf (-24.0f), 2400, 1199), rampTolerance);

    rig.set ("out", 12.0f);
    const auto secondPart = rig.processSignal (ones (3000));

    for (int i = 0; i < 3000; ++i)
    {
        const auto expected = rampValue (reached, gainOf (12.0f), 2400, i);
        ASSERT_NEAR (secondPart[(size_t) i], expected, rampTolerance * expected) << "sample " << i;
    }
}

TEST (JW8AudioPath, FivePointOneLeavesTheLfeUnfilteredButGained)
{
    JW8TestRig rig (48000.0, juce::AudioChannelSet::create5point1());
    rig.set ("out", 6.0f);
    rig.prepare (48000.0);

    const auto input = noise (2048);
    juce::AudioBuffer<float> buffer (6, 2048);

    for (int c = 0; c < 6; ++c)
        buffer.copyFrom (c, 0, input.data(), 2048);

    rig.process (buffer);

    JW8TestRig mono;
    mono.set ("out", 6.0f);
    mono.prepare (48000.0);
    const auto filtered = mono.processSignal (input);

    for (int c = 0; c < 6; ++c)
    {
        for (int i = 0; i < 2048; ++i)
        {
            const auto expected = c == 3 ? input[(size_t) i] * gainOf (6.0f) : filtered[(size_t) i];
            ASSERT_NEAR (buffer.getSample (c, i), expected, 1.0e-6f) << "channel " << c << " sample " << i;
        }
    }
}

TEST (JW8AudioPath, ChannelsPastTheLayoutKeepWhatTheyCarry)
{
    using Set = juce::AudioChannelSet;
    struct Case { Set layout; int bufferChannels; };

    for (const auto& c : { Case { Set::create5point1(), 8 }, Case { Set::stereo(), 3 }, Case { Set::mono(), 2 } })
    {
        JW8TestRig rig (48000.0, c.layout);
        rig.set ("out", -6.0f);
        rig.prepare (48000.0);

        const auto input = noise (1024);
        juce::AudioBuffer<float> buffer (c.bufferChannels, 1024);

        for (int ch = 0; ch < c.bufferChannels; ++ch)
            buffer.copyFrom (ch, 0, input.data(), 1024);

        rig.process (buffer);

        for (int ch = 0; ch < c.bufferChannels; ++ch)
        {
            const auto* out = buffer.getReadPointer (ch);
            const bool untouched = std::equal (out, out + 1024, input.begin());
            EXPECT_EQ (untouched, ch >= c.layout.size()) << c.layout.getDescription() << " channel " << ch;
        }
    }
}

TEST (JW8AudioPath, EmptyBlocksTouchNothing)
{
    JW8TestRig rig;
    juce::MidiBuffer midi;

    juce::AudioBuffer<float> noSamples (1, 0);
    rig.processor.processBlock (noSamples, midi);

    juce::AudioBuffer<float> noChannels (0, 256);
    rig.processor.processBlock (noChannels, midi);
    EXPECT_FALSE (rig.processor.analysisBlockReady.load());

    // Afterwards the unit filters exactly as one that never saw those blocks.
    const auto input = noise (4096);
    JW8TestRig reference;
    EXPECT_EQ (rig.processSignal (input), reference.processSignal (input));
}

TEST (JW8AudioPath, RecoversFromNonFiniteInputAtTheNextBlock)
{
    JW8TestRig rig;
    auto bad = noise (512);
    bad[100] = std::numeric_limits<float>::quiet_NaN();
    bad[200] = std::numeric_limits<float>::infinity();
    rig.processSignal (bad);

    for (auto x : rig.processSignal (noise (512, 5)))
        ASSERT_TRUE (std::isfinite (x));
}

// A band switched off goes on from its filters' states with flat designs, so its
// ringing dies away as it would in a flat filter rather than stopping dead; the
// reference here is a plain double-precision cascade of the same designs.
TEST (JW8AudioPath, ABandSwitchedOffRingsOutThroughFlatFilters)
{
    constexpr double rate = 48000.0;
    JW8TestRig rig (rate);
    rig.setBand (0, true, 300.0f, -20.0f, 5.0f);
    const auto before = noise (4096, 1), after = noise (8192, 2);
    const auto outBefore = rig.processSignal (before);
    rig.set ("b1_on", 0.0f);
    const auto outAfter = rig.processSignal (after);

    auto cascade = ReferenceCascade::octaveBand (rate, 300.0, -20.0, 5.0);
    const auto refBefore = cascade.run (before);
    cascade.makeFlat (rate);
    const auto refAfter = cascade.run (after);

    for (size_t i = 0; i < before.size(); ++i)
        ASSERT_NEAR (outBefore[i], refBefore[i], 1.0e-6) << "sample " << i;

    ASSERT_GT (std::abs (outAfter[0] - after[0]), 1.0e-3f) << "the ringing carries over";

    for (size_t i = 0; i < after.size(); ++i)
        ASSERT_NEAR (outAfter[i], refAfter[i], 1.0e-6) << "sample " << i;

    EXPECT_EQ (outAfter.back(), after.back()) << "rung out: the signal passes unchanged";
}

// Silence after sound still carries the filters' ringing, however the blocks fall;
// once every state has died away a silent channel may be left alone, but sound
// that follows is filtered from its first sample. The band is the default one,
// whose top multiple (3600 Hz, Q 500) rings longest; with short blocks its state
// once held at a few 1e-15 for ever instead of dying away. The right channel of
// the stereo case stays silent until the last burst, so it rests while the left
// one rings and both run together at the end.
TEST (JW8AudioPath, SilenceCarriesTheRingingAndSoundAfterRestIsFiltered)
{
    constexpr double rate = 48000.0;
    constexpr int burst = 4096, gap = 96000;

    auto join = [] (std::initializer_list<std::vector<float>> parts)
    {
        std::vector<float> v;
        for (const auto& p : parts)
            v.insert (v.end(), p.begin(), p.end());
        return v;
    };

    const std::vector<float> silence (gap, 0.0f);
    const std::vector<std::vector<float>> inputs { join ({ noise (burst, 1), silence, noise (burst, 2) }),
                                                   join ({ std::vector<float> (burst, 0.0f), silence, noise (burst, 3) }) };

    for (const int block : { 512, 64 })
    {
        for (const auto& set : { juce::AudioChannelSet::mono(), juce::AudioChannelSet::stereo() })
        {
            SCOPED_TRACE (set.getDescription() + ", blocks of " + juce::String (block));
            JW8TestRig rig (rate, set, block);    // the default band: 225 Hz, -10 dB, Q 40

            juce::AudioBuffer<float> buffer (set.size(), (int) inputs[0].size());
            for (int c = 0; c < set.size(); ++c)
                buffer.copyFrom (c, 0, inputs[(size_t) c].data(), buffer.getNumSamples());
            rig.process (buffer);

            for (int c = 0; c < set.size(); ++c)
            {
                SCOPED_TRACE ("channel " + std::to_string (c));
                const auto& in = inputs[(size_t) c];
                const auto ref = ReferenceCascade::octaveBand (rate, 225.0, -10.0, 40.0).run (in);
                const auto* out = buffer.getReadPointer (c);

                for (size_t i = 0; i < in.size(); ++i)
                    ASSERT_NEAR (out[i], ref[i], 1.0e-6) << "sample " << i;

                if (c == 0)
                    EXPECT_GT (std::abs (out[burst + 100]), 1.0e-4f) << "the ringing goes on into the silence";

                EXPECT_EQ (out[burst + gap - 1], 0.0f) << "rung out";

                float change = 0.0f;
                for (int i = burst + gap; i < burst + gap + 64; ++i)
                    change = std::max (change, std::abs (out[i] - in[(size_t) i]));
                EXPECT_GT (change, 1.0e-3f) << "the next burst is filtered at once";
            }
        }
    }
}

// Only a host could set a parameter to not-a-number; the multiples of that band
// are then designed flat instead of filling the channel with not-a-number.
TEST (JW8AudioPath, ANotANumberParameterFromAHostDesignsFlat)
{
    JW8TestRig rig;
    rig.processor.apvts.getParameter ("b1_gain")->setValueNotifyingHost (std::numeric_limits<float>::quiet_NaN());
    ASSERT_TRUE (std::isnan (rig.get ("b1_gain")));

    const auto input = noise (2048);
    EXPECT_EQ (rig.processSignal (input), input);
}

namespace
{
    /** Every band on, so that each band parameter shapes the output. */
    void allBandsOn (JW8TestRig& rig)
    {
        for (int band = 0; band < JW8Processor::numBands; ++band)
            rig.set (JW8Processor::bandId (band, "on"), 1.0f);
    }

    float largestDifference (const std::vector<float>& a, const std::vector<float>& b)
    {
        float d = 0.0f;
        for (size_t i = 0; i < a.size(); ++i)
            d = std::max (d, std::abs (a[i] - b[i]));
        return d;
    }
}

// A change of any parameter that shapes the filters reaches them at the next
// block: the output is then that of a processor set up with the new value from
// the start. Silence before the change leaves every filter state at zero, so
// the two match sample for sample.
TEST (JW8AudioPath, EveryFilterParameterTakesEffectAtTheNextBlock)
{
    struct Change { juce::String id; float value; };
    std::vector<Change> changes;
    for (int band = 0; band < JW8Processor::numBands; ++band)
    {
        changes.push_back ({ JW8Processor::bandId (band, "on"), 0.0f });
        changes.push_back ({ JW8Processor::bandId (band, "freq"), 180.0f + 130.0f * (float) band });
        changes.push_back ({ JW8Processor::bandId (band, "gain"), -20.0f });
        changes.push_back ({ JW8Processor::bandId (band, "q"), 5.0f });
    }
    changes.push_back ({ "decay", 0.9f });
    changes.push_back ({ "series", 1.0f });
    changes.push_back ({ "width", 1.0f });

    // The table holds every parameter but the output gain.
    juce::StringArray tableIds, otherIds;
    for (const auto& c : changes)
        tableIds.add (c.id);
    JW8Processor probe;
    for (auto* p : probe.getParameters())
        if (auto* withId = dynamic_cast<juce::AudioProcessorParameterWithID*> (p); withId != nullptr && ! tableIds.contains (withId->paramID))
            otherIds.add (withId->paramID);
    ASSERT_EQ (tableIds.size(), 27);
    ASSERT_EQ (otherIds, juce::StringArray { "out" });

    const std::vector<float> silence (512, 0.0f);
    const auto input = noise (4096, 7);

    JW8TestRig unchanged;
    allBandsOn (unchanged);
    unchanged.processSignal (silence);
    const auto before = unchanged.processSignal (input);

    for (const auto& c : changes)
    {
        SCOPED_TRACE (c.id);
        JW8TestRig rig;
        allBandsOn (rig);
        rig.processSignal (silence);
        rig.set (c.id, c.value);
        const auto changed = rig.processSignal (input);

        JW8TestRig fresh;
        allBandsOn (fresh);
        fresh.set (c.id, c.value);
        fresh.processSignal (silence);
        const auto expected = fresh.processSignal (input);

        ASSERT_GT (largestDifference (expected, before), 1.0e-3f) << "the change must make a difference";
        EXPECT_EQ (changed, expected);
    }
}

// The cascade runs skewed over each block (section r works on sample t - r),
// so a block shorter than the number of running sections, a single sample or
// a length of no particular size must give what one long block gives. Both
// lanes (a channel pair) and a lone channel, with a change of the filters and
// of the output gain half-way.
TEST (JW8AudioPath, BlocksOfAnyLengthGiveTheSameOutput)
{
    const int lengths[] = { 1, 3, 7, 29, 30, 31, 61, 127, 511, 1, 1, 2 };
    const int total = 8000, changeAt = 3000;

    for (const auto& set : { juce::AudioChannelSet::mono(), juce::AudioChannelSet::stereo() })
    {
        SCOPED_TRACE (set.getDescription());
        const auto channels = set.size();

        auto run = [&] (bool oddBlocks)
        {
            JW8TestRig rig (48000.0, set, 512);
            allBandsOn (rig);
            juce::AudioBuffer<float> buffer (channels, total);
            for (int c = 0; c < channels; ++c)
            {
                const auto x = noise (total, 11 + c);
                buffer.copyFrom (c, 0, x.data(), total);
            }

            juce::MidiBuffer midi;
            auto processRange = [&] (int from, int to)
            {
                size_t k = 0;
                for (int start = from; start < to;)
                {
                    const auto n = juce::jmin (oddBlocks ? lengths[k++ % std::size (lengths)] : 512, to - start);
                    juce::AudioBuffer<float> view (buffer.getArrayOfWritePointers(), channels, start, n);
                    rig.processor.processBlock (view, midi);
                    start += n;
                }
            };

            processRange (0, changeAt);
            rig.set ("b2_on", 0.0f);      // its sections ring out flat, then leave the cascade
            rig.set ("b3_freq", 700.0f);
            rig.set ("out", -6.0f);       // a ramp across many short blocks
            processRange (changeAt, total);
            return buffer;
        };

        const auto reference = run (false);
        const auto odd = run (true);

        for (int c = 0; c < channels; ++c)
            for (int i = 0; i < total; ++i)
                ASSERT_NEAR (odd.getSample (c, i), reference.getSample (c, i), 1.0e-6f) << "channel " << c << ", sample " << i;
    }
}
