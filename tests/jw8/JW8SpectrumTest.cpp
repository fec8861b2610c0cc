// The editor's spectrum display as a function of the blocks it is given: the
// log bins, the level of a sine against a direct transform computed here in
// double precision, the smoothing with and without new blocks, the rounding of
// the payload and "live".

#include "SpectrumAnalyser.h"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

namespace
{
    constexpr double twoPi = 6.283185307179586;
    constexpr int N = SpectrumAnalyser::fftSize;

    /** One analyser block as the processor hands it over: 2048 samples, then zeros. */
    std::vector<float> sineBlock (double hz, double amplitude, double rate = 48000.0)
    {
        // The buffer has the full blockLength although only the first N samples carry the sine,
        // because addBlock gets a bare pointer with no length.
        std::vector<float> block ((size_t) SpectrumAnalyser::blockLength, 0.0f);

        for (int n = 0; n < N; ++n)
            block[(size_t) n] = (float) (amplitude * std::sin (twoPi * hz * n / rate));

        return block;
    }

    std::vector<float> silentBlock()    { return std::vector<float> ((size_t) SpectrumAnalyser::blockLength, 0.0f); }

    /** The display a single block should give, from first principles: a symmetric
        Hann window scaled to sum to 2048, a direct DFT magnitude, the largest
        magnitude over each display bin's range, 20 log10 (peak / 2048 * 4) mapped
        from -90..0 dB onto 0..1. */
    std::vector<double> modelDisplay (const std::vector<float>& block, float rate)
    {
        std::vector<double> w ((size_t) N);
        double sum = 0.0;

        // The divisor N - 1 makes the window symmetric, with both end points at 0. The unscaled
        // weights add up to (N - 1) / 2 = 1023.5, so the scaling below multiplies each of them by
        // about 2.001.
        for (int n = 0; n < N; ++n)
            sum += (w[(size_t) n] = 0.5 - 0.5 * std::cos (twoPi * n / (N - 1)));

        for (auto& x : w)
            x *= N / sum;

        // Entry 0 stays at zero because the loop starts at bin 1. The top index is N / 2 - 1 =
        // 1023, which is also the highest bin transformBins is expected to return, so the lookup
        // further down stays inside the vector.
        std::vector<double> magnitude ((size_t) N / 2, 0.0);

        for (int k = 1; k < N / 2; ++k)
        {
            double re = 0.0, im = 0.0;

            for (int n = 0; n < N; ++n)
            {
                const auto x = w[(size_t) n] * block[(size_t) n];
                re += x * std::cos (twoPi * k * n / N);
                // The sign of the imaginary part has no effect on the result, since only the
                // magnitude is kept.
                im -= x * std::sin (twoPi * k * n / N);
            }

            magnitude[(size_t) k] = std::hypot (re, im);
        }

        std::vector<double> display;

        for (int i = 0; i < SpectrumAnalyser::numBins; ++i)
        {
            const auto range = SpectrumAnalyser::transformBins (i, rate);
            double peak = 0.0;

            for (int k = range.lo; k <= range.hi; ++k)
                peak = std::max (peak, magnitude[(size_t) k]);

            // A sine of amplitude A on a bin centre has magnitude A * N / 2 under this window, so
            // peak / N * 4 is 2A and an amplitude of 0.5 reads 0 dB. For A = 0.1 that is 20 log10
            // (0.2) = -13.98 dB, shown as 76.02 / 90 = 0.845. A zero peak skips the logarithm and
            // takes -100 dB, which clamps to 0.
            const auto db = peak > 0.0 ? std::max (-100.0, 20.0 * std::log10 (peak / N * 4.0)) : -100.0;
            display.push_back (std::clamp ((db + 90.0) / 90.0, 0.0, 1.0));
        }

        return display;
    }

    int loudestBin (const SpectrumAnalyser::DisplayValues& values)
    {
        // The first of several equal maxima wins. That matters because neighbouring display bins
        // can share a transform bin: at 48 kHz both 145 and 146 read bin 43.
        return (int) (std::max_element (values.begin(), values.end()) - values.begin());
    }
}

TEST (JW8Spectrum, DisplayBinsReadTheTransformBinsOfTheirLogRange)
{
    struct Row { int displayBin; float rate; int lo, hi; };
    // At 48 kHz a transform bin is 48000 / 2048 = 23.4375 Hz wide, and both edges of a display bin
    // are rounded down to a transform bin. Display bin 128 starts at 20 * 1000^(128 / 256) = 632.5
    // Hz, which is 26.98 bins and gives lo = 26; its upper edge, 649.8 Hz, is 27.7 bins and gives
    // hi = 27.
    const Row rows[] = {
        { 0,   48000.0f,   1,   1 },   // 20.00 .. 20.55 Hz: below bin 1, which is the lowest read
        { 32,  48000.0f,   2,   2 },
        { 64,  48000.0f,   4,   4 },
        { 128, 48000.0f,  26,  27 },
        { 192, 48000.0f, 151, 155 },
        { 255, 48000.0f, 830, 853 },
        { 255, 96000.0f, 415, 426 },   // the edges are in Hz: the bins halve at twice the rate
        { 255,  8000.0f, 1023, 1023 }, // above Nyquist: clamped below it
        { 200,  8000.0f, 1023, 1023 },
    };

    for (const auto& r : rows)
    {
        const auto range = SpectrumAnalyser::transformBins (r.displayBin, r.rate);
        EXPECT_EQ (range.lo, r.lo) << "display bin " << r.displayBin << " at " << r.rate;
        EXPECT_EQ (range.hi, r.hi) << "display bin " << r.displayBin << " at " << r.rate;
    }
}

TEST (JW8Spectrum, ASineMatchesTheDirectTransformOnAndBetweenBinCentres)
{
    struct Row { const char* what; double hz; double amplitude; int loudestFrom, loudestTo; };
    const Row rows[] = {
        { "on the centre of bin 43", 43.0 * 48000.0 / N, 0.1, 145, 146 },
        { "1 kHz, between bins 42 and 43", 1000.0, 0.1, 144, 146 },
        { "-60 dBFS, 5 kHz", 5000.0, 0.001, 204, 204 },
    };

    for (const auto& r : rows)
    {
        SCOPED_TRACE (r.what);
        const auto block = sineBlock (r.hz, r.amplitude);
        // Each row needs its own analyser: values decayed from the previous row would otherwise
        // hide the new block's level wherever they are higher.
        SpectrumAnalyser analyser;
        analyser.addBlock (block.data(), 48000.0f);

        const auto expected = modelDisplay (block, 48000.0f);
        const auto& shown = analyser.displayValues();

        // The tolerance of 0.002 on the 0..1 scale equals 0.18 dB of the 90 dB range.
        for (int i = 0; i < SpectrumAnalyser::numBins; ++i)
            ASSERT_NEAR (shown[(size_t) i], expected[(size_t) i], 2.0e-3) << "display bin " << i;

        const auto loudest = loudestBin (shown);
        EXPECT_GE (loudest, r.loudestFrom);
        EXPECT_LE (loudest, r.loudestTo);
    }
}

TEST (JW8Spectrum, AFullScaleSineShowsAtTheTopAndSilenceAtTheBottom)
{
    SpectrumAnalyser analyser;
    const auto full = sineBlock (1000.0, 1.0);
    analyser.addBlock (full.data(), 48000.0f);
    // This sine comes out above 0 dB, since amplitude 0.5 is already the top of the scale, so the
    // value is clamped to 1 and sent as 1000.
    EXPECT_EQ (analyser.frame().bins[145], 1000);
    EXPECT_TRUE (analyser.frame().live);

    SpectrumAnalyser quiet;
    const auto silence = silentBlock();
    quiet.addBlock (silence.data(), 48000.0f);
    EXPECT_EQ (quiet.frame().bins, SpectrumAnalyser::Frame {}.bins);
    // Live depends on a block having arrived, not on its level.
    EXPECT_TRUE (quiet.frame().live);
}

TEST (JW8Spectrum, ValuesRiseAtOnceAndFallBy086PerBlockAnd094PerTick)
{
    SpectrumAnalyser analyser;
    const auto tone = sineBlock (1000.0, 0.5);
    const auto silence = silentBlock();

    analyser.addBlock (tone.data(), 48000.0f);
    // This has to be a copy, because the later blocks change the analyser's values and the last
    // check compares against this level again.
    const auto risen = analyser.displayValues();
    ASSERT_GT (risen[145], 0.9f);

    analyser.addBlock (silence.data(), 48000.0f);
    auto expected = risen;
    // The expected values go through the same float multiplications in the same order as the
    // smoothing, so they can be compared to within a few units in the last place.
    for (auto& v : expected)
        v *= 0.86f;
    for (size_t i = 0; i < expected.size(); ++i)
        ASSERT_FLOAT_EQ (analyser.displayValues()[i], expected[i]) << "after a silent block, bin " << i;

    analyser.tickWithoutBlock();
    for (auto& v : expected)
        v *= 0.94f;
    for (size_t i = 0; i < expected.size(); ++i)
        ASSERT_FLOAT_EQ (analyser.displayValues()[i], expected[i]) << "after a tick without a block, bin " << i;

    // A quieter sine than what decayed: the decayed value holds where it is higher.
    const auto quieter = sineBlock (1000.0, 0.5 / 32.0);
    analyser.addBlock (quieter.data(), 48000.0f);
    SpectrumAnalyser fresh;
    fresh.addBlock (quieter.data(), 48000.0f);
    // The quieter sine is 30.1 dB lower, so alone it shows about 0.66 in bin 145. The decayed tone
    // is at about 0.993 * 0.86 * 0.94 * 0.86 = 0.69 and wins.
    EXPECT_FLOAT_EQ (analyser.displayValues()[145], std::max (fresh.displayValues()[145], expected[145] * 0.86f));

    // The tone again: back to its full level on that block.
    analyser.addBlock (tone.data(), 48000.0f);
    EXPECT_FLOAT_EQ (analyser.displayValues()[145], risen[145]);
}

TEST (JW8Spectrum, LiveTurnsFalseOnThe90thTickWithoutABlock)
{
    SpectrumAnalyser analyser;
    EXPECT_FALSE (analyser.frame().live) << "before any block";
    EXPECT_EQ (analyser.frame().bins, SpectrumAnalyser::Frame {}.bins);

    const auto tone = sineBlock (1000.0, 0.5);
    analyser.addBlock (tone.data(), 48000.0f);
    EXPECT_TRUE (analyser.frame().live);

    for (int tick = 1; tick <= 89; ++tick)
    {
        analyser.tickWithoutBlock();
        ASSERT_TRUE (analyser.frame().live) << "tick " << tick;
    }

    analyser.tickWithoutBlock();
    EXPECT_FALSE (analyser.frame().live) << "tick 90";

    analyser.addBlock (tone.data(), 48000.0f);
    EXPECT_TRUE (analyser.frame().live) << "a new block";
}

TEST (JW8Spectrum, PayloadValuesRoundHalvesAwayFromZero)
{
    struct Row { float value; int rounded; };
    // The halves 0.5 and 2.5 tell this rule from rounding to even, which would give 0 and 2.
    // 0.49999997f is the largest float below 0.5: adding 0.5 to it in float gives exactly 1, so
    // rounding by adding a half and truncating would return 1 instead of 0.
    const Row rows[] = { { 0.5f, 1 }, { 1.5f, 2 }, { 2.5f, 3 }, { 0.49999997f, 0 }, { 999.5f, 1000 }, { 0.0f, 0 } };

    for (const auto& r : rows)
        EXPECT_EQ (SpectrumAnalyser::roundHalfAwayFromZero (r.value), r.rounded) << r.value;

    // A display value that lies on a half once scaled by 1000.
    SpectrumAnalyser::DisplayValues values {};
    values[7] = 0.0025f;
    values[8] = 0.0125f;
    // Neither decimal is exact in float, so the test first makes sure that the products land
    // exactly on a half; otherwise the rounding of ties would not be exercised.
    ASSERT_EQ (values[7] * 1000.0f, 2.5f);
    ASSERT_EQ (values[8] * 1000.0f, 12.5f);

    const auto frame = SpectrumAnalyser::frameOf (values, 0);
    EXPECT_EQ (frame.bins[7], 3);
    EXPECT_EQ (frame.bins[8], 13);
}

TEST (JW8Spectrum, ThePayloadHoldsTheBinsInOrderThenLive)
{
    SpectrumAnalyser::DisplayValues values {};
    // Scaled by 1000, the steps are 3.92, 7.84 and 11.76, which round to the 4, 8 and 12 expected
    // below; index 254 gives 996.08, hence 996.
    for (size_t i = 0; i < values.size(); ++i)
        values[i] = (float) i / 255.0f;

    // The second argument is the number of ticks since the last block; 90 is the first count that
    // makes live false.
    const auto payload = SpectrumAnalyser::toPayload (SpectrumAnalyser::frameOf (values, 90));
    const auto text = juce::JSON::toString (payload, true);

    EXPECT_TRUE (text.startsWith ("{\"bins\": [0, 4, 8, 12, ")) << text;
    EXPECT_TRUE (text.endsWith (", 996, 1000], \"live\": false}")) << text;
    EXPECT_EQ (payload["bins"].size(), 256);
}
