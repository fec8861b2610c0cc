// The editor's side of the page: the "state" payloads, the scope after each hit, "setParam"
// and the provider. The web view itself needs a display; the end-to-end test shows it.

#include "PD9PageBridge.h"
#include "PD9TestRig.h"
#include "PD9Data.h"
#include "PluginEditor.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <map>

using namespace pd9test;

namespace
{
    // Keys come back in the order they were added, so comparing the result with `stateKeys` checks
    // the order as well as the names. The argument must hold an object: a void var has no dynamic
    // object to dereference, which is why tests of `stateToSend` check `isVoid` first.
    juce::StringArray keysOf (const juce::var& object)
    {
        juce::StringArray keys;

        for (const auto& property : object.getDynamicObject()->getProperties())
            keys.add (property.name.toString());

        return keys;
    }

    // StringArray equality goes element by element, so these names stand in the exact order of the
    // payload; a key added to the state or moved within it changes this list too.
    const juce::StringArray stateKeys { "mode", "role", "group", "track", "pol", "punch", "swap", "trim",
                                        "lag", "applied", "corr", "lastHit", "avgHit", "linked", "mono",
                                        "pk1", "pk2", "srate" };

    // The traces come after the eighteen state keys, A before B. The copy leaves the shared list
    // as it is.
    juce::StringArray withScope()
    {
        auto keys = stateKeys;
        keys.addArray (juce::StringArray { "scopeA", "scopeB" });
        return keys;
    }

    /** The page's trace: every second sample of `signal` from 96 before the hit, delayed by
        `delay` and multiplied by `sign`, as the unit outputs it. */
    void expectTrace (const juce::var& trace, const Channel& signal, int hitAt, int delay, float sign)
    {
        // A failed ASSERT leaves only this helper, not the test that called it; here it keeps the
        // loop from indexing something that is not an array.
        ASSERT_TRUE (trace.isArray());
        ASSERT_EQ (trace.size(), PD9PageBridge::scopeLength / 2);

        for (int k = 0; k < trace.size(); ++k)
        {
            // Output at time t is the input at t - delay, hence the subtraction. With a hit at
            // 1000 and no delay, element 0 is sample 904 and element 48 is the hit itself. The hit
            // must lie at least `scopePre` + `delay` samples into `signal`, or the index would go
            // negative.
            const int n = hitAt - PD9PageBridge::scopePre + 2 * k - delay;
            ASSERT_TRUE (trace[k].isDouble()) << k;
            // Exact comparison is right: a float survives the trip through double unchanged, and
            // delay and sign alter no digits.
            ASSERT_EQ ((float) (double) trace[k], sign * signal[(size_t) n]) << "element " << k;
        }
    }

    /** Quiet noise on both channels with a spike on both at each position. */
    Channels withHits (int length, std::vector<std::pair<int, float>> hits)
    {
        Channels io { noise (length, 1, 0.004f), noise (length, 2, 0.004f) };

        // Both channels get the same level with the same sign, because the detector works on the
        // two together and a pair of opposite sign cancels. Each position must be below `length`.
        for (auto [at, level] : hits)
            io[0][(size_t) at] = io[1][(size_t) at] = level;

        return io;
    }
}

// Gives nearly every field a value of its own that differs from the default, so a key wired to the
// wrong source shows up in the text.
TEST (PD9EditorState, EighteenKeysInOrderFromTheParametersAndMeasurements)
{
    Rig rig;
    // Sets the rate without another `prepareToPlay`, so that `srate` is seen to follow the
    // processor's current rate.
    rig->setRateAndBufferSizeDetails (96000.0, 512);
    rig.set ("mode", 1.0f);
    rig.set ("role", 1.0f);
    rig.set ("group", 6.0f);
    rig.set ("track", 0.0f);
    rig.set ("pol", 1.0f);
    rig.set ("swap", 1.0f);
    rig.set ("trim", -37.0f);
    // The measurements are stored directly, with no audio run, so nothing overwrites them before
    // the bridge reads them. The fractions are exact in binary, which keeps the JSON text below
    // free of rounding digits.
    rig->lag.store (12.25f);
    rig->applied.store (-25.0f);
    rig->corr.store (-0.5f);
    rig->lastHitDb.store (-6.5f);
    rig->avgHitDb.store (-12.75f);
    rig->linked.store (true);
    rig->peak1.store (0.125f);
    rig->peak2.store (0.75f);

    PD9PageBridge bridge (*rig);
    const auto state = bridge.nextState();

    EXPECT_EQ (keysOf (state), stateKeys);
    // Comparing text also fixes the types: choices and the trim are written as integers (-37),
    // switches as true or false, and measurements as doubles (-25.0).
    EXPECT_EQ (juce::JSON::toString (state, true),
               R"({"mode": 1, "role": 1, "group": 6, "track": false, "pol": true, "punch": false, "swap": true, )"
               R"("trim": -37, "lag": 12.25, "applied": -25.0, "corr": -0.5, "lastHit": -6.5, "avgHit": -12.75, )"
               R"("linked": true, "mono": false, "pk1": 0.125, "pk2": 0.75, "srate": 96000.0})");
}

// With no rate ever set, `srate` falls back to 48000, and the hit levels show their starting
// values, -90 and -24.
TEST (PD9EditorState, AnUnpreparedUnitReportsTheDefaultsAt48k)
{
    PD9Processor unit;
    PD9PageBridge bridge (unit);

    // `nextState` returns a full state on each call, changed or not; holding back repeats is the
    // work of `stateToSend`. No hit has been counted, so no tick may add a scope.
    for (int tick = 0; tick < 3; ++tick)
    {
        const auto state = bridge.nextState();
        ASSERT_EQ (keysOf (state), stateKeys) << "tick " << tick;
        EXPECT_EQ (juce::JSON::toString (state, true),
                   R"({"mode": 0, "role": 0, "group": 0, "track": true, "pol": false, "punch": false, "swap": false, )"
                   R"("trim": 0, "lag": 0.0, "applied": 0.0, "corr": 0.0, "lastHit": -90.0, "avgHit": -24.0, )"
                   R"("linked": false, "mono": false, "pk1": 0.0, "pk2": 0.0, "srate": 48000.0})");
    }
}

TEST (PD9EditorState, AnUnchangedStateIsSentOnceASecondAChangedOneAtOnce)
{
    PD9Processor unit;
    PD9PageBridge bridge (unit);
    std::vector<int> sentAt;

    // 30 ticks make up the second, so 75 are enough to see both repeats, while the one after them
    // would fall at tick 100.
    for (int tick = 0; tick < 75; ++tick)
    {
        // The change comes before this tick's `stateToSend`, so it goes out at tick 40 itself.
        // That sending also restarts the count: the next repeat is at 40 + 30 = 70, not at 60.
        if (tick == 40)
            bridge.handleSetParam (juce::JSON::parse (R"({"id": "trim", "value": 3})"));

        // A void result means there is nothing to send at this tick.
        const auto state = bridge.stateToSend();
        if (! state.isVoid())
        {
            ASSERT_EQ (keysOf (state), stateKeys) << "tick " << tick;
            sentAt.push_back (tick);
        }
    }

    // The first at once, the same again a second later, a change at once, then a second on.
    EXPECT_EQ (sentAt, (std::vector<int> { 0, 30, 40, 70 }));
}

// A page that has just loaded knows nothing of what was sent before, so `pageLoaded` must make the
// next tick send even an unchanged state.
TEST (PD9EditorState, APageThatHasLoadedGetsTheUnchangedStateAndTheLastScopeAtTheNextTick)
{
    const auto input = withHits (4096, { { 1000, 0.9f } });
    Rig rig;
    PD9PageBridge bridge (*rig);

    // No hit yet: the state alone, once.
    ASSERT_FALSE (bridge.stateToSend().isVoid());
    // This void result shows that the state is now held back as unchanged, so the sending after
    // `pageLoaded` can only come from that call.
    ASSERT_TRUE (bridge.stateToSend().isVoid());
    bridge.pageLoaded();
    auto state = bridge.stateToSend();
    ASSERT_FALSE (state.isVoid()) << "unchanged, yet sent";
    EXPECT_EQ (keysOf (state), stateKeys);
    EXPECT_TRUE (bridge.stateToSend().isVoid());

    // After a hit: the state and the traces sent with that hit, again.
    auto io = input;
    // The hit at 1000 needs samples up to 1672, and the block brings 4096, so the scope is ready
    // at the first tick.
    rig.processBlock (io, 0, 4096);
    const auto withTraces = bridge.stateToSend();
    ASSERT_EQ (keysOf (withTraces), withScope());
    ASSERT_TRUE (bridge.stateToSend().isVoid());
    bridge.pageLoaded();
    state = bridge.stateToSend();
    ASSERT_FALSE (state.isVoid());
    // Equal text means the traces themselves are repeated, although no new hit has come and a
    // scope otherwise goes out once per hit.
    EXPECT_EQ (juce::JSON::toString (state, true), juce::JSON::toString (withTraces, true));
    EXPECT_TRUE (bridge.stateToSend().isVoid());
}

TEST (PD9EditorScope, OncePerNewHitAndOnlyTheLaterOfTwoBetweenTicks)
{
    // The spikes are 5000 and 6000 samples apart, beyond the 80 ms hold-off (3840 samples at 48
    // kHz), so each counts as a hit of its own.
    const auto input = withHits (20000, { { 1000, 0.9f }, { 6000, 0.6f }, { 12000, 0.7f } });
    Rig rig;
    PD9PageBridge bridge (*rig);
    auto io = input;

    // Two hits before the first tick: the scope shows the second.
    rig.processBlock (io, 0, 10000);
    ASSERT_EQ (rig->hitCount.load(), 2);
    auto state = bridge.nextState();
    ASSERT_EQ (keysOf (state), withScope());
    // The reference is the untouched `input`, since `processBlock` works in place on `io`.
    expectTrace (state["scopeA"], input[0], 6000, 0, 1.0f);
    expectTrace (state["scopeB"], input[1], 6000, 0, 1.0f);

    // No new hit: no scope, however many ticks pass.
    for (int tick = 0; tick < 3; ++tick)
        EXPECT_EQ (keysOf (bridge.nextState()), stateKeys);

    // Continues at sample 10000, so positions in the traces still count from the start of the
    // whole signal: the third hit is at 12000.
    rig.processBlock (io, 10000, 10000);
    ASSERT_EQ (rig->hitCount.load(), 3);
    state = bridge.nextState();
    ASSERT_EQ (keysOf (state), withScope());
    expectTrace (state["scopeA"], input[0], 12000, 0, 1.0f);
    EXPECT_EQ (keysOf (bridge.nextState()), stateKeys);
}

TEST (PD9EditorScope, ShiftedByTheAppliedDelayWithPolarityAcrossTheRingStart)
{
    // The hit comes just after the write index has wrapped, so the window before it (and A's
    // delay of 3 + 2 trim) lies below ring position 0.
    constexpr int hitAt = PD9Processor::ringSize + 10, length = hitAt + 2048;
    // The 2048 samples after the hit more than cover the rest of its window, so the scope need not
    // wait.
    const auto input = withHits (length, { { hitAt, 0.9f } });

    Rig rig;
    // With the polarity on, equal spikes at one instant would cancel in the detector. The delay on
    // channel 0 parts them: the undelayed spike on channel 1 is the hit at `hitAt`, and the other,
    // 5 samples later, falls within the hold-off.
    rig.set ("pol", 1.0f);
    rig.set ("trim", 2.0f);
    // Stored after the rig is built, because `prepareToPlay` puts the target lag back to 0.
    rig->targetLag.store (3.0f);
    auto io = input;
    rig.process (io, 512);
    // The sum of target lag and trim, 3 + 2. The traces below rely on the delay having settled at
    // this value before the hit's window.
    ASSERT_EQ (rig->applied.load(), 5.0f);
    ASSERT_EQ (rig->hitCount.load(), 1);

    PD9PageBridge bridge (*rig);
    const auto state = bridge.nextState();
    ASSERT_EQ (keysOf (state), withScope());
    // The first element is input sample `ringSize` + 10 - 96 - 5, that is 91 before the wrap,
    // while the hit itself sits at ring position 10. Channel B is not delayed but inverted, so its
    // trace starts 86 before the wrap with the sign turned.
    expectTrace (state["scopeA"], input[0], hitAt, 5, 1.0f);
    expectTrace (state["scopeB"], input[1], hitAt, 0, -1.0f);
}

TEST (PD9EditorScope, AHitWaitsForTheRestOfItsWindowAFewTicksAtMost)
{
    const auto input = withHits (8192, { { 1000, 0.9f }, { 5000, 0.8f } });
    Rig rig;
    PD9PageBridge bridge (*rig);
    auto io = input;

    // The block ends 100 samples after the hit: the window needs 672.
    rig.processBlock (io, 0, 1100);
    EXPECT_EQ (keysOf (bridge.nextState()), stateKeys);
    // Brings the total to 2100 samples, past the 1672 at which the window of the hit at 1000 is
    // complete.
    rig.processBlock (io, 1100, 1000);
    auto state = bridge.nextState();
    ASSERT_EQ (keysOf (state), withScope());
    expectTrace (state["scopeA"], input[0], 1000, 0, 1.0f);

    // A window that never completes (no more audio) is sent after the last tick it may wait.
    rig.processBlock (io, 2100, 3000);
    // Each call to `nextState` counts as one tick of waiting; the call after the last of these
    // sends the scope, complete or not.
    for (int tick = 0; tick < PD9PageBridge::maxScopeWaitTicks; ++tick)
        ASSERT_EQ (keysOf (bridge.nextState()), stateKeys) << "tick " << tick;

    state = bridge.nextState();
    ASSERT_EQ (keysOf (state), withScope());
    // Only the hit is compared, at element 96 / 2 = 48: the samples from 5100 on were never
    // processed, so the tail of the trace has no counterpart in `input`.
    EXPECT_EQ ((float) (double) state["scopeA"][48], input[0][5000]);
}

TEST (PD9EditorScope, AHitMetInTheMiddleOfABlockWaitsForThatBlocksEnd)
{
    // The audio thread raises the hit count where it meets the hit and publishes the write
    // index at the end of the block: a tick in between finds the hit 50 samples past the index.
    const auto input = withHits (4096, { { 1050, 0.9f } });
    Rig rig;
    PD9PageBridge bridge (*rig);
    auto io = input;
    rig.processBlock (io, 0, 1000);
    ASSERT_EQ (rig->hitCount.load(), 0);

    // Plays the audio thread's part in mid-block: the hit is announced at 1050 while only 1000
    // samples have been published.
    rig->hitPos.store (1050);
    rig->hitCount.store (1);
    EXPECT_EQ (keysOf (bridge.nextState()), stateKeys) << "a window of samples not yet written";

    // The block that holds the hit, where the detector meets it.
    rig.processBlock (io, 1000, 1000);
    // The detector counts the hit itself on top of the 1 stored by hand, hence 2, and finds the
    // same position. The window ends at 1722 and the block at 2000, so the next tick can send it.
    ASSERT_EQ (rig->hitCount.load(), 2);
    ASSERT_EQ (rig->hitPos.load(), 1050);
    const auto state = bridge.nextState();
    ASSERT_EQ (keysOf (state), withScope());
    expectTrace (state["scopeA"], input[0], 1050, 0, 1.0f);
    expectTrace (state["scopeB"], input[1], 1050, 0, 1.0f);
}

//==============================================================================
namespace
{
    using Values = std::map<juce::String, float>;

    // The plain value of each parameter in a fresh rig; it has to agree with the defaults in the
    // processor's layout, since each case is checked against the whole map.
    const Values defaults { { "mode", 0 }, { "role", 0 }, { "group", 0 }, { "track", 1 },
                            { "pol", 0 }, { "punch", 0 }, { "swap", 0 }, { "trim", 0 } };

    // Builds payloads as values rather than from JSON text, because some cases need what JSON
    // cannot write, such as infinity and NaN.
    juce::var object (std::initializer_list<std::pair<const char*, juce::var>> properties)
    {
        auto* o = new juce::DynamicObject();

        for (const auto& [name, value] : properties)
            o->setProperty (name, value);

        // The returned var takes a counted reference to the new object and frees it with the last
        // copy, so there is no delete here.
        return o;
    }

    // One event and its effect. An empty `after` means that the event must change nothing.
    struct SetParamCase
    {
        // Becomes the suffix of the test's name, so it must be unique and made of letters and
        // digits, without spaces.
        const char* name;
        Values before;        // set first, over the defaults
        juce::var payload;
        Values after;         // the changes the event makes
    };

    // googletest picks this up to print a failing case by its name instead of dumping the bytes of
    // the struct.
    void PrintTo (const SetParamCase& c, std::ostream* os) { *os << c.name; }

    constexpr auto infinity = std::numeric_limits<double>::infinity();
    constexpr auto notANumber = std::numeric_limits<double>::quiet_NaN();
}

class PD9EditorSetParam : public testing::TestWithParam<SetParamCase> {};

TEST_P (PD9EditorSetParam, SetsThePlainValueClampedAndSnapped)
{
    const auto& c = GetParam();
    Rig rig;

    for (const auto& [id, value] : c.before)
        rig.set (id.toRawUTF8(), value);

    PD9PageBridge bridge (*rig);
    bridge.handleSetParam (c.payload);

    // Built in layers, the later ones winning: in `switchSnapsOff`, punch goes from 0 to 1 through
    // `before` and back to 0 through `after`.
    auto expected = defaults;

    for (const auto& [id, value] : c.before) expected[id] = value;
    for (const auto& [id, value] : c.after)  expected[id] = value;

    // Checks all eight parameters, so an event that also disturbs another one fails.
    for (const auto& [id, value] : expected)
        EXPECT_EQ (rig.get (id.toRawUTF8()), value) << id;
}

// Numbers and booleans are clamped and snapped: 900 becomes 400 and 12.6 becomes 13. The 64-bit
// value is 2 to the power 40, whose low 32 bits are zero, so cutting it to an int would give 0
// instead of 400. A missing value counts as 0, but a null one is ignored, as are text, arrays and
// non-finite numbers. Only the gestures "begin" and "end" keep the value from being set.
INSTANTIATE_TEST_SUITE_P (PD9, PD9EditorSetParam, testing::Values (
    SetParamCase { "trimClampsAt400",       {}, object ({ { "id", "trim" }, { "value", 900 } }), { { "trim", 400 } } },
    SetParamCase { "trimNegative",          {}, object ({ { "id", "trim" }, { "value", -12 } }), { { "trim", -12 } } },
    SetParamCase { "trimSnapsToWhole",      {}, object ({ { "id", "trim" }, { "value", 12.6 } }), { { "trim", 13 } } },
    SetParamCase { "int64Value",            {}, object ({ { "id", "trim" }, { "value", juce::var ((juce::int64) 1099511627776) } }), { { "trim", 400 } } },
    SetParamCase { "choiceIndex",           {}, object ({ { "id", "group" }, { "value", 5 } }), { { "group", 5 } } },
    SetParamCase { "choiceBeyondLast",      {}, object ({ { "id", "mode" }, { "value", 7 } }), { { "mode", 1 } } },
    SetParamCase { "choiceSnaps",           {}, object ({ { "id", "role" }, { "value", 0.6 } }), { { "role", 1 } } },
    SetParamCase { "switchOff",             {}, object ({ { "id", "track" }, { "value", 0 } }), { { "track", 0 } } },
    SetParamCase { "switchSnapsOn",         {}, object ({ { "id", "pol" }, { "value", 0.7 } }), { { "pol", 1 } } },
    SetParamCase { "switchSnapsOff",        { { "punch", 1 } }, object ({ { "id", "punch" }, { "value", 0.3 } }), { { "punch", 0 } } },
    SetParamCase { "booleanValue",          {}, object ({ { "id", "swap" }, { "value", true } }), { { "swap", 1 } } },
    SetParamCase { "missingValueIsZero",    { { "trim", 50 }, { "mode", 1 } }, object ({ { "id", "trim" } }), { { "trim", 0 } } },
    SetParamCase { "textValueIgnored",      { { "trim", 50 } }, object ({ { "id", "trim" }, { "value", "12" } }), {} },
    SetParamCase { "nullValueIgnored",      { { "trim", 50 } }, object ({ { "id", "trim" }, { "value", juce::var() } }), {} },
    SetParamCase { "arrayValueIgnored",     { { "trim", 50 } }, juce::JSON::parse (R"({"id": "trim", "value": [1]})"), {} },
    SetParamCase { "infinityIgnored",       { { "trim", 50 } }, object ({ { "id", "trim" }, { "value", infinity } }), {} },
    SetParamCase { "nanIgnored",            { { "trim", 50 } }, object ({ { "id", "trim" }, { "value", notANumber } }), {} },
    SetParamCase { "unknownId",             {}, object ({ { "id", "gain" }, { "value", 1 } }), {} },
    SetParamCase { "idNotText",             {}, object ({ { "id", 7 }, { "value", 1 } }), {} },
    SetParamCase { "noId",                  {}, object ({ { "value", 1 } }), {} },
    SetParamCase { "notAnObject",           {}, juce::var ("trim"), {} },
    SetParamCase { "gestureBeginKeepsValue", {}, object ({ { "id", "track" }, { "gesture", "begin" }, { "value", 0 } }), {} },
    SetParamCase { "gestureEndKeepsValue",  {}, object ({ { "id", "trim" }, { "gesture", "end" }, { "value", 9 } }), {} },
    SetParamCase { "otherGestureSets",      {}, object ({ { "id", "trim" }, { "gesture", "move" }, { "value", 9 } }), { { "trim", 9 } } }),
    [] (const auto& info) { return std::string (info.param.name); });

TEST (PD9EditorSetParamGesture, BeginAndEndReachTheParameter)
{
    // Declared before the processor, so it outlives it; the listener is removed all the same
    // before the results are read.
    struct GestureLog : juce::AudioProcessorParameter::Listener
    {
        void parameterValueChanged (int, float) override { ++values; }
        void parameterGestureChanged (int, bool starting) override { gestures.push_back (starting); }
        int values = 0;
        std::vector<bool> gestures;
    } log;

    PD9Processor unit;
    auto* track = unit.apvts.getParameter ("track");
    track->addListener (&log);
    PD9PageBridge bridge (unit);

    bridge.handleSetParam (juce::JSON::parse (R"({"id": "track", "gesture": "begin"})"));
    // Switches `track` from its default of 1 to 0, a real change, inside the gesture as a host
    // expects when it records automation.
    bridge.handleSetParam (juce::JSON::parse (R"({"id": "track", "value": 0})"));
    bridge.handleSetParam (juce::JSON::parse (R"({"id": "track", "gesture": "end"})"));
    track->removeListener (&log);

    EXPECT_EQ (log.gestures, (std::vector<bool> { true, false }));
    // One notification, from the middle event: beginning and ending a gesture must not touch the
    // value.
    EXPECT_EQ (log.values, 1);
}

//==============================================================================
TEST (PD9EditorProvider, EveryPathGetsAResourceFromTheFirstKeyItContains)
{
    struct Row { const char* path; const char* data; int size; const char* mime; };
    // Paths without a known key, even the empty one or a style sheet, get the page itself rather
    // than nothing. "mont_700e" begins with "mont_700", so the two rows together show that the
    // fonts are not mixed up.
    const Row rows[] {
        { "",                 PD9Data::ui_html,         PD9Data::ui_htmlSize,         "text/html" },
        { "/",                PD9Data::ui_html,         PD9Data::ui_htmlSize,         "text/html" },
        { "/style.css",       PD9Data::ui_html,         PD9Data::ui_htmlSize,         "text/html" },
        { "/mont_700e.woff2", PD9Data::mont_700e_woff2, PD9Data::mont_700e_woff2Size, "font/woff2" },
        { "/mont_700.woff2",  PD9Data::mont_700_woff2,  PD9Data::mont_700_woff2Size,  "font/woff2" },
        { "/mont_400e.woff2", PD9Data::mont_400e_woff2, PD9Data::mont_400e_woff2Size, "font/woff2" },
        { "/logo_pd9.png",    PD9Data::logo_pd9_png,    PD9Data::logo_pd9_pngSize,    "image/png" },
        { "/logo_qv.png",     PD9Data::logo_qv_png,     PD9Data::logo_qv_pngSize,     "image/png" },
    };

    for (const auto& row : rows)
    {
        // Called on the class, so the provider can be tested without building an editor, which
        // would need a display.
        const auto resource = PD9Editor::makeResource (row.path);
        ASSERT_TRUE (resource.has_value()) << row.path;
        EXPECT_EQ (resource->mimeType, juce::String (row.mime)) << row.path;
        // Has to stop the test on a mismatch, since the `memcmp` below reads `row.size` bytes from
        // both sides.
        ASSERT_EQ (resource->data.size(), (size_t) row.size) << row.path;
        EXPECT_EQ (std::memcmp (resource->data.data(), row.data, (size_t) row.size), 0) << row.path;
    }
}
