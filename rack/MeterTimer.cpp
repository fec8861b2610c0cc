// The 30 Hz tick: every unit's meters to the pages, then the latency poll.
#include "RackHost.h"
#include "MeterMath.h"

#include <fstream>
#include <unistd.h>

namespace
{
int getProcessRamMB()
{
   #if JUCE_LINUX || JUCE_BSD
    // Resident set size, in pages, is the second field of /proc/self/statm.
    // (Read with a plain stream: the kernel reports such files as empty.)
    std::ifstream statm ("/proc/self/statm");
    long long totalPages = 0, residentPages = 0;
    const long pageSize = ::sysconf (_SC_PAGESIZE);
    if (! (statm >> totalPages >> residentPages) || pageSize <= 0)
        return 0;
    return (int) (residentPages * pageSize / 1048576);
   #else
    return 0;
   #endif
}
}

void RackHost::timerCallback()
{
    juce::Array<juce::var> m;

    for (auto* unit : units)
    {
        juce::Array<juce::var> values;
        for (auto* peak : { &unit->inPeak[0], &unit->inPeak[1], &unit->outPeak[0], &unit->outPeak[1] })
            values.add (MeterMath::toMeterDb (peak->exchange (0.0f)));
        for (auto* rms : { &unit->inRms[0], &unit->inRms[1], &unit->outRms[0], &unit->outRms[1] })
            values.add (MeterMath::toMeterDb (rms->load()));
        m.add (values);
    }

    // The load and memory figures are sampled once a second and repeated in
    // between: a load hovering around a rounding edge would otherwise change
    // the payload several times a second in silence, and every change costs
    // the web view a script run and a repaint of the readout.
    if (--ticksToSystemSample <= 0)
    {
        ticksToSystemSample = 30;
        systemDsp = (int) std::lround (deviceManager.getCpuUsage() * 100.0);
        systemRam = environment.processRamMB != nullptr ? environment.processRamMB() : getProcessRamMB();
    }

    auto* payload = new juce::DynamicObject();
    payload->setProperty ("m", m);
    payload->setProperty ("dsp", systemDsp);
    payload->setProperty ("ram", systemRam);

    const juce::var meters (payload);
    const auto json = juce::JSON::toString (meters, true);
    sendMeters (PageView::rack, meters, json);
    if (meterBrowser != nullptr)
        sendMeters (PageView::meterBridge, meters, json);

    bool changed = false;
    for (auto* unit : units)
    {
        if (unit->processor == nullptr)
            continue;

        const int reported = unit->processor->getLatencySamples();
        if (reported != unit->latency.load())
        {
            unit->latency = reported;
            changed = true;
        }
    }

    if (changed)
    {
        recomputeComp();
        sendState();
    }

    watchLostDevice();
}

void RackHost::sendMeters (PageView view, const juce::var& meters, const juce::String& json)
{
    // Each event costs the web view's helper and the page a script run; a page
    // that already shows these values would only draw the same again.
    auto& last = sentMeters[view == PageView::rack ? 0 : 1];
    if (json == last)
        return;

    last = json;
    sendEvent (view, "meters", meters);
}

void RackHost::forgetSentMeters (PageView view)
{
    sentMeters[view == PageView::rack ? 0 : 1] = {};
}
