// The rack page's events and the "state" and "catalog" payloads.
#include "RackHost.h"

#include <cmath>
#include <limits>

namespace
{
/** A payload key, or `fallback` when the key is missing, null, or the payload
    is not an object. */
juce::var readKey (const juce::var& payload, const char* key, const juce::var& fallback)
{
    if (auto* object = payload.getDynamicObject())
    {
        const auto& value = object->getProperty (key);
        if (! value.isVoid() && ! value.isUndefined())
            return value;
    }
    return fallback;
}

bool hasKey (const juce::var& payload, const char* key)
{
    return ! readKey (payload, key, {}).isVoid();
}

/** A number as an int, truncated toward zero and saturating at the int range;
    not a number reads as 0. Converting an out-of-range double is undefined, and
    a plain cast of a 64-bit value would wrap 4294967296 round to 0. */
int saturated (double value)
{
    if (std::isnan (value))
        return 0;
    return (int) juce::jlimit (-2147483648.0, 2147483647.0, value);
}

/** An integer key, saturated at the int range before any range check sees it. */
int readInt (const juce::var& p, const char* key, int fallback)
{
    const auto value = readKey (p, key, fallback);
    if (value.isInt64())
        return (int) juce::jlimit<juce::int64> (std::numeric_limits<int>::min(), std::numeric_limits<int>::max(),
                                                (juce::int64) value);
    if (value.isDouble())
        return saturated ((double) value);
    return (int) value;
}

juce::String readText (const juce::var& p, const char* key)                     { return readKey (p, key, juce::String()).toString(); }
bool readSwitch (const juce::var& p, const char* key, bool fallback)            { return (bool) readKey (p, key, fallback); }

juce::var catalogItem (const juce::String& id, const juce::String& name, const juce::String& brand, bool own,
                       const juce::String& colour, const juce::String& category, const juce::String& format)
{
    auto* item = new juce::DynamicObject();
    item->setProperty ("id", id);
    item->setProperty ("name", name);
    item->setProperty ("brand", brand);
    item->setProperty ("own", own);
    item->setProperty ("cc", colour);
    item->setProperty ("cat", category);
    item->setProperty ("fmt", format);
    return item;
}
}

const std::vector<RackHost::PageEvent>& RackHost::pageEvents()
{
    static const std::vector<PageEvent> events {
        { "ready",      [] (RackHost& h, const juce::var&)
                        {
                            h.forgetSentMeters (PageView::rack);
                            h.sendCatalog();
                            h.sendState();
                        } },
        { "audio",      [] (RackHost& h, const juce::var& p) { h.applyAudio (p); } },
        { "manager",    [] (RackHost& h, const juce::var& p)
                        {
                            h.managerOn = readSwitch (p, "on", true);
                            h.recomputeComp();
                            h.sendState();
                            h.saveRack();
                        } },
        { "add",        [] (RackHost& h, const juce::var& p) { h.addUnit (readText (p, "id"), {}, 0, {}); } },
        { "change",     [] (RackHost& h, const juce::var& p) { h.changeUnit (readInt (p, "idx", -1), readText (p, "id")); } },
        { "remove",     [] (RackHost& h, const juce::var& p) { h.removeUnit (readInt (p, "idx", -1)); } },
        { "patch",      [] (RackHost& h, const juce::var& p) { h.patchUnit (readInt (p, "idx", -1), readInt (p, "ch", 1)); } },
        { "label",      [] (RackHost& h, const juce::var& p) { h.labelUnit (readInt (p, "idx", -1), readText (p, "text")); } },
        { "openGui",    [] (RackHost& h, const juce::var& p) { h.openGui (readInt (p, "idx", -1)); } },
        { "openMeters", [] (RackHost& h, const juce::var&)   { h.openMeters(); } },
        { "file",       [] (RackHost& h, const juce::var& p) { h.fileOp (readText (p, "op")); } },
        { "upreset",    [] (RackHost& h, const juce::var& p) { h.unitFileOp (readInt (p, "idx", -1), readText (p, "op")); } },
        { "rescan",     [] (RackHost& h, const juce::var&)   { h.rescan(); } },
    };
    return events;
}

bool RackHost::handlePageEvent (const juce::String& name, const juce::var& payload)
{
    for (const auto& event : pageEvents())
    {
        if (name == event.name)
        {
            event.handler (*this, payload);
            return true;
        }
    }
    return false;
}

void RackHost::sendCatalog()
{
    juce::Array<juce::var> items;
    items.add (catalogItem ("JW8", "JW-8 HARMONIC NOTCH", "ORVELLA", true, "#e9a63f", "EQ / Notch", "BUILT-IN"));
    items.add (catalogItem ("PD9", "PD-9 LATENCY MATCHER", "ORVELLA", true, "#4da3ff", "Alignment", "BUILT-IN"));

    for (const auto& type : knownPlugins.getTypes())
        items.add (catalogItem (type.createIdentifierString(), type.name.toUpperCase(), type.manufacturerName,
                                false, colourFor (type.name), type.category, type.pluginFormatName));

    auto* catalog = new juce::DynamicObject();
    catalog->setProperty ("items", items);
    sendEvent (PageView::rack, "catalog", juce::var (catalog));
}

void RackHost::sendState()
{
    auto* device = deviceManager.getCurrentAudioDevice();
    const auto setup = deviceManager.getAudioDeviceSetup();

    juce::Array<juce::var> driverList;
    if (auto* type = deviceManager.getCurrentDeviceTypeObject())
    {
        type->scanForDevices();
        for (const auto& name : type->getDeviceNames (false))
            driverList.add (name);
    }

    juce::Array<juce::var> srates, buffers;
    if (device != nullptr)
    {
        for (auto rate : device->getAvailableSampleRates())
            srates.add (saturated (rate));
        for (auto size : device->getAvailableBufferSizes())
            if (size >= 32 && juce::isPowerOfTwo (size))
                buffers.add (size);
    }
    if (srates.isEmpty())
        srates = { 44100, 48000, 96000 };
    if (buffers.isEmpty())
        buffers = { 128 };

    juce::Array<juce::var> unitList;
    for (auto* unit : units)
    {
        auto* u = new juce::DynamicObject();
        u->setProperty ("name", unit->name);
        u->setProperty ("brand", unit->brand);
        u->setProperty ("own", unit->builtIn);
        u->setProperty ("cc", unit->colour);
        u->setProperty ("kind", unit->kind);
        u->setProperty ("lat", unit->latency.load());
        u->setProperty ("inCh", unit->channel);
        // A channel read from a stored rack may be any int: widen before adding.
        u->setProperty ("outCh", unit->stereo ? (juce::int64) unit->channel + 1 : (juce::int64) unit->channel);
        u->setProperty ("stereo", unit->stereo);
        u->setProperty ("label", unit->label);
        unitList.add (juce::var (u));
    }

    auto* state = new juce::DynamicObject();
    state->setProperty ("driverList", driverList);
    // A device closed under the application (its JACK server gone) leaves its
    // name in the set-up; the page must not show it as chosen, or choosing it
    // again once it is back would be no change.
    state->setProperty ("driver", device != nullptr ? setup.outputDeviceName : juce::String());
    state->setProperty ("srates", srates);
    state->setProperty ("srate", device != nullptr ? saturated (device->getCurrentSampleRate()) : saturated (sampleRate));
    state->setProperty ("buffers", buffers);
    state->setProperty ("buffer", device != nullptr ? device->getCurrentBufferSizeSamples() : blockSize);
    state->setProperty ("channels", device != nullptr ? juce::jmax (2, device->getActiveOutputChannels().countNumberOfSetBits()) : 2);
    state->setProperty ("ioLat", device != nullptr ? device->getInputLatencyInSamples() + device->getOutputLatencyInSamples()
                                                         + device->getCurrentBufferSizeSamples()
                                                   : 0);
    state->setProperty ("managerOn", managerOn.load());
    state->setProperty ("session", sessionFile == juce::File() ? juce::String ("UNTITLED")
                                                               : sessionFile.getFileNameWithoutExtension().toUpperCase());
    state->setProperty ("units", unitList);

    const juce::var payload (state);
    sendEvent (PageView::rack, "state", payload);
    sendEvent (PageView::meterBridge, "state", payload);
}

bool RackHost::hasInputDevice (const juce::String& name)
{
    // An output-only device (HDMI, a headset's playback side) has no input of
    // its name; asking for one makes the framework refuse the whole set-up
    // ("No such device") and leaves the rack with no audio. Without a device
    // type there is nothing to ask, and the name goes to both sides.
    auto* type = deviceManager.getCurrentDeviceTypeObject();
    if (type == nullptr)
        return true;

    for (const auto& input : type->getDeviceNames (true))
        if (input.trim().equalsIgnoreCase (name.trim()))
            return true;

    return false;
}

void RackHost::applyAudio (const juce::var& payload)
{
    auto setup = deviceManager.getAudioDeviceSetup();

    if (hasKey (payload, "device"))
    {
        const auto name = readText (payload, "device");
        setup.outputDeviceName = name;
        setup.inputDeviceName = hasInputDevice (name) ? name : juce::String();
        setup.useDefaultInputChannels = setup.useDefaultOutputChannels = true;
    }
    if (hasKey (payload, "srate"))
        setup.sampleRate = (double) readKey (payload, "srate", 0.0);
    if (hasKey (payload, "buffer"))
        setup.bufferSize = readInt (payload, "buffer", 0);

    deviceManager.setAudioDeviceSetup (setup, true);

    if (auto xml = deviceManager.createStateXml())
        settings.setValue ("audio", xml.get());

    settings.saveIfNeeded();
    sendState();
}
