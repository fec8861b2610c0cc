// The response that the editor's page draws is computed in the page itself. This
// test measures the processor's real response at 48 kHz, at the page's 340 grid
// frequencies, for a few settings, and keeps those magnitudes in a committed
// file (tests/jw8/screen-curves.json); the page test draws the same settings
// and compares its curve with the file. The file is checked here against the
// processor on every run, so neither side can drift without a test failing.
// ZQ7_UPDATE_FIXTURES=1 rewrites the file from the processor.

#include "ImpulseMagnitude.h"
#include "JW8TestRig.h"
#include "PeakResponseModel.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <functional>
#include <iomanip>
#include <sstream>

namespace
{
    constexpr double rate = 48000.0;
    constexpr int gridSize = 340;

    // The fixture keeps four decimals; the processor must reproduce them to this.
    constexpr double fixtureToleranceDb = 0.001;

    // The page clamps its curves to the screen's range; the fixture stays inside
    // it, so the page's drawn curve is the whole response.
    constexpr double screenTopDb = 6.0, screenBottomDb = -42.0;

    juce::File fixtureFile()
    {
        return juce::File (ZQ7_SOURCE_DIR).getChildFile ("tests/jw8/screen-curves.json");
    }

    std::vector<double> gridFrequencies()
    {
        std::vector<double> f (gridSize);

        for (int i = 0; i < gridSize; ++i)
            f[(size_t) i] = 20.0 * std::pow (1000.0, i / (double) (gridSize - 1));

        return f;
    }

    struct CurveCase
    {
        const char* name;
        std::function<void (JW8TestRig&)> setUp;
    };

    const CurveCase cases[] = {
        { "defaults", [] (JW8TestRig&) {} },
        { "harmonic series at 5 kHz, the fifth past the top", [] (JW8TestRig& r)
            {
                r.set ("series", 1.0f);
                r.setBand (0, true, 5000.0f, -10.0f, 40.0f);
            } },
        { "proportional width, two bands", [] (JW8TestRig& r)
            {
                r.set ("width", 1.0f);
                r.set ("decay", 0.8f);
                r.setBand (0, true, 440.0f, -20.0f, 8.0f);
                r.setBand (1, true, 3000.0f, -12.0f, 2.5f);
            } },
        { "six bands, the third off", [] (JW8TestRig& r)
            {
                for (int b = 0; b < 6; ++b)
                    r.setBand (b, b != 2, 60.0f * (float) (b + 1), -6.0f - 5.0f * (float) b, 5.0f + 15.0f * (float) b);
            } },
        { "deep narrow cuts, decay 1, Q clamped at 500", [] (JW8TestRig& r)
            {
                r.set ("decay", 1.0f);
                r.setBand (0, true, 50.0f, -30.0f, 100.0f);
                r.setBand (1, true, 5000.0f, -12.0f, 2.0f);
            } },
    };

    /** Every parameter's plain value, as the editor's "params" reports it. */
    std::vector<std::pair<juce::String, double>> plainValues (const JW8TestRig& rig)
    {
        std::vector<std::pair<juce::String, double>> values;

        for (auto* p : rig.processor.getParameters())
            if (auto* withId = dynamic_cast<juce::AudioProcessorParameterWithID*> (p))
                values.emplace_back (withId->paramID, (double) rig.get (withId->paramID));

        return values;
    }

    PeakResponseModel::Settings modelSettings (const JW8TestRig& rig)
    {
        PeakResponseModel::Settings s;

        for (int b = 0; b < 6; ++b)
            s.bands[b] = { rig.get (JW8Processor::bandId (b, "on")) > 0.5f, rig.get (JW8Processor::bandId (b, "freq")),
                           rig.get (JW8Processor::bandId (b, "gain")), rig.get (JW8Processor::bandId (b, "q")) };

        s.decay = rig.get ("decay");
        s.harmonicSeries = rig.get ("series") > 0.5f;
        s.constantWidth = rig.get ("width") < 0.5f;
        return s;
    }

    struct Curve
    {
        juce::String name;
        std::vector<std::pair<juce::String, double>> params;
        std::vector<double> db;
    };

    /** The processor's magnitude at the grid, from its impulse response. */
    Curve measure (const CurveCase& c)
    {
        JW8TestRig rig (rate);
        c.setUp (rig);

        // Long enough for the narrowest section to ring down below -140 dB.
        const auto design = PeakResponseModel::design (modelSettings (rig), rate);
        std::vector<float> impulse ((size_t) (PeakResponseModel::settlingSamples (design, 1.0e-7) + 4096), 0.0f);
        impulse[0] = 1.0f;

        return { c.name, plainValues (rig), impulseMagnitudeDb (rig.processSignal (impulse), gridFrequencies(), rate) };
    }

    juce::String fixed (double v, int decimals)
    {
        auto s = juce::String (v, decimals);
        return s == "-" + juce::String (0.0, decimals) ? juce::String (0.0, decimals) : s;
    }

    /** Nine significant digits: enough to give back the parameter's float exactly. */
    juce::String shortest (double v)
    {
        std::ostringstream s;
        s << std::setprecision (9) << v;
        return s.str();
    }

    // Written by hand, one value list per line group, so that a change reads as a
    // small diff.
    juce::String toJson (const std::vector<Curve>& curves)
    {
        juce::String out;
        out << "{\n  \"rate\": 48000,\n  \"hz\": [";

        const auto hz = gridFrequencies();

        for (size_t i = 0; i < hz.size(); ++i)
            out << (i % 8 == 0 ? "\n    " : " ") << fixed (hz[i], 6) << (i + 1 < hz.size() ? "," : "");

        out << "\n  ],\n  \"cases\": [";

        for (size_t c = 0; c < curves.size(); ++c)
        {
            const auto& curve = curves[c];
            out << "\n    {\n      \"name\": " << juce::JSON::toString (curve.name) << ",\n      \"params\": {";

            for (size_t p = 0; p < curve.params.size(); ++p)
                out << (p % 4 == 0 ? "\n        " : " ") << juce::JSON::toString (curve.params[p].first) << ": "
                    << shortest (curve.params[p].second) << (p + 1 < curve.params.size() ? "," : "");

            out << "\n      },\n      \"db\": [";

            for (size_t i = 0; i < curve.db.size(); ++i)
                out << (i % 10 == 0 ? "\n        " : " ") << fixed (curve.db[i], 4) << (i + 1 < curve.db.size() ? "," : "");

            out << "\n      ]\n    }" << (c + 1 < curves.size() ? "," : "");
        }

        out << "\n  ]\n}\n";
        return out;
    }

    std::vector<Curve> measureAll()
    {
        std::vector<Curve> curves;

        for (const auto& c : cases)
            curves.push_back (measure (c));

        return curves;
    }

    TEST (JW8ScreenCurves, StayInsideTheScreenRange)
    {
        for (const auto& curve : measureAll())
        {
            for (size_t i = 0; i < curve.db.size(); ++i)
            {
                EXPECT_LE (curve.db[i], screenTopDb) << curve.name << " at point " << i;
                EXPECT_GT (curve.db[i], screenBottomDb) << curve.name << " at point " << i;
            }
        }
    }

    TEST (JW8ScreenCurves, CommittedFixtureMatchesTheProcessor)
    {
        const auto curves = measureAll();
        const auto* update = std::getenv ("ZQ7_UPDATE_FIXTURES");

        if (update != nullptr && juce::String (update) == "1")
        {
            ASSERT_TRUE (fixtureFile().replaceWithText (toJson (curves), false, false, "\n"));
        }

        const auto stale = "out of date: rerun with ZQ7_UPDATE_FIXTURES=1 and commit " + fixtureFile().getFullPathName().toStdString();
        const auto json = juce::JSON::parse (fixtureFile());
        ASSERT_TRUE (json.isObject()) << stale;

        const auto hz = gridFrequencies();
        const auto* fileHz = json["hz"].getArray();
        ASSERT_NE (fileHz, nullptr) << stale;
        ASSERT_EQ ((size_t) fileHz->size(), hz.size()) << stale;

        for (size_t i = 0; i < hz.size(); ++i)
            EXPECT_NEAR ((double) (*fileHz)[(int) i], hz[i], 1.0e-6) << stale;

        const auto* fileCases = json["cases"].getArray();
        ASSERT_NE (fileCases, nullptr) << stale;
        ASSERT_EQ ((size_t) fileCases->size(), curves.size()) << stale;

        for (size_t c = 0; c < curves.size(); ++c)
        {
            const auto& curve = curves[c];
            const auto& fileCase = (*fileCases)[(int) c];
            EXPECT_EQ (fileCase["name"].toString(), curve.name) << stale;

            const auto params = fileCase["params"];

            for (const auto& [id, value] : curve.params)
                EXPECT_EQ ((float) (double) params[juce::Identifier (id)], (float) value) << curve.name << " " << id << ": " << stale;

            const auto* db = fileCase["db"].getArray();
            ASSERT_NE (db, nullptr) << stale;
            ASSERT_EQ ((size_t) db->size(), curve.db.size()) << stale;

            for (size_t i = 0; i < curve.db.size(); ++i)
                EXPECT_NEAR ((double) (*db)[(int) i], curve.db[i], fixtureToleranceDb) << curve.name << " at " << hz[i] << " Hz: " << stale;
        }
    }
}
