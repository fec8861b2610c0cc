// The rack page's events, driven through the same handler table the web
// view's listeners use, and the "state" and "catalog" payloads they bring.
#include "RackFixture.h"

#include <algorithm>

namespace
{
// JUCE's parser takes an object or an array at the top level; other text, such as 5, null or a
// malformed string, comes back as a void value. The rows below lean on that: such payloads reach
// the handlers as something without keys.
juce::var json (const char* text) { return juce::JSON::parse (juce::String::fromUTF8 (text)); }
// One line of text per value, with the keys in the order they were set, so a comparison with a
// golden string also fixes key order, number format and escaping.
juce::String compact (const juce::var& v) { return juce::JSON::toString (v, true); }

// A device whose figures sit on the edges the state payload has to handle: a rate with a fraction,
// buffer sizes that are not powers of two (14, 48, 100) or lie below 32, a single output, and no
// latency of its own.
FakeDeviceFigures deviceB()
{
    FakeDeviceFigures b { "Fake Device B" };
    b.rates = { 44100.7, 88200.0 };
    b.buffers = { 14, 16, 32, 48, 64, 100, 128, 256, 512, 1024, 2048 };
    b.outputs = 1;
    b.inputLatency = 0;
    b.outputLatency = 0;
    return b;
}
}

TEST (PageEvents, TheTableHoldsTheThirteenEventsInOrder)
{
    juce::StringArray names;
    for (const auto& e : RackHost::pageEvents())
        names.add (e.name);
    EXPECT_EQ (names.joinIntoString (","),
               "ready,audio,manager,add,change,remove,patch,label,openGui,openMeters,file,upreset,rescan");
}

TEST (PageEvents, ReadyBringsCatalogThenState)
{
    RackFixture f;
    f.clearEvents();
    f.host->handlePageEvent ("ready", json ("{}"));
    ASSERT_EQ (f.events.size(), 2u);
    EXPECT_EQ (f.events[0].name, "catalog");
    EXPECT_EQ (f.events[1].name, "state");
}

TEST (PageEvents, GoldenState)
{
    RackFixture f (juce::Array<FakeDeviceFigures> { FakeDeviceFigures { "Fake Device A" }, deviceB() });
    // Channel 0 asks the host to choose: PD9 is stereo and takes 1 and 2, so the mono JW8 gets 3.
    // The plug-in asks for 7 and, being stereo, covers 7 and 8. The lat=64 in its description
    // comes back as its latency.
    f.host->addUnit ("PD9", {}, 0, {});
    f.host->addUnit ("JW8", juce::String::fromUTF8 ("Snare \"top\" <b>é</b>"), 0, {});
    f.host->addUnit (f.knowPlugin ("Late Verb", "layout=stereo;lat=64", "Acme"), {}, 7, {});
    f.clearEvents();
    f.host->sendState();

    // The 160 of ioLat is the 128-sample buffer plus 32 samples more; device B, with no latency of
    // its own, reports the bare buffer. The plug-in's name is shown in capitals, while its colour
    // is worked out from the name as given. In the label the quotes gain JSON escapes and the
    // markup passes through as typed.
    EXPECT_EQ (compact (f.lastState()), juce::String::fromUTF8 (
        "{\"driverList\": [\"Fake Device A\", \"Fake Device B\"], \"driver\": \"Fake Device A\", "
        "\"srates\": [44100, 48000, 96000], \"srate\": 48000, \"buffers\": [64, 128, 256, 512], \"buffer\": 128, "
        "\"channels\": 8, \"ioLat\": 160, \"managerOn\": true, \"session\": \"UNTITLED\", \"units\": ["
        "{\"name\": \"PD-9 LATENCY MATCHER\", \"brand\": \"ORVELLA\", \"own\": true, \"cc\": \"#4da3ff\", \"kind\": \"pd\", "
        "\"lat\": 0, \"inCh\": 1, \"outCh\": 2, \"stereo\": true, \"label\": \"\"}, "
        "{\"name\": \"JW-8 HARMONIC NOTCH\", \"brand\": \"ORVELLA\", \"own\": true, \"cc\": \"#e9a63f\", \"kind\": \"jw\", "
        "\"lat\": 0, \"inCh\": 3, \"outCh\": 3, \"stereo\": false, \"label\": \"Snare \\\"top\\\" <b>é</b>\"}, ")
        + "{\"name\": \"LATE VERB\", \"brand\": \"Acme\", \"own\": false, \"cc\": \"" + RackHost::colourFor ("Late Verb") + "\", \"kind\": \"gen\", "
        "\"lat\": 64, \"inCh\": 7, \"outCh\": 8, \"stereo\": true, \"label\": \"\"}]}");
}

TEST (PageEvents, StateOfAnotherDeviceAndWithoutOne)
{
    RackFixture f (juce::Array<FakeDeviceFigures> { deviceB() });
    f.host->sendState();
    auto s = f.lastState();
    EXPECT_EQ (compact (s["srates"]), "[44100, 88200]") << "rates are cut to whole numbers";
    EXPECT_EQ (compact (s["buffers"]), "[32, 64, 128, 256, 512, 1024, 2048]");
    EXPECT_EQ ((int) s["srate"], 44100);
    EXPECT_EQ ((int) s["channels"], 2) << "one output counts as two";
    EXPECT_EQ ((int) s["ioLat"], (int) s["buffer"]);

    // Without a device the payload still carries usable lists and figures: three rates with 48000
    // chosen, one buffer size of 128 and two channels. The latency is 0 here, not one buffer,
    // since no device adds any.
    RackFixture none (RackFixture::noDevices());
    none.host->sendState();
    auto n = none.lastState();
    EXPECT_EQ (compact (n["driverList"]), "[]");
    EXPECT_EQ (n["driver"].toString(), "");
    EXPECT_EQ (compact (n["srates"]), "[44100, 48000, 96000]");
    EXPECT_EQ ((int) n["srate"], 48000);
    EXPECT_EQ (compact (n["buffers"]), "[128]");
    EXPECT_EQ ((int) n["buffer"], 128);
    EXPECT_EQ ((int) n["channels"], 2);
    EXPECT_EQ ((int) n["ioLat"], 0);
}

TEST (PageEvents, GoldenCatalog)
{
    RackFixture f;
    const auto id = f.knowPlugin ("Late Verb", "layout=stereo", "Acme");
    f.clearEvents();
    f.host->sendCatalog();
    auto catalogs = f.sent ("catalog");
    ASSERT_EQ (catalogs.size(), 1u);
    // The two built-in units come before the plug-in, whose entry is therefore index 2; the add
    // below and the rescan test rely on that place.
    EXPECT_EQ (compact (catalogs[0]),
        "{\"items\": ["
        "{\"id\": \"JW8\", \"name\": \"JW-8 HARMONIC NOTCH\", \"brand\": \"ORVELLA\", \"own\": true, \"cc\": \"#e9a63f\", \"cat\": \"EQ / Notch\", \"fmt\": \"BUILT-IN\"}, "
        "{\"id\": \"PD9\", \"name\": \"PD-9 LATENCY MATCHER\", \"brand\": \"ORVELLA\", \"own\": true, \"cc\": \"#4da3ff\", \"cat\": \"Alignment\", \"fmt\": \"BUILT-IN\"}, "
        "{\"id\": \"" + id + "\", \"name\": \"LATE VERB\", \"brand\": \"Acme\", \"own\": false, \"cc\": \"" + RackHost::colourFor ("Late Verb") + "\", \"cat\": \"Fx\", \"fmt\": \"Test\"}]}");
    EXPECT_TRUE (f.sent ("catalog", RackHost::PageView::meterBridge).empty());

    // What the catalogue offers is what the unit becomes.
    f.host->handlePageEvent ("add", juce::var (catalogs[0]["items"][2]));
    ASSERT_EQ (f.host->getUnits().size(), 1);
    EXPECT_EQ (f.unit (0).name, "LATE VERB");
    EXPECT_EQ (f.unit (0).colour, catalogs[0]["items"][2]["cc"].toString());
}

TEST (PageEvents, MissingKeysNullsAndNonObjectPayloadsReadAsDefaults)
{
    struct Row { const char* event; const char* payload; };
    // None of these may change the rack: every key reads as its default.
    const Row inert[] = {
        { "add", "{}" }, { "add", "5" }, { "add", "{\"id\":null}" },
        { "change", "{\"id\":\"JW8\"}" }, { "change", "{\"idx\":null,\"id\":\"PD9\"}" }, { "change", "[0]" },
        { "remove", "{}" }, { "remove", "\"0\"x" }, { "remove", "{\"idx\":null}" }, { "remove", "{\"idx\":1}" },
        { "label", "{\"text\":\"x\"}" }, { "patch", "{\"ch\":5}" }, { "patch", "{\"idx\":null,\"ch\":5}" },
        { "openGui", "{}" }, { "openMeters", "null" }, { "file", "{\"op\":\"delete\"}" }, { "file", "{}" },
        { "upreset", "{\"op\":\"save\"}" }, { "upreset", "{\"idx\":0,\"op\":\"other\"}" },
        // Indices beyond the int range saturate; they must not wrap round to unit 0.
        { "remove", "{\"idx\":4294967296}" }, { "remove", "{\"idx\":-4294967296}" },
        { "remove", "{\"idx\":1e300}" }, { "remove", "{\"idx\":-1e300}" },
        { "change", "{\"idx\":4294967296,\"id\":\"PD9\"}" }, { "label", "{\"idx\":8589934592,\"text\":\"x\"}" },
        { "patch", "{\"idx\":4294967296,\"ch\":5}" },
    };
    // In the rows without a usable idx the index falls back to one that names no unit, so the
    // handler leaves the rack alone. The large ones show why saturation matters: 4294967296 is
    // 2^32 and 8589934592 is 2^33, whose low 32 bits are zero, so a plain cut to int would hit the
    // unit at index 0.
    for (const auto& row : inert)
    {
        SCOPED_TRACE (juce::String (row.event) + " " + row.payload);
        RackFixture f;
        // A fresh rack for each row, with a label and a channel that differ from the defaults, so
        // that a row which wrongly cleared or reset them would show.
        f.host->addUnit ("JW8", "keep", 4, {});
        const auto before = f.settings->getValue ("rack2");
        // True means that the event name is known, not that something changed; an unknown name
        // gives false, as the last check of this test shows.
        EXPECT_TRUE (f.host->handlePageEvent (row.event, json (row.payload)));
        ASSERT_EQ (f.host->getUnits().size(), 1);
        EXPECT_EQ (f.unit (0).id, "JW8");
        EXPECT_EQ (f.unit (0).label, "keep");
        EXPECT_EQ (f.unit (0).channel, 4);
        EXPECT_EQ (f.settings->getValue ("rack2"), before);
    }

    // Payloads for the manager switch, with the state it should end in. A missing or null "on"
    // counts as true, and so does an array, which has no keys; a plain 0 reads as false.
    struct Effect { const char* payload; bool on; };
    for (auto e : { Effect { "{}", true }, Effect { "null", true }, Effect { "{\"on\":null}", true },
                    Effect { "[false]", true }, Effect { "{\"on\":false}", false }, Effect { "{\"on\":0}", false } })
    {
        RackFixture f;
        // Switched off first: the manager is on in a new rack, so a default of true could
        // otherwise not be told from an event that did nothing.
        f.host->handlePageEvent ("manager", json ("{\"on\":false}"));
        f.host->handlePageEvent ("manager", json (e.payload));
        EXPECT_EQ (f.host->isManagerOn(), e.on) << e.payload;
        EXPECT_TRUE (f.settings->getValue ("rack2").contains (e.on ? "manager=\"1\"" : "manager=\"0\""));
    }

    // A channel beyond the int range saturates before the clamp to 1..64.
    struct Patch { const char* ch; int channel; };
    // The first row is 2^32 + 1, which cut to 32 bits would be a believable channel 1; saturated
    // it is the largest int and clamps to 64. In the second, 2^31 would turn negative and clamp to
    // 1. The fraction in 5.9 is dropped.
    for (auto p : { Patch { "4294967297", 64 }, Patch { "2147483648", 64 }, Patch { "-4294967295", 1 },
                    Patch { "1e300", 64 }, Patch { "-1e300", 1 }, Patch { "5.9", 5 } })
    {
        RackFixture f;
        f.host->addUnit ("JW8", {}, 4, {});
        // The joined string is a temporary that lives to the end of this statement, so the pointer
        // from toRawUTF8 stays valid while json parses it.
        f.host->handlePageEvent ("patch", json ((juce::String ("{\"idx\":0,\"ch\":") + p.ch + "}").toRawUTF8()));
        EXPECT_EQ (f.unit (0).channel, p.channel) << p.ch;
    }

    RackFixture f;
    f.host->addUnit ("JW8", "old", 4, {});
    f.host->handlePageEvent ("label", json ("{\"idx\":0}"));
    EXPECT_EQ (f.unit (0).label, "") << "a missing text clears the label";
    EXPECT_FALSE (f.host->handlePageEvent ("nosuch", json ("{}")));
}

TEST (PageEvents, AudioAppliesOnlyTheKeysItHas)
{
    RackFixture f (juce::Array<FakeDeviceFigures> { FakeDeviceFigures { "Fake Device A" }, deviceB() });
    auto& dm = f.host->getDeviceManager();
    // Asked for anew at each use: a change of set-up can make the device manager delete the old
    // device and open another, so a pointer kept across an event could dangle.
    auto device = [&] { return dm.getCurrentAudioDevice(); };
    ASSERT_EQ (device()->getCurrentSampleRate(), 48000.0) << "not the rate asked for below";
    ASSERT_EQ (device()->getCurrentBufferSizeSamples(), 128);

    // One key at a time: the handler has to start from the current set-up and change what the
    // payload names, or the buffer of 128 and the device would be lost.
    f.host->handlePageEvent ("audio", json ("{\"srate\": 96000}"));
    EXPECT_EQ (dm.getAudioDeviceSetup().outputDeviceName, "Fake Device A");
    EXPECT_EQ (device()->getCurrentSampleRate(), 96000.0);
    EXPECT_EQ (device()->getCurrentBufferSizeSamples(), 128);

    f.host->handlePageEvent ("audio", json ("{\"buffer\": 256}"));
    EXPECT_EQ (device()->getCurrentBufferSizeSamples(), 256);
    EXPECT_EQ (device()->getCurrentSampleRate(), 96000.0);
    EXPECT_TRUE (f.host->isAudioPrepared()) << "the restarted device prepares the rack again";

    // Read as values, the nulls would ask for no device, rate 0 and size 0,
    // which the device would answer with its first rate and its default size.
    f.host->handlePageEvent ("audio", json ("{\"device\": null, \"srate\": null, \"buffer\": null}"));
    ASSERT_EQ (dm.getAudioDeviceSetup().outputDeviceName, "Fake Device A") << "null keys count as missing";
    EXPECT_EQ (device()->getCurrentSampleRate(), 96000.0);
    EXPECT_EQ (device()->getCurrentBufferSizeSamples(), 256);

    // 2^32 + 512 saturates to a size the device lacks, which gives its default, not 512.
    f.host->handlePageEvent ("audio", json ("{\"buffer\": 4294967808}"));
    EXPECT_EQ (device()->getCurrentBufferSizeSamples(), 128);
    f.host->handlePageEvent ("audio", json ("{\"buffer\": 256}"));

    f.clearEvents();
    f.host->handlePageEvent ("audio", json ("{\"device\": \"Fake Device B\"}"));
    const auto setup = dm.getAudioDeviceSetup();
    EXPECT_EQ (setup.outputDeviceName, "Fake Device B");
    EXPECT_EQ (setup.inputDeviceName, "Fake Device B");
    EXPECT_EQ (f.sent ("state").size(), 1u);

    auto stored = juce::parseXML (f.settings->getValue ("audio"));
    ASSERT_NE (stored, nullptr);
    EXPECT_EQ (stored->getTagName(), "DEVICESETUP");
    EXPECT_EQ (stored->getStringAttribute ("audioOutputDeviceName"), "Fake Device B");
}

TEST (PageEvents, AnOutputOnlyDeviceOpensWithoutAnInput)
{
    // The type lists "HDMI" for output only: asking for its input as well
    // would make the framework refuse the set-up and leave no device running.
    FakeDeviceFigures hdmi { "HDMI" };
    hdmi.inputs = 0;
    RackFixture f (juce::Array<FakeDeviceFigures> { FakeDeviceFigures { "Fake Device A" }, hdmi });
    auto& dm = f.host->getDeviceManager();
    f.host->addUnit ("JW8", {}, 1, {});

    f.host->handlePageEvent ("audio", json ("{\"device\": \"HDMI\"}"));
    ASSERT_NE (dm.getCurrentAudioDevice(), nullptr);
    EXPECT_EQ (dm.getCurrentAudioDevice()->getName(), "HDMI");
    EXPECT_EQ (dm.getAudioDeviceSetup().outputDeviceName, "HDMI");
    EXPECT_EQ (dm.getAudioDeviceSetup().inputDeviceName, "");
    EXPECT_TRUE (f.host->isAudioPrepared());
    EXPECT_EQ (f.lastState()["driver"].toString(), "HDMI");

    // A device with inputs gets its own name on both sides again.
    f.host->handlePageEvent ("audio", json ("{\"device\": \"Fake Device A\"}"));
    EXPECT_EQ (dm.getAudioDeviceSetup().outputDeviceName, "Fake Device A");
    EXPECT_EQ (dm.getAudioDeviceSetup().inputDeviceName, "Fake Device A");
    EXPECT_TRUE (f.host->isAudioPrepared());
}

TEST (PageEvents, EveryStateListsTheDevicesOfAFreshScan)
{
    // The fake type lists only what its last scan found: a device plugged in
    // or pulled out shows in the next "state" only if that state rescans.
    RackFixture f;
    auto drivers = [&] { f.host->sendState(); return compact (f.lastState()["driverList"]); };
    ASSERT_EQ (drivers(), "[\"Fake Device A\"]");

    f.fakeType->deviceFigures.add (FakeDeviceFigures { "Fake Device C" });
    EXPECT_EQ (drivers(), "[\"Fake Device A\", \"Fake Device C\"]");

    // Index 0 is Fake Device A: the list must shrink as well as grow.
    f.fakeType->deviceFigures.remove (0);
    EXPECT_EQ (drivers(), "[\"Fake Device C\"]");
}

TEST (PageEvents, AStoredDeviceThatIsGoneFallsBackWithoutLosingTheStoredSetUp)
{
    // The last argument holds back the host's start, since the stored set-up has to be in the
    // settings before the host reads it.
    RackFixture f (juce::Array<FakeDeviceFigures> { FakeDeviceFigures { "Fake Device A" } }, RackFixture::emptyRack, false);
    const juce::String stored = "<DEVICESETUP deviceType=\"Fake\" audioOutputDeviceName=\"Gone\" audioInputDeviceName=\"Gone\"/>";
    f.settings->setValue ("audio", stored);
    f.startHost();
    EXPECT_EQ (f.host->getDeviceManager().getAudioDeviceSetup().outputDeviceName, "Fake Device A");
    // The fallback is not written to the settings, so the user's device is still on record for the
    // next start. An audio event from the page does store a new choice.
    EXPECT_EQ (f.settings->getValue ("audio"), stored);
}

TEST (PageEvents, TheUnitEventsActOnTheUnitTheirIndexNames)
{
    // Index 1 of three, so a handler that lost its "idx" (and read -1, or 0)
    // would change nothing, or the wrong unit.
    struct Row
    {
        const char* event;
        const char* payload;
        const char* ids;       // the rack's unit ids afterwards
        const char* channels;
        const char* labels;
    };
    // Changing a unit keeps its channel and label, even though PD9 is stereo; removing one leaves
    // the others on their channels, so 1 and 3 remain rather than moving up to 1 and 2.
    const Row rows[] = {
        { "change", "{\"idx\":1,\"id\":\"PD9\"}", "JW8,PD9,JW8", "1,2,3", "a,b,c" },
        { "remove", "{\"idx\":1}", "JW8,JW8", "1,3", "a,c" },
        { "patch", "{\"idx\":1,\"ch\":9}", "JW8,JW8,JW8", "1,9,3", "a,b,c" },
        { "label", "{\"idx\":1,\"text\":\"Tom\"}", "JW8,JW8,JW8", "1,2,3", "a,Tom,c" },
    };
    for (const auto& row : rows)
    {
        SCOPED_TRACE (juce::String (row.event) + " " + row.payload);
        RackFixture f;
        // With channel 0 the mono units take 1, 2 and 3 in turn, so they can be told apart by
        // channel and by label even though their ids are the same.
        for (auto label : { "a", "b", "c" })
            f.host->addUnit ("JW8", label, 0, {});
        auto* middle = f.unit (1).processor.get();
        const auto before = f.settings->getValue ("rack2");

        EXPECT_TRUE (f.host->handlePageEvent (row.event, json (row.payload)));

        juce::StringArray ids, channels, labels;
        for (auto* u : f.host->getUnits())
        {
            ids.add (u->id);
            channels.add (juce::String (u->channel));
            labels.add (u->label);
        }
        EXPECT_EQ (ids.joinIntoString (","), row.ids);
        EXPECT_EQ (channels.joinIntoString (","), row.channels);
        EXPECT_EQ (labels.joinIntoString (","), row.labels);
        EXPECT_NE (f.settings->getValue ("rack2"), before) << "the rack is stored";
        if (juce::String (row.event) == "change")
        {
            EXPECT_NE (f.unit (1).processor.get(), middle) << "a new unit in the old one's place";
            EXPECT_TRUE (f.unit (1).stereo);
            EXPECT_EQ (f.lastState()["units"][1]["name"].toString(), "PD-9 LATENCY MATCHER");
        }
    }
}

TEST (PageEvents, RescanStartsAScanWhenNoneRunsAndAgainOnceItHasEnded)
{
    RackFixture f;
    // The job the test format reports is listed and up to date: the scan
    // announces it and skips it, with no child to wait for.
    const auto known = f.knowPlugin ("Known", "layout=mono");
    f.testFormat->found = { "layout=mono" };

    // The second round shows that a finished scan leaves the host ready for another: the same
    // event works again and gives the same messages.
    for (int round = 1; round <= 2; ++round)
    {
        SCOPED_TRACE ("scan " + juce::String (round));
        f.clearEvents();
        ASSERT_FALSE (f.host->isScanning());
        EXPECT_TRUE (f.host->handlePageEvent ("rescan", json ("{}")));
        EXPECT_TRUE (f.host->isScanning()) << "a scan runs from the event on";
        // The scan moves on through the message loop, so the test has to pump messages until it
        // ends.
        ASSERT_TRUE (RackFixture::pumpUntil ([&] { return ! f.host->isScanning(); })) << "the scan ends";

        const auto progress = f.sent ("scanprog");
        ASSERT_GE (progress.size(), 2u);
        const auto announced = std::count_if (progress.begin(), progress.end(),
                                              [] (const juce::var& p) { return p["name"].toString() == "layout=mono"; });
        EXPECT_EQ (announced, 1);
        EXPECT_EQ (compact (progress.back()), "{}") << "the end of the scan";
        ASSERT_FALSE (f.events.empty());
        // Searched from the back, passing over meters events, which may arrive in between while
        // the loop is pumped and say nothing about the scan's order.
        const auto last = std::find_if (f.events.rbegin(), f.events.rend(),
                                        [] (const RackFixture::Event& e) { return e.name != "meters"; });
        ASSERT_NE (last, f.events.rend());
        EXPECT_EQ (last->name, "catalog") << "the catalogue follows the end";
        EXPECT_EQ (last->payload["items"][2]["id"].toString(), known);
        EXPECT_TRUE (f.settings->getValue ("knownPlugins").contains ("layout=mono")) << "the list is stored";
    }
}
