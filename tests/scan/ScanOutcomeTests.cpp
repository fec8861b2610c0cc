// What the scan makes of each way a child can end, with stand-in children
// (shell scripts) in place of the application: fast, and able to leave exactly
// the result that a case needs.
#include "ScanFixture.h"

namespace
{
/** A description of `file` as the child would write it; "$3" is the plug-in
    path, "$t" its modification time as the script below finds it. */
juce::String pluginElement (const juce::String& file, const juce::String& format = "VST3")
{
    return "<PLUGIN name=\"Stand In\" format=\"" + format + "\" category=\"Fx\" manufacturer=\"Maker\" version=\"1\""
           " file=\"" + file + "\" uniqueId=\"1234\" isInstrument=\"0\" fileTime=\"$t\" infoUpdateTime=\"0\""
           " numInputs=\"2\" numOutputs=\"2\" isShell=\"0\" hasARAExtension=\"0\" uid=\"1234\"/>";
}

/** Script lines that write `xml` as the result file ("$4"), with the plug-in
    file's modification time (whole seconds, in milliseconds, as hexadecimal) in "$t". */
juce::String writes (const juce::String& xml)
{
    return "t=$(printf '%x' $(( $(stat -L -c %Y \"$3\") * 1000 )))\n"
           "cat > \"$4\" <<EOF\n" + xml + "\nEOF\n";
}

struct OutcomeCase
{
    const char* what;
    juce::String script;      // the stand-in child; empty: no executable at all
    bool executable;
    int types;                // plug-in types listed afterwards
    bool failed;              // the file is on the failed list afterwards
};

void PrintTo (const OutcomeCase& c, std::ostream* os) { *os << c.what; }

class ScanOutcome : public ::testing::TestWithParam<OutcomeCase> {};

TEST_P (ScanOutcome, WhatTheChildLeavesDecidesTheListing)
{
    const auto& c = GetParam();
    ScanFixture f;
    const auto plugin = f.addBundle ("ZQ7TestGood");

    // Every start is counted, so the second scan shows what is probed again.
    const auto executable = c.script.isEmpty()
        ? f.base.getChildFile ("no such program")
        : f.writeScript ("child.sh", "echo start >> '" + f.startLog.getFullPathName() + "'\n" + c.script, c.executable);

    f.startHost (executable);
    f.scanToEnd();

    EXPECT_EQ (f.host->getKnownPlugins().getNumTypes(), c.types);
    EXPECT_EQ (f.failedFiles(), c.failed ? juce::StringArray { plugin } : juce::StringArray());

    if (c.types > 0)
    {
        // Only the description of the probed file, whatever the root's tag.
        const auto type = f.host->getKnownPlugins().getTypes()[0];
        EXPECT_EQ (type.fileOrIdentifier, plugin);
        EXPECT_EQ (type.name, "Stand In");
    }

    // One progress event for the one job, then the empty one.
    const auto progress = f.sent ("scanprog");
    ASSERT_EQ (progress.size(), 2u);
    EXPECT_EQ (juce::JSON::toString (progress[0], true), "{\"done\": 1, \"total\": 1, \"name\": \"ZQ7TestGood\"}");
    EXPECT_EQ (juce::JSON::toString (progress[1], true), "{}");

    // A store (with its catalogue) after a change, and one at the end.
    const bool changed = c.types > 0 || c.failed;
    const auto catalogs = f.sent ("catalog");
    EXPECT_EQ (catalogs.size(), changed ? 2u : 1u);
    ASSERT_TRUE (f.storedList() != nullptr);
    EXPECT_EQ (f.storedList()->getNumChildElements(), c.types + (c.failed ? 1 : 0));

    EXPECT_EQ (f.tmpContents(), juce::StringArray()) << "every result file and the scan's folder are gone";
    EXPECT_TRUE (ScanFixture::childProcesses().empty());

    // A listed or failed file is not probed again; one that gave nothing is.
    const auto firstStarts = f.starts().size();
    f.events.clear();
    f.scanToEnd();
    const auto again = f.starts().size() - firstStarts;
    if (c.script.isNotEmpty() && c.executable)
    {
        EXPECT_EQ (again, changed ? 0u : 1u);
    }
    EXPECT_EQ (f.sent ("scanprog").size(), 2u);
    EXPECT_EQ (f.failedFiles(), c.failed ? juce::StringArray { plugin } : juce::StringArray());
}

const OutcomeCase outcomeCases[] = {
    { "a description of the probed file, under any root tag",
      writes ("<OTHER>" + pluginElement ("$3") + "</OTHER>"), true, 1, false },
    { "a good result file counts whatever the exit code",
      writes ("<ZQ7SCAN>" + pluginElement ("$3") + "</ZQ7SCAN>") + "exit 3\n", true, 1, false },
    { "a good result file counts even with exit code 255",
      writes ("<ZQ7SCAN>" + pluginElement ("$3") + "</ZQ7SCAN>") + "exit 255\n", true, 1, false },
    { "a description of another file is not taken",
      writes ("<ZQ7SCAN>" + pluginElement ("/elsewhere/Other.vst3") + "</ZQ7SCAN>"), true, 0, false },
    { "a description of the file in another format is not taken",
      writes ("<ZQ7SCAN>" + pluginElement ("$3", "AudioUnit") + "</ZQ7SCAN>"), true, 0, false },
    { "an empty result adds and marks nothing",
      writes ("<ZQ7SCAN/>"), true, 0, false },
    { "a result that does not parse adds and marks nothing",
      writes ("this is no XML <"), true, 0, false },
    { "no result file after an ordinary exit marks the file as failed",
      "exit 0\n", true, 0, true },
    { "a child killed by a signal (a crash) marks the file as failed",
      "kill -SEGV $$\n", true, 0, true },
    { "exit code 255 without a result (could not execute) marks nothing",
      "exit 255\n", true, 0, false },
    { "exit code 127 without a result (could not load) marks nothing",
      "exit 127\n", true, 0, false },
    { "an executable without execute permission marks nothing",
      "exit 0\n", false, 0, false },
    { "a missing executable marks nothing",
      {}, true, 0, false },
};

INSTANTIATE_TEST_SUITE_P (Children, ScanOutcome, ::testing::ValuesIn (outcomeCases),
                          [] (const auto& info) { return "case" + std::to_string (info.index); });

TEST (ScanResultFiles, APlantedFileInTheSharedTemporaryFolderIsNeverRead)
{
    ScanFixture f;
    const auto plugin = f.addBundle ("ZQ7TestGood");

    // Where a result file of this plug-in would once have been looked for.
    const auto hash = plugin.hashCode();
    const auto planted = f.tmp.getChildFile ("zq7-probe-" + juce::String (std::abs (hash)) + ".xml");
    planted.replaceWithText ("<ZQ7SCAN>" + pluginElement (plugin) + "</ZQ7SCAN>");

    f.startHost (f.writeScript ("child.sh", "exit 0\n"));
    f.scanToEnd();

    EXPECT_EQ (f.host->getKnownPlugins().getNumTypes(), 0);
    EXPECT_EQ (f.failedFiles(), juce::StringArray { plugin }) << "the child left no result of its own";
    EXPECT_EQ (f.tmpContents(), juce::StringArray { planted.getFileName() }) << "another's file is left alone";
}

TEST (ScanResultFiles, NoPluginsGivesOnlyTheCompletion)
{
    ScanFixture f;
    f.startHost (f.writeScript ("child.sh", "exit 0\n"));
    f.scanToEnd();

    ASSERT_EQ (f.events.size(), 2u);
    EXPECT_EQ (f.events[0].name, "scanprog");
    EXPECT_EQ (juce::JSON::toString (f.events[0].payload, true), "{}");
    EXPECT_EQ (f.events[1].name, "catalog");
    EXPECT_EQ (f.events[1].storedPlugins, 0) << "an empty list is stored before the catalogue goes";
    EXPECT_EQ (f.tmpContents(), juce::StringArray());
}
}
