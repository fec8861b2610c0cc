// The processor's frequency response, measured from its impulse response, against
// the independent model of the peak filters that its parameters call for.

#include "JW8TestRig.h"
#include "ImpulseMagnitude.h"
#include "PeakResponseModel.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>

namespace
{
    // Sets up a rig for each case, reads the parameters back and has the model turn them into a
    // list of peaks. An impulse sent through the processor then gives the measured response, which
    // is compared with the model at frequencies chosen from that same list. Set-up has to come
    // before the read-back, and the design before both the impulse length and the probe
    // frequencies, because each step uses the result of the one before. The tolerance serves both
    // the comparison and the check against boosting.
    constexpr double toleranceDb = 0.02;

    // Reads from the rig instead of repeating the case's numbers, so the model sees values after
    // the parameters' own clamping and snapping.
    PeakResponseModel::Settings readSettings (const JW8TestRig& rig)
    {
        PeakResponseModel::Settings s;

        for (int b = 0; b < 6; ++b)
        {
            auto& band = s.bands[b];
            band.on = rig.get (JW8Processor::bandId (b, "on")) > 0.5f;
            band.frequency = rig.get (JW8Processor::bandId (b, "freq"));
            band.cutDb = rig.get (JW8Processor::bandId (b, "gain"));
            band.q = rig.get (JW8Processor::bandId (b, "q"));
        }

        s.decay = rig.get ("decay");
        s.harmonicSeries = rig.get ("series") > 0.5f;
        // The sense is reversed here: 0, the default, means constant width and 1 means
        // proportional.
        s.constantWidth = rig.get ("width") < 0.5f;
        return s;
    }

    /** Where to look: around every designed peak (centre, band edges, flanks), where
        a wrongly designed skipped multiple would cut (or its mirror below Nyquist),
        and a log grid over the whole band. */
    std::vector<double> probeFrequencies (const PeakResponseModel::Design& d, double rate)
    {
        std::vector<double> f;
        // Stays just short of Nyquist: 23952 Hz at a rate of 48000.
        const auto top = 0.499 * rate;

        // Offsets count in bandwidths of frequency / Q. A peak at 1000 Hz with Q 40 is 25 Hz wide,
        // so ±0.5 probes 987.5 and 1012.5 Hz.
        for (const auto& p : d.peaks)
            for (double k : { 0.0, -0.5, 0.5, -1.0, 1.0, -3.0, 3.0 })
                f.push_back (p.frequency * (1.0 + k / p.q));

        // Fixed percentages reach further out on narrow peaks: at Q 500, three bandwidths are only
        // 0.6 % of the frequency.
        for (const auto& p : d.peaks)
            for (double k : { -0.0175, -0.01, 0.01, 0.0175 })
                f.push_back (p.frequency * (1.0 + k));

        for (const auto& s : d.skipped)
        {
            // A design above Nyquist would act at the alias of its frequency.
            const auto alias = std::fmod (s.frequency, rate);
            // A skipped multiple at 25000 Hz with a 48000 Hz rate is probed at 23000 Hz.
            f.push_back (alias <= rate / 2 ? alias : rate - alias);
        }

        for (int i = 0; i < 60; ++i)
            f.push_back (20.0 * std::pow (top / 20.0, i / 59.0));

        // Low Q can push a probe below zero: 1234 Hz at Q 2 with k = -3 gives -617 Hz. Such points
        // are dropped here, along with those above the top.
        f.erase (std::remove_if (f.begin(), f.end(), [top] (double x) { return x < 10.0 || x > top; }), f.end());
        return f;
    }

    // The set-up runs on a rig at its defaults, where band 1 is already on, so a case states only
    // what it changes.
    struct ResponseCase
    {
        const char* name;
        double rate;
        std::function<void (JW8TestRig&)> setUp;
    };

    // GoogleTest finds this by argument lookup and prints the case's name instead of its raw
    // bytes.
    void PrintTo (const ResponseCase& c, std::ostream* os)    { *os << c.name; }

    class ResponseTest : public testing::TestWithParam<ResponseCase> {};

    TEST_P (ResponseTest, MatchesTheModelAndNeverBoosts)
    {
        const auto& c = GetParam();
        JW8TestRig rig (c.rate);
        c.setUp (rig);

        const auto design = PeakResponseModel::design (readSettings (rig), c.rate);
        // The response must have died away before the recording ends, since a truncated tail would
        // appear as a magnitude error. The extra 4096 samples add margin.
        const auto length = PeakResponseModel::settlingSamples (design, 1.0e-7) + 4096;

        std::vector<float> impulse ((size_t) length, 0.0f);
        impulse[0] = 1.0f;
        const auto h = rig.processSignal (impulse);

        const auto freqs = probeFrequencies (design, c.rate);
        const auto measured = impulseMagnitudeDb (h, freqs, c.rate);

        // The loudest level starts far below any expected measurement, so the first real one
        // replaces it.
        double worst = 0.0, loudest = -1000.0;

        for (size_t k = 0; k < freqs.size(); ++k)
        {
            const auto expected = PeakResponseModel::responseDb (design, freqs[k], c.rate);
            EXPECT_NEAR (measured[k], expected, toleranceDb) << "at " << freqs[k] << " Hz";
            worst = std::max (worst, std::abs (measured[k] - expected));
            loudest = std::max (loudest, measured[k]);
        }

        // Checked apart from the model: if model and processor both boosted by the same amount,
        // the comparison above would still pass.
        EXPECT_LE (loudest, toleranceDb) << "a cut must never boost";
        // Stores the largest error in the test report even when the case passes, which shows how
        // much of the tolerance is used.
        RecordProperty ("worstErrorDb", std::to_string (worst));
    }

    void harmonic (JW8TestRig& r)      { r.set ("series", 1.0f); }
    void proportional (JW8TestRig& r)  { r.set ("width", 1.0f); }

    // 20 Hz at Q 100 with a 10 dB cut: the corner where single-precision design fails.
    void lowCorner (JW8TestRig& r)     { r.setBand (0, true, 20.0f, -10.0f, 100.0f); }

    // Several cases place a multiple on either side of the guard at 0.49 × rate. In octaves, 1000
    // Hz has its fifth cut at 16000 Hz: below the guard of 21609 Hz at 44.1 kHz, but above 15680
    // Hz at 32 kHz. In the harmonic series, the fifth multiple of 5000 Hz is 25000 Hz.
    const ResponseCase cases[] = {
        { "Defaults", 48000.0, [] (JW8TestRig&) {} },
        { "OctaveSeriesAllFiveCutAt44k", 44100.0, [] (JW8TestRig& r) { r.setBand (0, true, 1000.0f, -12.0f, 40.0f); } },
        { "OctaveSeriesFifthAtGuardAt32k", 32000.0, [] (JW8TestRig& r) { r.setBand (0, true, 1000.0f, -12.0f, 40.0f); } },
        { "OctaveSeriesFifthPastGuardAt96k", 96000.0, [] (JW8TestRig& r) { r.setBand (0, true, 3000.0f, -12.0f, 40.0f); } },
        { "HarmonicSeriesFifthPastGuardAt48k", 48000.0, [] (JW8TestRig& r) { harmonic (r); r.setBand (0, true, 5000.0f, -10.0f, 40.0f); } },
        { "HarmonicSeriesFourthBelowGuardAt44k", 44100.0, [] (JW8TestRig& r) { harmonic (r); r.setBand (0, true, 5000.0f, -10.0f, 40.0f); } },
        { "ProportionalWidth", 48000.0, [] (JW8TestRig& r) { proportional (r); r.setBand (0, true, 440.0f, -20.0f, 40.0f); } },
        { "DecayOne", 48000.0, [] (JW8TestRig& r) { r.set ("decay", 1.0f); r.setBand (0, true, 300.0f, -10.0f, 20.0f); } },
        { "ZeroCutIsUnity", 48000.0, [] (JW8TestRig& r) { r.setBand (0, true, 300.0f, 0.0f, 20.0f); } },
        { "SixBandsOneOff", 48000.0, [] (JW8TestRig& r)
            {
                harmonic (r);
                // Settings climb from 60 Hz, -6 dB, Q 5 to 360 Hz, -36 dB, Q 80. Multiples of 60
                // Hz fall on the fundamentals of other bands, so overlapping cuts have to add up
                // correctly, while band 3 stays off.
                for (int b = 0; b < 6; ++b)
                    r.setBand (b, b != 2, 60.0f * (float) (b + 1), -6.0f - 6.0f * (float) b, 5.0f + 15.0f * (float) b);
            } },
        { "DeepCutsHighAndLowQ", 48000.0, [] (JW8TestRig& r)
            {
                r.set ("decay", 1.0f);
                r.setBand (0, true, 50.0f, -40.0f, 100.0f);
                r.setBand (1, true, 1234.0f, -20.0f, 2.0f);
            } },
        // The guard is rate × 0.49 = 20000 Hz exactly: the fundamental stays flat.
        { "FundamentalExactlyAtGuard", 20000.0 / 0.49, [] (JW8TestRig& r) { r.setBand (0, true, 20000.0f, -20.0f, 40.0f); } },
        { "FundamentalJustBelowGuard", 20020.0 / 0.49, [] (JW8TestRig& r) { r.setBand (0, true, 20000.0f, -20.0f, 40.0f); } },
        { "LowCornerAt48k", 48000.0, [] (JW8TestRig& r) { proportional (r); lowCorner (r); } },
        { "LowCornerAt96k", 96000.0, [] (JW8TestRig& r) { proportional (r); lowCorner (r); } },
        { "LowCornerAt192k", 192000.0, [] (JW8TestRig& r) { proportional (r); lowCorner (r); } },
        // Constant width: Q 100, 200, 400, then 500 (clamped) at 20, 40, 80, 160, 320 Hz.
        { "LowCornerConstantWidthAt48k", 48000.0, [] (JW8TestRig& r) { lowCorner (r); } },
        { "LowCornerConstantWidthAt192k", 192000.0, [] (JW8TestRig& r) { lowCorner (r); } },
    };

    // The case name becomes part of the test name, so it must be unique and contain only letters,
    // digits or underscores.
    INSTANTIATE_TEST_SUITE_P (JW8, ResponseTest, testing::ValuesIn (cases),
                              [] (const testing::TestParamInfo<ResponseCase>& info) { return std::string (info.param.name); });
}
