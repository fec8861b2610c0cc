// Units from ids, their identities and colours, and the operations on the rack.
#include "RackFixture.h"

namespace
{
/** Adds plug-in units of the given channels (mono, or stereo when negative). */
void addUnitsOn (RackFixture& f, std::initializer_list<int> channels)
{
    int n = 0;
    for (int ch : channels)
    {
        // The sign only marks the layout: -5 adds a stereo unit on channel 5, which then also
        // takes 6, while 5 adds a mono unit on 5 alone. The running number gives each plug-in its
        // own name within the rack.
        const bool stereo = ch < 0;
        f.host->addUnit (f.knowPlugin ("U" + juce::String (n++), stereo ? "layout=stereo" : "layout=mono"), {}, std::abs (ch), {});
    }
}
}

TEST (Identity, BuiltInUnitsAndPlugIns)
{
    struct Row { const char* id; const char* name; const char* colour; const char* kind; bool builtIn, stereo; };
    const Row rows[] = {
        { "PD9", "PD-9 LATENCY MATCHER", "#4da3ff", "pd", true, true },
        { "JW8", "JW-8 HARMONIC NOTCH", "#e9a63f", "jw", true, false },
    };
    for (const auto& row : rows)
    {
        RackFixture f (RackFixture::noDevices());
        UnitSlot slot;
        ASSERT_TRUE (f.host->configureSlot (slot, row.id));
        EXPECT_EQ (slot.name, row.name);
        EXPECT_EQ (slot.brand, "ORVELLA");
        EXPECT_EQ (slot.colour, row.colour);
        EXPECT_EQ (slot.kind, row.kind);
        EXPECT_EQ (slot.builtIn, row.builtIn);
        EXPECT_EQ (slot.stereo, row.stereo);
        // Both delay lines have their full length even for a mono unit such as JW8, and
        // configureSlot alone must size them, since no device is running here.
        EXPECT_EQ (slot.delayLeft.size(), 65536);
        EXPECT_EQ (slot.delayRight.size(), 65536);
        // The last sample stands for the far end of the buffer, which has to be silent before any
        // audio has passed through.
        EXPECT_EQ (slot.delayLeft.getLast(), 0.0f);
    }
}

TEST (Identity, APlugInKeepsItsNameForTheColourAndShowsItUpperCase)
{
    RackFixture f;
    const auto id = f.knowPlugin ("lowercase verb", "layout=mono", "Acme Audio");
    UnitSlot slot;
    ASSERT_TRUE (f.host->configureSlot (slot, id));
    EXPECT_EQ (slot.name, "LOWERCASE VERB");
    EXPECT_EQ (slot.brand, "Acme Audio");
    EXPECT_EQ (slot.kind, "gen");
    EXPECT_FALSE (slot.builtIn);
    EXPECT_FALSE (slot.stereo);
    // The hash depends on letter case, so the colour has to come from the plug-in's own spelling.
    // Hashing the upper-case display name would give another hash, and could give another colour.
    EXPECT_EQ (slot.colour, RackHost::colourFor ("lowercase verb"));
}

TEST (Identity, UnknownIdsFailSilently)
{
    RackFixture f;
    // The first two differ from the built-in ids only in case, so the lookup must be
    // case-sensitive.
    for (const char* id : { "pd9", "jw8", "", "Test-Nothing-0-0" })
    {
        UnitSlot slot;
        EXPECT_FALSE (f.host->configureSlot (slot, id)) << id;
        EXPECT_EQ (slot.processor, nullptr);
    }
    // An id nobody knows is refused without a word, unlike a known plug-in that fails to load,
    // which does warn the user.
    EXPECT_TRUE (f.warnings.isEmpty());
}

TEST (Identity, AFailedInstantiationWarnsOnceAndLeavesNothing)
{
    RackFixture f;
    const auto id = f.knowPlugin ("Broken", "fail=1");
    // Drops what start-up and registration recorded, so that the warning and state checks below
    // see only what addUnit caused.
    f.clearEvents();
    f.host->addUnit (id, {}, 0, {});
    EXPECT_EQ (f.host->getUnits().size(), 0);
    ASSERT_EQ (f.warnings.size(), 1);
    EXPECT_EQ (f.warnings[0], "ZQ-7|Could not load plug-in:\nbroken");
    EXPECT_TRUE (f.sent ("state").empty());
}

TEST (Identity, ColourComesFromTheNameHash)
{
    // Builds names from code points, since the wanted hashes need control characters and
    // characters beyond 16 bits that are awkward to write in a literal.
    auto fromCodePoints = [] (std::initializer_list<juce::juce_wchar> cps)
    {
        juce::String s;
        for (auto c : cps)
            s += juce::String::charToString (c);
        return s;
    };
    // Names chosen for their hashes: 0, 65, -7 and the most negative 32-bit value.
    struct Row { juce::String name; int32_t hash; const char* colour; };
    // The hash starts at 0 and, for each character, is multiplied by 31 and has the code point
    // added, wrapping at 32 bits. The third name runs 144169, 4469268, 138547331, 4294967289,
    // which wraps to -7. The fourth ends at 2147483648, which wraps to the most negative value.
    // That one has no positive counterpart in 32 bits, so taking its absolute value could not make
    // it a valid palette index.
    const Row rows[] = {
        { "", 0, "#7ec97e" },
        { "A", 65, "#c9a24b" },
        { fromCodePoints ({ 0x23329, 0x1d, 0x17, 0x1c }), -7, "#d16a3a" },
        { fromCodePoints ({ 0x11994, 0x1e, 0xc, 0x2 }), std::numeric_limits<int32_t>::min(), "#7ec97e" },
    };
    for (const auto& row : rows)
    {
        // Checks the premise first: if the name did not have this hash, the colour below would say
        // nothing about the edge case it stands for.
        ASSERT_EQ (row.name.hashCode(), row.hash);
        EXPECT_EQ (RackHost::colourFor (row.name), row.colour) << row.hash;
    }
}

TEST (Channels, NextFreeChannelTable)
{
    struct Row { std::initializer_list<int> taken; bool stereo; int expected; };
    // A stereo unit needs two free neighbours, and its pair may start on an even channel. In the
    // last row 2 is free but 3 is taken, so the first pair that fits is 4 and 5.
    const Row rows[] = {
        { {}, false, 1 },
        { {}, true, 1 },
        { { 1, 2 }, true, 3 },
        { { 1, 2 }, false, 3 },
        { { -5 }, false, 1 },
        { { 1, 2, 3, 4, -5 }, false, 7 },  // a stereo unit on 5 also takes 6
        { { 1, 3 }, true, 4 },
    };
    for (const auto& row : rows)
    {
        RackFixture f;
        addUnitsOn (f, row.taken);
        EXPECT_EQ (f.host->nextFreeChannel (row.stereo), row.expected);
    }
}

TEST (Channels, AFullRackSharesChannelOneAndTheLastPairReachesSixtyFive)
{
    RackFixture f;
    for (int ch = 1; ch <= 64; ++ch)
        f.host->addUnit (f.knowPlugin ("M" + juce::String (ch), "layout=mono"), {}, ch, {});
    // With no channel left the search falls back to 1 although it is taken, so callers must accept
    // that two units can share a channel.
    EXPECT_EQ (f.host->nextFreeChannel (false), 1);

    RackFixture g;
    // Mono units on the odd channels leave 2, 4 and so on up to 64 open. A pair on 2 would need 3,
    // and one on 62 would need 63. Only 64 has no unit above it, so it is accepted even though its
    // partner, 65, lies past the last channel.
    for (int ch = 1; ch <= 63; ch += 2)
        g.host->addUnit (g.knowPlugin ("M" + juce::String (ch), "layout=mono"), {}, ch, {});
    // Every channel 1..63 is taken or has a taken neighbour above; 64 is free.
    EXPECT_EQ (g.host->nextFreeChannel (true), 64);
}

TEST (Channels, StoredChannelsOfAnySizeAreSafe)
{
    RackFixture f;
    // addUnit keeps a given channel as it is, whereas patchUnit limits it to 1 to 64. The plug-in
    // is stereo on purpose: its second channel is one above the largest int.
    f.host->addUnit (f.knowPlugin ("Far", "layout=stereo"), {}, std::numeric_limits<int>::max(), {});
    EXPECT_EQ (f.unit (0).channel, std::numeric_limits<int>::max());
    EXPECT_TRUE (f.unit (0).stereo);
    EXPECT_EQ (f.host->nextFreeChannel (true), 1);
    f.host->sendState();
    // Widened before adding, because the sum 2147483648 does not fit an int. The state message
    // must carry the second channel in the wider type too.
    EXPECT_EQ ((juce::int64) f.lastState()["units"][0]["outCh"], (juce::int64) std::numeric_limits<int>::max() + 1);
}

TEST (Operations, DefaultRackOnAFirstStart)
{
    RackFixture f (RackFixture::noDevices(), {});
    ASSERT_EQ (f.host->getUnits().size(), 2);
    EXPECT_EQ (f.unit (0).id, "PD9");
    EXPECT_EQ (f.unit (0).channel, 1);
    EXPECT_EQ (f.unit (1).id, "JW8");
    // PD9 is stereo and takes 1 and 2, so the next free channel is 3.
    EXPECT_EQ (f.unit (1).channel, 3);
    // The default rack is stored at once, without waiting for an edit by the user.
    EXPECT_TRUE (f.settings->getValue ("rack2").contains ("id=\"JW8\""));
}

TEST (Operations, AddChangeRemoveEndWithRecomputeStateAndStore)
{
    RackFixture f;
    const auto late = f.knowPlugin ("Late", "layout=mono;lat=40");
    // Channel 0 asks the host to pick the next free one, which is 1 in this empty rack; the check
    // after the steps relies on that.
    f.host->addUnit ("JW8", "kick", 0, {});
    f.host->addUnit ("JW8", {}, 0, {});
    f.clearEvents();

    // One flag covers both effects: an operation that takes hold sends exactly one state and
    // alters the stored rack, and one that is refused does neither.
    struct Step { std::function<void()> run; int units; bool state; };
    // The steps share one rack, so their order matters. The first makes three units, which leaves
    // index 2 valid and 3 out of range; after the removal two remain, and 2 is out of range as
    // well. The last step is an add event that names no unit.
    const Step steps[] = {
        { [&] { f.host->addUnit (late, {}, 0, {}); }, 3, true },
        { [&] { f.host->changeUnit (0, "PD9"); }, 3, true },
        { [&] { f.host->changeUnit (2, "nothing"); }, 3, false },
        { [&] { f.host->changeUnit (3, "JW8"); }, 3, false },
        { [&] { f.host->changeUnit (-1, "JW8"); }, 3, false },
        { [&] { f.host->removeUnit (1); }, 2, true },
        { [&] { f.host->removeUnit (2); }, 2, false },
        { [&] { f.host->handlePageEvent ("add", juce::var (new juce::DynamicObject())); }, 2, false },
    };
    for (size_t i = 0; i < std::size (steps); ++i)
    {
        SCOPED_TRACE ("step " + juce::String ((int) i));
        f.clearEvents();
        const auto before = f.settings->getValue ("rack2");
        steps[i].run();
        EXPECT_EQ (f.host->getUnits().size(), steps[i].units);
        EXPECT_EQ (f.sent ("state").size(), steps[i].state ? 1u : 0u);
        EXPECT_EQ (f.settings->getValue ("rack2") != before, steps[i].state);
    }

    // The change kept channel and label; the plug-in is compensated against nothing now.
    EXPECT_EQ (f.unit (0).id, "PD9");
    EXPECT_EQ (f.unit (0).label, "kick");
    EXPECT_EQ (f.unit (0).channel, 1);
    // Removing unit 1 moved the plug-in from index 2 to 1. Its 40 samples are now the longest
    // latency in the rack, so PD9, which has none, is delayed by 40 - 0 = 40 to stay in line.
    EXPECT_EQ (f.unit (1).latency.load(), 40);
    EXPECT_EQ (f.unit (0).compDelay.load(), 40);
}

TEST (Operations, ChangeToTheSameIdGivesAFreshUnit)
{
    RackFixture f;
    const auto id = f.knowPlugin ("Stateful", "layout=mono");
    f.host->addUnit (id, "snare", 5, "3.gI1X");
    // The state must have arrived first, or finding it empty after the change would prove nothing.
    ASSERT_EQ (f.processorOf (0).state.getSize(), 3u);
    // Kept only to compare addresses. The processor behind it may be gone after the change, so it
    // must not be dereferenced.
    auto* before = f.unit (0).processor.get();
    f.host->changeUnit (0, id);
    EXPECT_NE (f.unit (0).processor.get(), before);
    EXPECT_EQ (f.processorOf (0).state.getSize(), 0u);
    EXPECT_EQ (f.unit (0).channel, 5);
    EXPECT_EQ (f.unit (0).label, "snare");
}

TEST (Operations, PatchClampsAndSendsStateWithoutRecompute)
{
    // The channel each unit has in the stored rack, in memory and on disk.
    auto storedChannels = [] (const juce::String& rackText)
    {
        juce::StringArray channels;
        // Text that does not parse gives an empty list, which then fails the comparison instead of
        // crashing.
        if (auto rack = juce::parseXML (rackText))
            for (auto* u : rack->getChildWithTagNameIterator ("UNIT"))
                channels.add (u->getStringAttribute ("ch"));
        return channels.joinIntoString (",");
    };

    struct Row { int ch, expected; };
    for (auto row : { Row { 0, 1 }, Row { 100, 64 }, Row { 7, 7 }, Row { -3, 1 } })
    {
        SCOPED_TRACE (row.ch);
        RackFixture f;
        f.host->addUnit ("JW8", {}, 2, {});
        // A second unit that is not patched shows that only the addressed one moves: patching to
        // 100 must store "64,4".
        f.host->addUnit ("JW8", {}, 4, {});
        f.clearEvents();
        f.host->patchUnit (0, row.ch);
        EXPECT_EQ (f.unit (0).channel, row.expected);
        EXPECT_EQ (f.sent ("state").size(), 1u);
        EXPECT_EQ ((int) f.lastState()["units"][0]["inCh"], row.expected);

        const auto expected = juce::String (row.expected) + ",4";
        EXPECT_EQ (storedChannels (f.settings->getValue ("rack2")), expected);
        // A separate reader opens the file itself, so this passes only if the patch has already
        // been written to disk and not just set in memory.
        const juce::PropertiesFile onDisk (f.settings->getFile(), juce::PropertiesFile::Options());
        EXPECT_EQ (storedChannels (onDisk.getValue ("rack2")), expected);
    }

    {
        // A latency read that no recompute has applied yet (as between a
        // device start and the recompute it posts): a patch that recomputed
        // would give the first unit a delay of 100, and one that prepared the
        // unit again would count.
        RackFixture f;
        f.host->addUnit (f.knowPlugin ("Plain", "layout=mono"), {}, 2, {});
        f.host->addUnit (f.knowPlugin ("Late", "layout=mono;lat=40"), {}, 5, {});
        // The longest latency is 40, so the first unit waits 40 - 0 = 40 and the late one 40 - 40
        // = 0.
        ASSERT_EQ (f.unit (0).compDelay.load(), 40);
        ASSERT_EQ (f.unit (1).compDelay.load(), 0);
        const int prepared = f.processorOf (0).prepared.load();
        f.unit (1).latency = 100;

        f.host->patchUnit (0, 3);
        EXPECT_EQ (f.unit (0).channel, 3);
        EXPECT_EQ (f.unit (0).compDelay.load(), 40);
        EXPECT_EQ (f.unit (1).compDelay.load(), 0);
        EXPECT_EQ (f.processorOf (0).prepared.load(), prepared);
    }

    RackFixture f;
    // Starts on 2, so that falling back to 1 shows as a move.
    f.host->addUnit ("JW8", {}, 2, {});
    f.host->handlePageEvent ("patch", juce::JSON::parse ("{\"idx\":0}"));
    EXPECT_EQ (f.unit (0).channel, 1) << "a missing channel reads as 1";
}

TEST (Operations, LabelStoresButSendsNoState)
{
    RackFixture f;
    f.host->addUnit ("JW8", {}, 0, {});
    f.clearEvents();
    f.host->labelUnit (0, juce::String::fromUTF8 ("  Café <kick> \xe2\x80\x94 "));
    EXPECT_EQ (f.unit (0).label, juce::String::fromUTF8 ("  Café <kick> \xe2\x80\x94 ")) << "taken exactly as received";
    EXPECT_TRUE (f.sent ("state").empty());
    // The stored XML writes the accented letter as a numeric reference, U+00E9 being 233 in
    // decimal.
    EXPECT_TRUE (f.settings->getValue ("rack2").contains ("Caf&#233;"));

    // An index past the end is ignored, and no unit is made for it.
    f.host->labelUnit (5, "nobody");
    EXPECT_EQ (f.host->getUnits().size(), 1);
}

TEST (Operations, WindowTitle)
{
    RackFixture f;
    f.host->addUnit ("JW8", {}, 0, {});
    EXPECT_EQ (f.host->windowTitle (f.unit (0)), "JW-8 HARMONIC NOTCH");
    f.host->labelUnit (0, "Kick In");
    EXPECT_EQ (f.host->windowTitle (f.unit (0)), juce::String::fromUTF8 ("JW-8 HARMONIC NOTCH  \xc2\xb7  Kick In"));
}

TEST (Operations, AStoredStateIsRestoredBeforeTheUnitEntersTheRack)
{
    struct Row { const char* state; size_t bytes; };
    // The number before the full stop is a byte count, and each character after it carries six
    // bits, so the four in "gI1X" hold 3 bytes. A count that is missing, zero, negative or more
    // than the text can hold gives an empty state, and the unit is added all the same.
    const Row rows[] = {
        { "3.gI1X", 3 },      // "abc"
        { "", 0 },
        { "garbage", 0 },     // no full stop
        { "0.", 0 },
        { "-5.gI1X", 0 },
        { "99999999.gI1X", 0 }, // far more than the text holds
        { "2147483647.A", 0 },
    };
    for (const auto& row : rows)
    {
        SCOPED_TRACE (row.state);
        RackFixture f;
        f.host->addUnit (f.knowPlugin ("S", "layout=mono"), {}, 0, row.state);
        ASSERT_EQ (f.host->getUnits().size(), 1);
        EXPECT_EQ (f.processorOf (0).state.getSize(), row.bytes);
    }
}

TEST (Operations, AUnitAddedWhileNoDeviceRunsIsPreparedWhenOneStarts)
{
    RackFixture f (RackFixture::noDevices());
    f.host->addUnit (f.knowPlugin ("Late", "layout=stereo;lat=25"), {}, 0, {});
    EXPECT_EQ (f.processorOf (0).prepared.load(), 0);
    EXPECT_FALSE (f.unit (0).stereo) << "a plug-in counts as mono until it is prepared";
    EXPECT_EQ (f.unit (0).latency.load(), 0);

    // The tick is called directly instead of waiting for the timer. No device has started, so the
    // 25 comes from asking the processor and not from preparing it.
    f.host->timerCallback();
    EXPECT_EQ (f.unit (0).latency.load(), 25) << "the tick reads what the processor reports";
}
