// The plug-in scan: every plug-in file that needs it is probed by a child
// process of its own (this executable again, in its scan mode), one at a time,
// so a plug-in that crashes or hangs while it is probed takes down only its
// child. The scan thread enters what the children found in the known-plug-in
// list itself and reaches the message thread only through posted callbacks.
#include "RackHost.h"
#include "StringHash.h"

#include <chrono>
#include <cstdlib>
#include <string>
#include <system_error>
#include <vector>

namespace
{
/** One probe to run. */
struct Job
{
    juce::String formatName;
    juce::String fileOrIdentifier;
};

constexpr int probeTimeoutMs = 45000;

// Short enough that a stop request during a probe is honoured at once.
constexpr int waitSliceMs = 50;

// A killed child is gone within milliseconds unless it is stuck in the kernel;
// the wait only bounds how long a quit can take in that case.
constexpr int reapTimeoutMs = 5000;

/** "zq7-probe-", the magnitude of the text's 32-bit hash, ".xml". */
juce::String resultFileName (const juce::String& fileOrIdentifier)
{
    return "zq7-probe-" + juce::String (hashMagnitude (fileOrIdentifier)) + ".xml";
}

/** What the progress shows: the file's name without its extension, or the part
    of an AudioUnit identifier after its last slash. */
juce::String jobName (const Job& job)
{
    if (job.formatName == "AudioUnit")
        return job.fileOrIdentifier.fromLastOccurrenceOf ("/", false, false);

    return juce::File::createFileWithoutCheckingPath (job.fileOrIdentifier).getFileNameWithoutExtension();
}

/** A folder of this scan's own for the children's result files, made with an
    unpredictable name and owner-only access (mkdtemp). In the shared temporary
    folder a predictable result name would let another user plant a result
    file (whose plug-in file the rack would later load), and two users scanning
    the same plug-in would overwrite each other's results. Removed, with
    whatever is left in it, when the scan ends. */
class ScanFolder
{
public:
    ScanFolder()
    {
        auto pattern = juce::File::getSpecialLocation (juce::File::tempDirectory)
                           .getChildFile ("zq7-scan-XXXXXX").getFullPathName().toStdString();

        if (::mkdtemp (pattern.data()) != nullptr)
            folder = juce::File (juce::String::fromUTF8 (pattern.c_str()));
    }

    ~ScanFolder()
    {
        if (exists())
            folder.deleteRecursively();
    }

    bool exists() const                                     { return folder != juce::File(); }
    juce::File getChildFile (const juce::String& name) const { return folder.getChildFile (name); }

private:
    juce::File folder;

    JUCE_DECLARE_NON_COPYABLE (ScanFolder)
};

enum class ProbeEnd
{
    finished,       // the child ended by itself (whether it left a result file is for the caller to see)
    couldNotRun,    // no child ran the scan: nothing is to be concluded about the plug-in
    timedOut,       // killed after the time limit
    stopped         // killed because the host is going
};

/** Sends the kill signal and reaps the child: the framework's kill only sends
    the signal, and a child that is never waited for stays a zombie for as long
    as the application runs. */
void killAndReap (juce::ChildProcess& child)
{
    child.kill();
    child.waitForProcessToFinish (reapTimeoutMs);
}

using ScanClock = std::function<std::chrono::steady_clock::time_point()>;

/** Scan thread: runs one child to its end, honouring `stop` between short
    waits and killing it once `now` has passed the time limit. */
ProbeEnd runChild (const juce::StringArray& command, const juce::File& resultFile, const std::atomic<bool>& stop,
                   const ScanClock& now)
{
    juce::ChildProcess child;

    // Neither output stream is read: the child's output goes nowhere.
    if (! child.start (command, 0))
        return ProbeEnd::couldNotRun;

    const auto deadline = now() + std::chrono::milliseconds (probeTimeoutMs);

    while (! child.waitForProcessToFinish (waitSliceMs))
    {
        if (stop.load())
        {
            killAndReap (child);
            return ProbeEnd::stopped;
        }

        if (now() >= deadline)
        {
            killAndReap (child);
            return ProbeEnd::timedOut;
        }
    }

    // The framework starts a child that it cannot execute all the same, and
    // that child exits with 255; the dynamic loader gives up on a program it
    // cannot load with 127. Either leaves no result file, which would otherwise
    // read as a plug-in that broke its probe, and a missing or broken
    // executable would put every plug-in on the failed list for good. A child
    // killed by a signal (a crash) reads as 0 here and still counts as failed.
    const auto exitCode = child.getExitCode();

    if ((exitCode == 255 || exitCode == 127) && ! resultFile.existsAsFile())
        return ProbeEnd::couldNotRun;

    return ProbeEnd::finished;
}

/** Scan thread: enters every plug-in description of the result file that
    describes what the job probed. A description of any other file is left out:
    the rack would load that file later without it ever having been probed.
    True when at least one was entered. */
bool enterResult (juce::KnownPluginList& list, const juce::File& resultFile, const Job& job)
{
    auto root = juce::parseXML (resultFile.loadFileAsString());
    if (root == nullptr)
        return false;

    bool entered = false;

    for (auto* element : root->getChildIterator())
    {
        juce::PluginDescription description;

        if (description.loadFromXml (*element)
            && description.fileOrIdentifier == job.fileOrIdentifier
            && description.pluginFormatName == job.formatName)
        {
            list.addType (description);
            entered = true;
        }
    }

    return entered;
}
}

void RackHost::rescan()
{
    if (scanning.exchange (true))
        return;

    // An earlier scan's thread has already posted its completion.
    if (scanThread.joinable())
        scanThread.join();

    const juce::Component::SafePointer<RackHost> safe (this);

    try
    {
        scanThread = std::thread ([this, safe] { runScan (safe); });
    }
    catch (const std::system_error&)
    {
        // No thread, no scan: the next "rescan" may try again.
        scanning = false;
    }
}

void RackHost::runScan (juce::Component::SafePointer<RackHost> safe)
{
    const auto executable = environment.scanExecutable != juce::File()
                                ? environment.scanExecutable
                                : juce::File::getSpecialLocation (juce::File::currentExecutableFile);

    const ScanClock clock = environment.scanClock != nullptr ? environment.scanClock
                                                             : ScanClock ([] { return std::chrono::steady_clock::now(); });

    std::vector<Job> jobs;
    for (auto* format : formatManager.getFormats())
        for (const auto& found : format->searchPathsForPlugins (format->getDefaultLocationsToSearch(), true, false))
            jobs.push_back ({ format->getName(), found });

    const auto postStore = [safe]
    {
        juce::MessageManager::callAsync ([safe]
        {
            if (auto* host = safe.getComponent())
            {
                host->storeKnownPlugins();
                host->sendCatalog();
            }
        });
    };

    const ScanFolder folder;
    const int total = (int) jobs.size();
    int done = 0;

    for (const auto& job : jobs)
    {
        if (scanStop.load())
            return;

        ++done;

        juce::AudioPluginFormat* format = nullptr;
        for (auto* f : formatManager.getFormats())
            if (f->getName() == job.formatName)
                format = f;

        if (format == nullptr)
            continue;

        juce::MessageManager::callAsync ([safe, done, total, name = jobName (job)]
        {
            if (auto* host = safe.getComponent())
            {
                auto* progress = new juce::DynamicObject();
                progress->setProperty ("done", done);
                progress->setProperty ("total", total);
                progress->setProperty ("name", name);
                host->sendEvent (PageView::rack, "scanprog", juce::var (progress));
            }
        });

        // Only this thread changes the failed-files list, so reading it needs no lock.
        if (knownPlugins.isListingUpToDate (job.fileOrIdentifier, *format)
            || knownPlugins.getBlacklistedFiles().contains (job.fileOrIdentifier))
            continue;

        // Without a folder of its own or an executable no child can run the
        // probe; as with a child that cannot start, nothing is marked.
        if (! folder.exists() || ! executable.existsAsFile())
            continue;

        const auto resultFile = folder.getChildFile (resultFileName (job.fileOrIdentifier));
        resultFile.deleteFile();

        const auto end = runChild ({ executable.getFullPathName(), "--scan", job.formatName,
                                     job.fileOrIdentifier, resultFile.getFullPathName() },
                                   resultFile, scanStop, clock);

        if (end == ProbeEnd::stopped)
            return;   // the folder goes with everything in it

        if (end == ProbeEnd::couldNotRun)
        {
            resultFile.deleteFile();
            continue;
        }

        if (end == ProbeEnd::timedOut || ! resultFile.existsAsFile())
        {
            resultFile.deleteFile();
            {
                const juce::ScopedLock sl (scanListLock);
                knownPlugins.addToBlacklist (job.fileOrIdentifier);
            }
            postStore();
            continue;
        }

        const bool entered = enterResult (knownPlugins, resultFile, job);
        resultFile.deleteFile();

        if (entered)
            postStore();
    }

    juce::MessageManager::callAsync ([safe]
    {
        if (auto* host = safe.getComponent())
        {
            host->storeKnownPlugins();
            host->scanning = false;
            host->sendEvent (PageView::rack, "scanprog", juce::var (new juce::DynamicObject()));
            host->sendCatalog();
        }
    });
}

void RackHost::storeKnownPlugins()
{
    {
        const juce::ScopedLock sl (scanListLock);
        const auto xml = knownPlugins.createXml();
        settings.setValue ("knownPlugins", xml.get());
    }

    settings.saveIfNeeded();
}
