// Scans with real children: the built application probes the test bundles.
// The bundle that hangs costs the full time limit of a probe in the full scan;
// the time-limit test runs it against a clock of its own, and the quit test
// ends it after a second.
#include "ScanFixture.h"

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <map>
#include <set>

namespace
{
const char* const allBundles[] = { "ZQ7TestGood", "ZQ7TestStereo", "ZQ7TestSidechain", "ZQ7TestCrash",
                                   "ZQ7TestHang", "ZQ7TestEmpty", "ZQ7TestNotAPlugin" };

juce::String expectedResultName (const juce::String& plugin)
{
    const auto hash = plugin.hashCode();
    return "zq7-probe-" + juce::String (hash == std::numeric_limits<int>::min() ? hash : std::abs (hash)) + ".xml";
}

bool processGone (int pid)
{
    // A zombie still answers; only a reaped process is gone.
    return ::kill (pid, 0) != 0 && errno == ESRCH;
}

TEST (ScanWithRealChildren, AFullScanListsTheGoodFailsTheBrokenAndASecondScanProbesOnlyWhatGaveNothing)
{
    ScanFixture f;
    std::map<juce::String, juce::String> pathOf;
    for (auto* name : allBundles)
        pathOf[name] = f.addBundle (name);

    f.startHost (f.loggingWrapper());
    f.scanToEnd();

    // One child per file, each with its result file in a private folder of the scan.
    const auto first = f.starts();
    ASSERT_EQ (first.size(), 7u);
    std::set<juce::String> probed;
    for (auto& s : first)
    {
        probed.insert (s.plugin);
        EXPECT_EQ (s.folderMode, "700") << "the result folder is the user's alone";
        EXPECT_EQ (s.folder.getParentDirectory(), f.tmp);
        EXPECT_TRUE (s.folder.getFileName().startsWith ("zq7-scan-"));
        EXPECT_EQ (s.folder, first[0].folder) << "one folder for the whole scan";
        EXPECT_EQ (s.resultFile.getParentDirectory(), s.folder);
        EXPECT_EQ (s.resultFile.getFileName(), expectedResultName (s.plugin));
    }
    EXPECT_EQ (probed.size(), 7u);

    // The good ones are listed with what their children found.
    auto& list = f.host->getKnownPlugins();
    std::map<juce::String, juce::PluginDescription> types;
    for (auto& t : list.getTypes())
        types[t.name] = t;
    ASSERT_EQ (types.size(), 3u);
    const std::pair<const char*, const char*> good[] = { { "ZQ7 Test Good", "ZQ7TestGood" },
                                                         { "ZQ7 Test Stereo", "ZQ7TestStereo" },
                                                         { "ZQ7 Test Sidechain", "ZQ7TestSidechain" } };
    for (auto& [name, bundle] : good)
    {
        ASSERT_EQ (types.count (name), 1u) << name;
        EXPECT_EQ (types[name].fileOrIdentifier, pathOf[bundle]);
        EXPECT_EQ (types[name].manufacturerName, "ZQ7 Fixtures");
        EXPECT_EQ (types[name].pluginFormatName, "VST3");
        EXPECT_EQ (types[name].category, "Fx");
    }

    // Crash and hang failed; the empty factory and the non-plug-in merely gave nothing.
    auto failed = f.failedFiles();
    failed.sort (false);
    juce::StringArray expectedFailed { pathOf["ZQ7TestCrash"], pathOf["ZQ7TestHang"] };
    expectedFailed.sort (false);
    EXPECT_EQ (failed, expectedFailed);

    // The stored list is the same, BLACKLISTED elements and all.
    const auto stored = f.storedList();
    ASSERT_TRUE (stored != nullptr);
    EXPECT_EQ (stored->getTagName(), "KNOWNPLUGINS");
    juce::StringArray storedFailed;
    for (auto* e : stored->getChildWithTagNameIterator ("BLACKLISTED"))
        storedFailed.add (e->getStringAttribute ("id"));
    storedFailed.sort (false);
    EXPECT_EQ (storedFailed, expectedFailed);
    EXPECT_EQ (stored->getNumChildElements(), 5);

    // Progress: one event per job in order, then the empty one.
    const auto progress = f.sent ("scanprog");
    ASSERT_EQ (progress.size(), 8u);
    std::set<juce::String> names;
    for (int i = 0; i < 7; ++i)
    {
        EXPECT_EQ ((int) progress[(size_t) i]["done"], i + 1);
        EXPECT_EQ ((int) progress[(size_t) i]["total"], 7);
        names.insert (progress[(size_t) i]["name"].toString());
    }
    EXPECT_EQ (names, (std::set<juce::String> (std::begin (allBundles), std::end (allBundles))));
    EXPECT_EQ (juce::JSON::toString (progress[7], true), "{}");
    EXPECT_EQ (f.events.back().name, "catalog") << "the catalogue follows the empty progress";

    // Stored and saved after each of the five changes, then once more at the end:
    // each catalogue goes out with the list on disk already holding what it
    // offers. The store runs on the message thread with the list as it is then,
    // so a change the scan thread makes before the store of the one before has
    // run (the next probe done first on a busy machine) goes to disk with it.
    std::vector<int> storedCounts;
    for (auto& e : f.events)
    {
        if (e.name != "catalog")
            continue;
        storedCounts.push_back (e.storedPlugins + e.storedFailed);
        EXPECT_EQ (e.storedPlugins, e.payload["items"].size() - 2) << "the built-in units and the plug-ins stored";
    }
    ASSERT_EQ (storedCounts.size(), 6u);
    EXPECT_TRUE (std::is_sorted (storedCounts.begin(), storedCounts.end())) << ::testing::PrintToString (storedCounts);
    EXPECT_GE (storedCounts.front(), 1);
    EXPECT_EQ (storedCounts.back(), 5);

    // The catalogue offers the three with the identities they get when added.
    const auto items = *f.sent ("catalog").back()["items"].getArray();
    ASSERT_EQ (items.size(), 5);
    EXPECT_EQ (items[0]["id"].toString(), "JW8");
    EXPECT_EQ (items[1]["id"].toString(), "PD9");
    for (int i = 2; i < 5; ++i)
    {
        const auto id = items[i]["id"].toString();
        const auto type = list.getTypeForIdentifierString (id);
        ASSERT_NE (type, nullptr) << id;
        EXPECT_EQ (id, type->createIdentifierString());
        EXPECT_EQ (juce::JSON::toString (items[i], true),
                   juce::JSON::toString (juce::JSON::parse (
                       "{\"id\": " + juce::JSON::toString (id) + ", \"name\": " + juce::JSON::toString (type->name.toUpperCase())
                       + ", \"brand\": \"ZQ7 Fixtures\", \"own\": false, \"cc\": " + juce::JSON::toString (RackHost::colourFor (type->name))
                       + ", \"cat\": \"Fx\", \"fmt\": \"VST3\"}"), true));
    }

    EXPECT_EQ (f.tmpContents(), juce::StringArray()) << "no result file and no scan folder are left";
    EXPECT_TRUE (ScanFixture::childProcesses().empty()) << "every child, the killed one too, is reaped";
    for (auto& s : first)
        EXPECT_TRUE (processGone (s.pid));

    // A second scan skips the listed and the failed files: only the two that
    // gave nothing are probed again, in a folder of the new scan's own.
    f.events.clear();
    f.scanToEnd();
    const auto all = f.starts();
    ASSERT_EQ (all.size(), 9u);
    std::set<juce::String> again { all[7].plugin, all[8].plugin };
    EXPECT_EQ (again, (std::set<juce::String> { pathOf["ZQ7TestEmpty"], pathOf["ZQ7TestNotAPlugin"] }));
    EXPECT_NE (all[7].folder, first[0].folder);
    EXPECT_EQ (f.sent ("scanprog").size(), 8u);
    EXPECT_EQ (f.sent ("catalog").size(), 1u) << "nothing changed: only the store at the end";
    EXPECT_EQ (list.getNumTypes(), 3);
    EXPECT_EQ (f.tmpContents(), juce::StringArray());
}

TEST (ScanWithRealChildren, QuittingDuringAProbeKillsAndReapsTheChildAndPostsNothingMore)
{
    ScanFixture f;
    f.addBundle ("ZQ7TestHang");
    f.startHost (f.loggingWrapper());

    f.host->rescan();
    ASSERT_TRUE (ScanFixture::pumpUntil ([&] { return ! f.starts().empty(); }, 60000));
    ScanFixture::pumpFor (1000);

    // A "rescan" from the page while the scan runs starts nothing.
    EXPECT_TRUE (f.host->handlePageEvent ("rescan", juce::var (new juce::DynamicObject())));
    ScanFixture::pumpFor (300);
    EXPECT_EQ (f.starts().size(), 1u);
    EXPECT_EQ (f.sent ("scanprog").size(), 1u);
    EXPECT_TRUE (f.host->isScanning());

    const auto child = f.starts()[0].pid;
    const auto eventsBefore = f.events.size();
    const auto quitAt = juce::Time::getMillisecondCounter();
    f.host.reset();
    const auto quitting = juce::Time::getMillisecondCounter() - quitAt;

    // The stop ended the probe at once, not at its time limit of 45 s. Killing
    // and reaping a child that has loaded the framework took over a second on
    // a machine busy with three test runs, so the bound only tells the two apart.
    EXPECT_LT (quitting, 10000u);
    EXPECT_TRUE (processGone (child));
    EXPECT_TRUE (ScanFixture::childProcesses().empty());
    EXPECT_EQ (f.tmpContents(), juce::StringArray());

    ScanFixture::pumpFor (200);
    EXPECT_EQ (f.events.size(), eventsBefore) << "nothing reaches the pages after the host is gone";
    EXPECT_TRUE (f.storedList() == nullptr) << "a stopped probe marks nothing and stores nothing";
}

/** A clock for the scan that stands still until a test moves it on, and
    counts how often the scan has read it. */
struct StillClock
{
    std::function<std::chrono::steady_clock::time_point()> function()
    {
        return [this] { ++reads; return std::chrono::steady_clock::time_point() + std::chrono::milliseconds (nowMs.load()); };
    }

    std::atomic<juce::int64> nowMs { 1000000 };
    std::atomic<int> reads { 0 };
};

TEST (ScanWithRealChildren, AProbeHasFortyFiveSecondsAndIsKilledAtThem)
{
    // The clock's first read is the probe's start; every later one is a check
    // of the limit, so two reads mean the child runs and is watched.
    auto watched = [] (StillClock& clock) { return ScanFixture::pumpUntil ([&] { return clock.reads.load() >= 2; }, 60000); };

    {
        SCOPED_TRACE ("a slow probe that ends just inside the limit");
        ScanFixture f;
        StillClock clock;
        f.scanClock = clock.function();
        f.addBundle ("ZQ7TestGood");
        const auto go = f.base.getChildFile ("go");
        f.startHost (f.writeScript ("child.sh",
            "while [ ! -e '" + go.getFullPathName() + "' ]; do sleep 0.02; done\n"
            "t=$(printf '%x' $(( $(stat -L -c %Y \"$3\") * 1000 )))\n"
            "cat > \"$4\" <<EOF\n"
            "<ZQ7SCAN><PLUGIN name=\"Slow\" format=\"VST3\" category=\"Fx\" manufacturer=\"Maker\" version=\"1\""
            " file=\"$3\" uniqueId=\"1\" isInstrument=\"0\" fileTime=\"$t\" infoUpdateTime=\"0\" numInputs=\"2\""
            " numOutputs=\"2\" isShell=\"0\" hasARAExtension=\"0\" uid=\"1\"/></ZQ7SCAN>\n"
            "EOF\n"));
        f.host->rescan();
        ASSERT_TRUE (watched (clock));

        clock.nowMs += 44999;
        ScanFixture::pumpFor (300);
        ASSERT_TRUE (f.host->isScanning());
        go.create();
        ASSERT_TRUE (ScanFixture::pumpUntil ([&] { return ! f.host->isScanning(); }, 20000));

        EXPECT_EQ (f.host->getKnownPlugins().getNumTypes(), 1);
        EXPECT_EQ (f.failedFiles(), juce::StringArray());
    }
    {
        SCOPED_TRACE ("the plug-in that hangs");
        ScanFixture f;
        StillClock clock;
        f.scanClock = clock.function();
        const auto plugin = f.addBundle ("ZQ7TestHang");
        f.startHost (f.loggingWrapper());
        f.host->rescan();
        ASSERT_TRUE (watched (clock));
        ASSERT_TRUE (ScanFixture::pumpUntil ([&] { return ! f.starts().empty(); }, 20000));
        const auto child = f.starts()[0].pid;

        clock.nowMs += 44999;
        ScanFixture::pumpFor (300);
        EXPECT_TRUE (f.host->isScanning());
        EXPECT_FALSE (processGone (child)) << "killed before its time";

        clock.nowMs += 1;
        ASSERT_TRUE (ScanFixture::pumpUntil ([&] { return ! f.host->isScanning(); }, 20000));
        EXPECT_TRUE (processGone (child));
        EXPECT_EQ (f.failedFiles(), juce::StringArray { plugin });
        EXPECT_EQ (f.host->getKnownPlugins().getNumTypes(), 0);
    }
}
}
