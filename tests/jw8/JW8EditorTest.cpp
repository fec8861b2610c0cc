// The harmonic notch editor's bridge, driven through the same handler table
// the web view's listeners use, with the events it would send to the page
// collected instead: "setParam", "gesture" and "bypass" reaching the processor
// and the host, "params" cut to changes, "spectrum" from the processor's real
// hand-off, the provider and the editor's shape.

#include "JW8TestRig.h"
#include "JW8Data.h"
#include "PluginEditor.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace
{
    struct Sent
    {
        juce::String name;
        juce::var payload;
    };

    /** A mono unit at 48 kHz with its editor, whose events are collected. */
    struct EditorRig
    {
        JW8TestRig unit;
        std::vector<Sent> sent;
        JW8Editor editor { unit.processor, [this] (const juce::Identifier& name, const juce::var& payload)
                                           {
                                               sent.push_back ({ name.toString(), payload });
                                           } };

        void page (const char* event, const char* json)
        {
            ASSERT_TRUE (editor.handlePageEvent (event, juce::JSON::parse (json))) << event;
        }

        void page (const char* event, const juce::var& payload)
        {
            ASSERT_TRUE (editor.handlePageEvent (event, payload)) << event;
        }

        int count (const char* name) const
        {
            return (int) std::count_if (sent.begin(), sent.end(), [name] (const Sent& s) { return s.name == name; });
        }

        juce::var last (const char* name) const
        {
            for (auto it = sent.rbegin(); it != sent.rend(); ++it)
                if (it->name == name)
                    return it->payload;
            return {};
        }

        std::vector<float> rawValues() const
        {
            std::vector<float> values;
            for (auto* p : unit.processor.getParameters())
                values.push_back (p->getValue());
            return values;
        }
    };

    /** What the host hears from the processor, in order: "begin decay", "change decay", "end decay". */
    struct HostListener : juce::AudioProcessorListener
    {
        explicit HostListener (juce::AudioProcessor& p) : processor (p)   { processor.addListener (this); }
        ~HostListener() override                                          { processor.removeListener (this); }

        void audioProcessorParameterChanged (juce::AudioProcessor*, int index, float) override   { note ("change", index); }
        void audioProcessorParameterChangeGestureBegin (juce::AudioProcessor*, int index) override { note ("begin", index); }
        void audioProcessorParameterChangeGestureEnd (juce::AudioProcessor*, int index) override   { note ("end", index); }
        void audioProcessorChanged (juce::AudioProcessor*, const ChangeDetails&) override {}

        void note (const char* what, int index)
        {
            auto* param = dynamic_cast<juce::AudioProcessorParameterWithID*> (processor.getParameters()[index]);
            calls.add (juce::String (what) + " " + (param != nullptr ? param->paramID : juce::String (index)));
        }

        juce::AudioProcessor& processor;
        juce::StringArray calls;
    };

    juce::String keysOf (const juce::var& object)
    {
        juce::StringArray keys;
        if (auto* o = object.getDynamicObject())
            for (const auto& p : o->getProperties())
                keys.add (p.name.toString());
        return keys.joinIntoString (",");
    }

    juce::var withValue (const char* id, double value)
    {
        auto* o = new juce::DynamicObject();
        o->setProperty ("id", id);
        o->setProperty ("value", value);
        return o;
    }

    std::vector<float> sine (double hz, int length)
    {
        std::vector<float> v ((size_t) length);
        for (int n = 0; n < length; ++n)
            v[(size_t) n] = (float) (0.5 * std::sin (6.283185307179586 * hz * n / 48000.0));
        return v;
    }
}

TEST (JW8Editor, SetParamAppliesPlainValuesClampedAndSnapped)
{
    struct Row { const char* payload; const char* id; float expected; };
    const Row rows[] = {
        { R"({"id": "decay", "value": 0.333})",       "decay",   0.33f },   // snapped to its step
        { R"({"id": "b1_freq"})",                     "b1_freq", 20.0f },   // no value reads as 0: the bottom
        { R"({"id": "b1_gain", "value": 5})",         "b1_gain", 0.0f },    // clamped to the range
        { R"({"id": "b3_freq", "value": 1234.5})",    "b3_freq", 1234.5f }, // skewed range, no step
        { R"({"id": "b6_q", "value": 250})",          "b6_q",    100.0f },
        { R"({"id": "b1_on", "value": 0.4})",         "b1_on",   0.0f },    // a switch snaps to 0 or 1
        { R"({"id": "b2_on", "value": 1})",           "b2_on",   1.0f },
        { R"({"id": "series", "value": 1})",          "series",  1.0f },    // a choice index
        { R"({"id": "width", "value": 7})",           "width",   1.0f },    // beyond the last choice
        { R"({"id": "out", "value": 3.14159})",       "out",     3.1f },
        // Far beyond the range of float. These two rows cannot tell whether the
        // clamp comes before the narrowing to float: the narrowed value is an
        // infinity on this platform, which the parameter snaps to the same end.
        { R"({"id": "out", "value": -1e300})",        "out",     -24.0f },
        { R"({"id": "out", "value": 1e300})",         "out",     12.0f },
    };

    for (const auto& r : rows)
    {
        EditorRig rig;
        rig.page ("setParam", r.payload);
        EXPECT_NEAR (rig.unit.get (r.id), r.expected, std::abs (r.expected) * 1.0e-6f) << r.payload;
    }
}

TEST (JW8Editor, SetParamWithoutAFiniteNumberOrAKnownIdChangesNothing)
{
    const auto nan = std::numeric_limits<double>::quiet_NaN();
    const auto inf = std::numeric_limits<double>::infinity();

    struct Row { const char* what; juce::var payload; };
    const Row rows[] = {
        { "a text value",      juce::JSON::parse (R"({"id": "decay", "value": "0.7"})") },
        { "a null value",      juce::JSON::parse (R"({"id": "decay", "value": null})") },
        { "a list value",      juce::JSON::parse (R"({"id": "decay", "value": [0.7]})") },
        { "a boolean value",   juce::JSON::parse (R"({"id": "b2_on", "value": true})") },
        { "not a number",      withValue ("out", nan) },
        { "an infinity",       withValue ("out", inf) },
        { "minus infinity",    withValue ("out", -inf) },
        { "an empty id",       juce::JSON::parse (R"({"id": "", "value": 0.7})") },
        { "no id",             juce::JSON::parse (R"({"value": 0.7})") },
        { "an unknown id",     juce::JSON::parse (R"({"id": "b7_freq", "value": 0.7})") },
        { "no payload",        juce::var() },
    };

    for (const auto& r : rows)
    {
        EditorRig rig;
        HostListener host (rig.unit.processor);
        const auto before = rig.rawValues();

        rig.page ("setParam", r.payload);

        EXPECT_EQ (rig.rawValues(), before) << r.what;
        EXPECT_TRUE (host.calls.isEmpty()) << r.what << ": " << host.calls.joinIntoString (", ");
    }
}

TEST (JW8Editor, GesturesReachTheHostAroundTheChanges)
{
    EditorRig rig;
    HostListener host (rig.unit.processor);

    rig.page ("gesture", R"({"id": "decay", "begin": true})");
    rig.page ("setParam", R"({"id": "decay", "value": 0.6})");
    rig.page ("setParam", R"({"id": "decay", "value": 0.7})");
    rig.page ("gesture", R"({"id": "decay", "begin": false})");
    rig.page ("gesture", R"({"id": "out", "begin": true})");
    rig.page ("gesture", R"({"id": "out"})");                      // no "begin": an end
    rig.page ("gesture", R"({"id": "nope", "begin": true})");      // unknown: nothing
    rig.page ("gesture", R"({"begin": true})");                    // no id: nothing

    EXPECT_EQ (host.calls.joinIntoString (", "),
               "begin decay, change decay, change decay, end decay, begin out, end out");
}

TEST (JW8Editor, ParamsGoOutOnChangeOnceAndInFullAfterUiReady)
{
    EditorRig rig;

    rig.editor.timerCallback();
    rig.editor.timerCallback();
    rig.editor.timerCallback();
    ASSERT_EQ (rig.count ("params"), 1) << "unchanged ticks";

    const auto first = rig.last ("params");
    EXPECT_EQ (keysOf (first),
               "b1_on,b1_freq,b1_gain,b1_q,b2_on,b2_freq,b2_gain,b2_q,b3_on,b3_freq,b3_gain,b3_q,"
               "b4_on,b4_freq,b4_gain,b4_q,b5_on,b5_freq,b5_gain,b5_q,b6_on,b6_freq,b6_gain,b6_q,"
               "decay,series,width,out,model,bypass");
    EXPECT_EQ ((double) first["b1_on"], 1.0);
    EXPECT_NEAR ((double) first["b1_freq"], 225.0, 1.0e-3);   // a skewed range keeps it to float precision
    EXPECT_EQ ((double) first["b2_gain"], -8.0);
    EXPECT_NEAR ((double) first["b6_freq"], 1000.0, 1.0e-3);
    EXPECT_EQ ((double) first["decay"], 0.5);
    EXPECT_EQ (first["model"].toString(), "MONO");
    EXPECT_TRUE (first["bypass"].isBool());
    EXPECT_FALSE ((bool) first["bypass"]);

    rig.page ("uiReady", "{}");
    EXPECT_EQ (rig.count ("params"), 2) << "uiReady sends at once, changed or not";
    rig.editor.timerCallback();
    EXPECT_EQ (rig.count ("params"), 2);

    // The host moves a parameter: the next tick carries it.
    rig.unit.set ("out", -6.0f);
    rig.editor.timerCallback();
    ASSERT_EQ (rig.count ("params"), 3);
    EXPECT_EQ ((double) rig.last ("params")["out"], -6.0);

    // A unit preset (a state restore) likewise.
    {
        JW8TestRig other;
        other.set ("decay", 0.8f);
        juce::MemoryBlock state;
        other.processor.getStateInformation (state);
        rig.unit.processor.setStateInformation (state.getData(), (int) state.getSize());
    }
    rig.editor.timerCallback();
    ASSERT_EQ (rig.count ("params"), 4);
    EXPECT_FLOAT_EQ ((float) (double) rig.last ("params")["decay"], 0.8f);

    // A change of the bus layout changes "model".
    rig.unit.setLayout (juce::AudioChannelSet::stereo());
    rig.editor.timerCallback();
    ASSERT_EQ (rig.count ("params"), 5);
    EXPECT_EQ (rig.last ("params")["model"].toString(), "STEREO");
}

TEST (JW8Editor, ATickSendsParamsBeforeSpectrum)
{
    // The page draws a spectrum with the parameters that came with it: a tick
    // that changes both gives the page the parameters first.
    EditorRig rig;
    rig.unit.processor.bypassed = true;

    for (int tick = 0; tick < 3; ++tick)
    {
        rig.sent.clear();
        rig.unit.set ("out", (float) -tick - 1.0f);
        rig.unit.processSignal (sine (1000.0, 2049));
        rig.editor.timerCallback();

        ASSERT_EQ (rig.sent.size(), 2u) << "tick " << tick;
        EXPECT_EQ (rig.sent[0].name, "params") << "tick " << tick;
        EXPECT_EQ (rig.sent[1].name, "spectrum") << "tick " << tick;
    }
}

TEST (JW8Editor, BypassSetsTheFlagAndTheNextParamsCarryIt)
{
    EditorRig rig;
    rig.editor.timerCallback();
    const auto before = rig.count ("params");

    rig.page ("bypass", R"({"on": true})");
    EXPECT_TRUE (rig.unit.processor.bypassed.load());
    EXPECT_EQ (rig.count ("params"), before) << "nothing is sent back at once";

    rig.editor.timerCallback();
    EXPECT_TRUE ((bool) rig.last ("params")["bypass"]);

    rig.page ("bypass", "{}");      // no "on": bypass off
    EXPECT_FALSE (rig.unit.processor.bypassed.load());
    rig.editor.timerCallback();
    EXPECT_FALSE ((bool) rig.last ("params")["bypass"]);
}

TEST (JW8Editor, SpectrumRestsUntilAudioComesAndAgainAfterUiReady)
{
    EditorRig rig;

    rig.editor.timerCallback();
    ASSERT_EQ (rig.count ("spectrum"), 1) << "the first tick before any audio";
    const auto idle = rig.last ("spectrum");
    EXPECT_FALSE ((bool) idle["live"]);
    ASSERT_EQ (idle["bins"].size(), 256);
    for (int i = 0; i < 256; ++i)
        ASSERT_EQ ((int) idle["bins"][i], 0);

    for (int tick = 0; tick < 5; ++tick)
        rig.editor.timerCallback();
    EXPECT_EQ (rig.count ("spectrum"), 1) << "an unchanged display is left out";

    rig.page ("uiReady", "{}");
    rig.editor.timerCallback();
    EXPECT_EQ (rig.count ("spectrum"), 2) << "the first after uiReady goes out unchanged";
}

TEST (JW8Editor, SpectrumTakesTheProcessorsBlockAndPeaksAtTheTone)
{
    EditorRig rig;
    rig.unit.processor.bypassed = true;               // the tone reaches the analyser as it went in
    rig.unit.processSignal (sine (1000.0, 2049));     // one full block, handed over on the 2049th sample
    ASSERT_TRUE (rig.unit.processor.analysisBlockReady.load());

    rig.editor.timerCallback();
    EXPECT_FALSE (rig.unit.processor.analysisBlockReady.load()) << "the block goes back to the audio thread";

    const auto spectrum = rig.last ("spectrum");
    ASSERT_EQ (spectrum["bins"].size(), 256);
    EXPECT_TRUE ((bool) spectrum["live"]);

    int loudest = 0;
    for (int i = 1; i < 256; ++i)
        if ((int) spectrum["bins"][i] > (int) spectrum["bins"][loudest])
            loudest = i;
    EXPECT_GE (loudest, 144);
    EXPECT_LE (loudest, 146);
    EXPECT_GT ((int) spectrum["bins"][loudest], 900);

    // Without new blocks the display falls, so every tick sends until it rests.
    const auto sentBefore = rig.count ("spectrum");
    rig.editor.timerCallback();
    rig.editor.timerCallback();
    EXPECT_EQ (rig.count ("spectrum"), sentBefore + 2);
    EXPECT_LT ((int) rig.last ("spectrum")["bins"][loudest], (int) spectrum["bins"][loudest]);
}

TEST (JW8Editor, AFreshEditorShowsNoBlockLeftFromBeforeItOpened)
{
    // Audio ran while no editor was open, or an editor closed with a block in
    // the slot, and then the device stopped: no block comes after the opening.
    JW8TestRig unit;
    unit.processor.bypassed = true;
    unit.processSignal (sine (1000.0, 2049));
    ASSERT_TRUE (unit.processor.analysisBlockReady.load());

    std::vector<Sent> sent;
    JW8Editor editor (unit.processor, [&sent] (const juce::Identifier& name, const juce::var& payload)
                                      {
                                          sent.push_back ({ name.toString(), payload });
                                      });
    editor.timerCallback();

    ASSERT_EQ (sent.size(), 2u);
    const auto& spectrum = sent.back().payload;
    EXPECT_FALSE ((bool) spectrum["live"]) << "the analyser reads idle";
    for (int i = 0; i < 256; ++i)
        ASSERT_EQ ((int) spectrum["bins"][i], 0) << "bin " << i;

    // The slot was given back: the audio that follows is shown at once.
    unit.processSignal (sine (1000.0, 2049));
    ASSERT_TRUE (unit.processor.analysisBlockReady.load());
    editor.timerCallback();
    EXPECT_TRUE ((bool) sent.back().payload["live"]);
    EXPECT_GT ((int) sent.back().payload["bins"][145], 900);
}

TEST (JW8Editor, TheProviderServesFontsImagesAndOtherwiseThePage)
{
    struct Row { const char* url; int size; const char* mime; };
    const Row rows[] = {
        { "/",                         JW8Data::ui_htmlSize,         "text/html" },
        { "/fonts/mont_400e.woff2",    JW8Data::mont_400e_woff2Size, "font/woff2" },
        { "/fonts/mont_400.woff2",     JW8Data::mont_400_woff2Size,  "font/woff2" },
        { "/logo_jw8.png",             JW8Data::logo_jw8_pngSize,    "image/png" },
        { "/logo_qv.png",              JW8Data::logo_qv_pngSize,     "image/png" },
        { "/anything/else.js",         JW8Data::ui_htmlSize,         "text/html" },
    };

    for (const auto& r : rows)
    {
        const auto resource = JW8Editor::getResource (r.url);
        ASSERT_TRUE (resource.has_value()) << r.url;
        EXPECT_EQ (resource->mimeType, juce::String (r.mime)) << r.url;
        EXPECT_EQ ((int) resource->data.size(), r.size) << r.url;
    }

    EXPECT_NE (JW8Data::mont_400e_woff2Size, JW8Data::mont_400_woff2Size);
}

TEST (JW8Editor, OpensAt1300By650AndKeepsATwoToOneShapeWithinItsLimits)
{
    JW8Processor processor;
    EXPECT_TRUE (processor.hasEditor());

    JW8Editor editor (processor, [] (const juce::Identifier&, const juce::var&) {});
    EXPECT_EQ (editor.getWidth(), 1300);
    EXPECT_EQ (editor.getHeight(), 650);
    EXPECT_TRUE (editor.isResizable());

    auto* constrainer = editor.getConstrainer();
    ASSERT_NE (constrainer, nullptr);

    struct Row { int w, h, expectedW, expectedH; };
    const Row rows[] = {
        { 1600, 800, 1600, 800 },
        { 1600, 600, 1600, 800 },       // too flat: the height follows the width
        { 4000, 2000, 2600, 1300 },
        { 400, 200, 780, 390 },
    };

    for (const auto& r : rows)
    {
        juce::Rectangle<int> bounds (0, 0, r.w, r.h);
        constrainer->checkBounds (bounds, editor.getBounds(), {}, false, false, true, true);
        EXPECT_EQ (bounds.getWidth(), r.expectedW) << r.w << " x " << r.h;
        EXPECT_EQ (bounds.getHeight(), r.expectedH) << r.w << " x " << r.h;
    }

    // The window's own grip: the corner resizer sits in the bottom right corner
    // above the web view, and follows the editor's size.
    auto* corner = editor.resizableCorner.get();
    ASSERT_NE (corner, nullptr) << "no corner resizer";
    EXPECT_EQ (corner->getParentComponent(), &editor);
    EXPECT_TRUE (corner->isVisible());
    EXPECT_TRUE (corner->isAlwaysOnTop());
    EXPECT_EQ (corner->getBounds(), juce::Rectangle<int> (1300 - 18, 650 - 18, 18, 18));
    editor.setSize (1600, 800);
    EXPECT_EQ (corner->getBounds(), juce::Rectangle<int> (1600 - 18, 800 - 18, 18, 18));
}
