/*
 * Stands in for an audio driver so that a test can act as the hardware. A scan copies device names
 * out of the type's figures, `createDevice` builds a device holding its own copy of one entry, and
 * `open` settles channels, rate and buffer size. `start` then hands over the callback that
 * `process` runs on the calling thread, until `stop` or `close` lets go of it. Changing the type's
 * figures later affects the next scan and the next device created, not devices that already exist.
 */
#pragma once

#include <juce_audio_devices/juce_audio_devices.h>

/** A device type "Fake" with devices that never run a thread of their own:
    opening and starting only tell the callback, and a test pushes blocks
    through with `process`. Its figures are settable. */
struct FakeDeviceFigures
{
    juce::String name;
    juce::Array<double> rates { 44100.0, 48000.0, 96000.0 };
    juce::Array<int> buffers { 64, 128, 256, 512 };
    int inputs = 8, outputs = 8;
    int inputLatency = 12, outputLatency = 20;
};

class FakeAudioDevice : public juce::AudioIODevice
{
public:
    explicit FakeAudioDevice (const FakeDeviceFigures& s) : AudioIODevice (s.name, "Fake"), figures (s) {}
    ~FakeAudioDevice() override { close(); }

    juce::StringArray getOutputChannelNames() override { return names (figures.outputs, "out "); }
    juce::StringArray getInputChannelNames() override  { return names (figures.inputs, "in "); }
    juce::Array<double> getAvailableSampleRates() override { return figures.rates; }
    juce::Array<int> getAvailableBufferSizes() override    { return figures.buffers; }
    // Prefers the second listed size: 64, 128, 256, 512 gives 128, a lone 256 gives 256, and an
    // empty list falls back to 128.
    int getDefaultBufferSize() override { return figures.buffers.isEmpty() ? 128 : figures.buffers[juce::jmin (1, figures.buffers.size() - 1)]; }

    juce::String open (const juce::BigInteger& ins, const juce::BigInteger& outs, double rate, int buffer) override
    {
        activeIns = ins;
        activeOuts = outs;
        // Drops requested channels the device does not have: with 8 inputs, bits 8 to 263 are
        // cleared, so a request for channels 0 to 9 leaves 0 to 7 active.
        activeIns.setRange (figures.inputs, 256, false);
        activeOuts.setRange (figures.outputs, 256, false);
        // A rate of zero or less selects the first listed one, 44100 with the default figures; a
        // positive rate is taken as given, without a look at the list.
        sampleRate = rate > 0 ? rate : (figures.rates.isEmpty() ? 48000.0 : figures.rates[0]);
        bufferSize = buffer > 0 ? buffer : getDefaultBufferSize();
        opened = true;
        return {};
    }
    void close() override { stop(); opened = false; }
    bool isOpen() override { return opened; }
    void start (juce::AudioIODeviceCallback* cb) override
    {
        if (cb != nullptr && opened)
        {
            // The callback prepares before it is stored, so during this call `isPlaying` is still
            // false on a first start and the device already reports its final rate and buffer
            // size.
            cb->audioDeviceAboutToStart (this);
            callback = cb;
        }
    }
    void stop() override
    {
        // Emptying the pointer before the notification means a second `stop`, or the `close` in
        // the destructor, does not report the same stop twice.
        if (auto* cb = std::exchange (callback, nullptr))
            cb->audioDeviceStopped();
    }
    bool isPlaying() override { return callback != nullptr; }
    juce::String getLastError() override { return {}; }
    int getCurrentBufferSizeSamples() override { return bufferSize; }
    double getCurrentSampleRate() override { return sampleRate; }
    int getCurrentBitDepth() override { return 32; }
    juce::BigInteger getActiveOutputChannels() const override { return activeOuts; }
    juce::BigInteger getActiveInputChannels() const override  { return activeIns; }
    int getOutputLatencyInSamples() override { return figures.outputLatency; }
    int getInputLatencyInSamples() override  { return figures.inputLatency; }

    /** Pushes one block through whatever callback the device was started with. */
    void process (const float* const* in, int numIn, float* const* out, int numOut, int n)
    {
        // Without a started callback the output buffers stay as the caller left them.
        if (callback != nullptr)
            callback->audioDeviceIOCallbackWithContext (in, numIn, out, numOut, n, {});
    }

    FakeDeviceFigures figures;

private:
    static juce::StringArray names (int n, const juce::String& prefix)
    {
        juce::StringArray s;
        for (int i = 0; i < n; ++i)
            s.add (prefix + juce::String (i + 1));
        return s;
    }

    juce::BigInteger activeIns, activeOuts;
    double sampleRate = 48000.0;
    int bufferSize = 128;
    bool opened = false;
    // Not owned; it must outlive the device or be released through `stop` first, since the
    // destructor still notifies it.
    juce::AudioIODeviceCallback* callback = nullptr;
};

class FakeDeviceType : public juce::AudioIODeviceType
{
public:
    explicit FakeDeviceType (juce::Array<FakeDeviceFigures> s) : AudioIODeviceType ("Fake"), deviceFigures (std::move (s)) {}

    /** Lists the devices of `deviceFigures` as they are now, as a real type
        lists what is plugged in at its scan. */
    void scanForDevices() override
    {
        ++scans;
        found.clear();
        foundInputs.clear();
        for (auto& s : deviceFigures)
        {
            found.add (s.name);
            if (s.inputs > 0)
                foundInputs.add (s.name);   // one without inputs is listed for output only, as ALSA lists it
        }
    }
    juce::StringArray getDeviceNames (bool wantInputNames) const override { return wantInputNames ? foundInputs : found; }
    int getDefaultDeviceIndex (bool) const override { return found.isEmpty() ? -1 : 0; }
    int getIndexOfDevice (juce::AudioIODevice* d, bool) const override
    {
        return d == nullptr ? -1 : getDeviceNames (false).indexOf (d->getName());
    }
    bool hasSeparateInputsAndOutputs() const override { return false; }
    juce::AudioIODevice* createDevice (const juce::String& out, const juce::String& in) override
    {
        // The output name decides; the input name counts only when no output is named.
        const auto& wanted = out.isNotEmpty() ? out : in;
        // Searches the current figures rather than the last scan, so a device removed since then
        // is still listed but yields null here.
        for (auto& s : deviceFigures)
            if (s.name == wanted)
                return lastCreated = new FakeAudioDevice (s);
        return nullptr;
    }

    juce::Array<FakeDeviceFigures> deviceFigures;
    juce::StringArray found;         // the device names at the last scan
    juce::StringArray foundInputs;   // those of them with inputs
    // The caller of `createDevice` owns the device, so this pointer is good only while that owner
    // keeps it.
    FakeAudioDevice* lastCreated = nullptr;
    int scans = 0;
};
