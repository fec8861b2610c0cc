// The rack host's side of the audio device: preparing units for a device,
// the per-block pass-through and in-place processing, metering and the
// latency manager's compensation delays.
#include "RackHost.h"

#include <juce_dsp/juce_dsp.h>

namespace
{
/** Audio thread: one channel of one block into a held peak and a block RMS.

    Metering is most of the rack's own work (two passes over every unit
    channel in every block), so the block is read in vector lanes, each lane
    with its own peak and sum: one running sum would make every addition wait
    for the one before it. The peak is the same as a sample-by-sample scan;
    the sum of squares, still in 32-bit floats, differs from one running sum
    only in its last bits. A NaN sample compares false and leaves its lane's
    peak alone. */
void measureChannel (const float* samples, int count, std::atomic<float>& peak, std::atomic<float>& rms)
{
    using Lanes = juce::dsp::SIMDRegister<float>;
    constexpr int registers = 2;
    constexpr int step = registers * (int) Lanes::SIMDNumElements;

    float blockPeak = 0.0f, sum = 0.0f;
    auto scalar = [&] (float x)
    {
        const float a = std::abs (x);
        blockPeak = blockPeak < a ? a : blockPeak;
        sum += x * x;
    };

    int i = 0;
    for (; i < count && ! Lanes::isSIMDAligned (samples + i); ++i)
        scalar (samples[i]);

    // |x| by clearing the sign bit.
    const auto magnitude = Lanes::vMaskType::expand (0x7fffffffu);

    Lanes peaks[registers], sums[registers];
    for (int r = 0; r < registers; ++r)
        peaks[r] = sums[r] = Lanes::expand (0.0f);

    for (; i + step <= count; i += step)
    {
        for (int r = 0; r < registers; ++r)
        {
            const auto x = Lanes::fromRawArray (samples + i + r * (int) Lanes::SIMDNumElements);
            const auto a = x & magnitude;
           #if JUCE_USE_SSE_INTRINSICS
            // MAXPS gives its second operand whenever the first is NaN.
            peaks[r] = Lanes::max (a, peaks[r]);
           #else
            const auto louder = Lanes::greaterThan (a, peaks[r]);
            peaks[r] = (a & louder) + (peaks[r] & ~louder);
           #endif
            sums[r] += x * x;
        }
    }

    for (int r = 1; r < registers; ++r)
    {
       #if JUCE_USE_SSE_INTRINSICS
        peaks[0] = Lanes::max (peaks[r], peaks[0]);
       #else
        const auto louder = Lanes::greaterThan (peaks[r], peaks[0]);
        peaks[0] = (peaks[r] & louder) + (peaks[0] & ~louder);
       #endif
        sums[0] += sums[r];
    }

    for (size_t k = 0; k < Lanes::SIMDNumElements; ++k)
    {
        const float p = peaks[0].get (k);
        blockPeak = blockPeak < p ? p : blockPeak;
    }
    sum += sums[0].sum();

    for (; i < count; ++i)
        scalar (samples[i]);

    auto held = peak.load();
    while (held < blockPeak && ! peak.compare_exchange_weak (held, blockPeak)) {}

    rms.store (std::sqrt (sum / (float) juce::jmax (1, count)));
}

juce::AudioProcessor::BusesLayout layoutFor (const juce::AudioProcessor& p, const juce::AudioChannelSet& set)
{
    // One bus each way with the wanted set. Any further buses (a side-chain
    // input, aux outputs) are offered disabled, so a unit that can do without
    // them runs on its own channels alone.
    juce::AudioProcessor::BusesLayout layout;
    layout.inputBuses.add (set);
    layout.outputBuses.add (set);
    for (int i = 1; i < p.getBusCount (true); ++i)
        layout.inputBuses.add (juce::AudioChannelSet::disabled());
    for (int i = 1; i < p.getBusCount (false); ++i)
        layout.outputBuses.add (juce::AudioChannelSet::disabled());
    return layout;
}
}

void RackHost::audioDeviceAboutToStart (juce::AudioIODevice* device)
{
    // The audio thread cuts its blocks into pieces of blockSize under the lock,
    // so the figures change only with it held, together with the units'
    // preparation for them.
    const juce::ScopedLock sl (unitLock);

    sampleRate = device->getCurrentSampleRate();
    blockSize = juce::jmax (1, device->getCurrentBufferSizeSamples());
    ++deviceStarts;
    deviceLost = false;

    for (auto* unit : units)
        prepareUnit (*unit);

    audioPrepared = true;

    juce::MessageManager::callAsync ([safe = juce::Component::SafePointer<RackHost> (this)]
    {
        if (safe != nullptr)
        {
            safe->recomputeComp();
            safe->sendState();
        }
    });
}

void RackHost::audioDeviceStopped()
{
    const juce::ScopedLock sl (unitLock);
    audioPrepared = false;

    // When the JACK server goes away, the framework stops the device from a
    // JACK thread. Units are released on the message thread only: the release
    // is posted, and it is dropped when a newer device start came first (that
    // start prepared the units again).
    if (! juce::MessageManager::existsAndIsCurrentThread())
    {
        juce::MessageManager::callAsync ([safe = juce::Component::SafePointer<RackHost> (this),
                                          starts = deviceStarts.load()]
        {
            if (safe != nullptr && safe->deviceStarts.load() == starts)
            {
                safe->releaseUnits();
                safe->deviceClosedUnderUs();
            }
        });
        return;
    }

    releaseUnits();
}

void RackHost::deviceClosedUnderUs()
{
    // A JACK device stops its callback first and marks itself closed only
    // after: not playing is what tells that it has stopped for good.
    auto* device = deviceManager.getCurrentAudioDevice();
    if (device == nullptr || (device->isOpen() && device->isPlaying()))
        return;

    // The framework keeps a device that closed itself as its current one and,
    // asked for the same set-up, would only try to open that one again.
    //
    // The page hears of it from the first look, a second later: a scan opens
    // and closes a client of the server, and one made while the server is
    // still on its way out (taking its clients with it) can leave libjack's
    // locks held for good, and every later scan or device open hanging.
    deviceManager.closeAudioDevice();
    deviceLost = true;
    lostTicks = 0;
    lostDeviceListed = false;
    lostDeviceList.reset();
}

juce::StringArray RackHost::currentDeviceNames()
{
    auto* type = deviceManager.getCurrentDeviceTypeObject();
    if (type == nullptr)
        return {};

    type->scanForDevices();
    return type->getDeviceNames (false);
}

void RackHost::watchLostDevice()
{
    if (! deviceLost)
    {
        // A JACK server that goes while the framework restarts its device for
        // a change of connections closes the device with no stop reaching us.
        auto* device = deviceManager.getCurrentAudioDevice();
        if (device != nullptr && ! device->isOpen())
            deviceClosedUnderUs();
        return;
    }

    // Nothing tells the application that a JACK server has come back: without
    // a look, the page would go on listing no device to choose. Once a look
    // lists one, the looks stop: a scan of a running server opens a client
    // there, which is not to be done every second.
    if (lostDeviceListed || ++lostTicks < 30)
        return;

    lostTicks = 0;
    auto names = currentDeviceNames();
    lostDeviceListed = ! names.isEmpty();
    if (lostDeviceList == names)
        return;

    lostDeviceList = std::move (names);
    sendState();
}

void RackHost::releaseUnits()
{
    const juce::ScopedLock sl (unitLock);

    for (auto* unit : units)
        if (unit->processor != nullptr)
            unit->processor->releaseResources();
}

void RackHost::prepareUnit (UnitSlot& slot)
{
    if (slot.processor == nullptr)
        return;

    auto& p = *slot.processor;
    slot.stereo = negotiateLayout (slot);

    p.setRateAndBufferSizeDetails (sampleRate, blockSize);
    p.prepareToPlay (sampleRate, blockSize);
    slot.latency = p.getLatencySamples();

    // Whatever the unit reads or writes beyond its own one or two channels gets
    // silent scratch channels, so it never touches memory outside its buffers.
    const int own = slot.stereo ? 2 : 1;
    slot.processChannels = juce::jmax (own, p.getTotalNumInputChannels(), p.getTotalNumOutputChannels());
    slot.scratch.setSize (slot.processChannels, blockSize);
    slot.scratch.clear();
}

bool RackHost::negotiateLayout (UnitSlot& slot)
{
    auto& p = *slot.processor;
    const auto mono = layoutFor (p, juce::AudioChannelSet::mono());
    const auto stereo = layoutFor (p, juce::AudioChannelSet::stereo());

    if (slot.kind != "pd" && p.checkBusesLayoutSupported (mono))
    {
        p.setBusesLayout (mono);
        return false;
    }

    if (p.checkBusesLayoutSupported (stereo))
        p.setBusesLayout (stereo);
    else
        p.setPlayConfigDetails (2, 2, sampleRate, blockSize);

    return true;
}

void RackHost::recomputeComp()
{
    int maxLat = 0;
    for (auto* unit : units)
        maxLat = juce::jmax (maxLat, unit->latency.load());

    for (auto* unit : units)
        unit->compDelay = (int) juce::jlimit<juce::int64> (0, 65535, (juce::int64) maxLat - unit->latency.load());
}

namespace
{
/** Audio thread: runs one unit in place on `n` samples of output channel c (and r). */
void processUnit (UnitSlot& unit, float* left, float* right, bool distinctSecond, int n,
                  juce::MidiBuffer& midi)
{
    auto& p = *unit.processor;
    const int own = unit.stereo ? 2 : 1;

    if (unit.processChannels == own && (! unit.stereo || distinctSecond))
    {
        // The usual case: views onto the device's own channels, no copy.
        float* channels[2] = { left, right };
        juce::AudioBuffer<float> view (channels, own, n);
        p.processBlock (view, midi);
        return;
    }

    // A unit that needs more than its own channels (extra buses, or a stereo
    // unit on the last device channel) runs in its scratch buffer: its own
    // channels copied in, every other channel silent, only its own copied back.
    auto& work = unit.scratch;
    work.setSize (unit.processChannels, n, false, false, true);
    work.clear();
    work.copyFrom (0, 0, left, n);
    if (distinctSecond)
        work.copyFrom (1, 0, right, n);

    p.processBlock (work, midi);

    juce::FloatVectorOperations::copy (left, work.getReadPointer (0), n);
    if (distinctSecond)
        juce::FloatVectorOperations::copy (right, work.getReadPointer (1), n);
}

/** Audio thread: n samples into a ring from `start` on, wrapping at its end. */
void writeRing (float* ring, uint32_t mask, uint32_t start, const float* src, int n)
{
    const auto s = start & mask;
    const int first = (int) juce::jmin ((uint32_t) n, mask + 1 - s);
    juce::FloatVectorOperations::copy (ring + s, src, first);
    if (first < n)
        juce::FloatVectorOperations::copy (ring, src + first, n - first);
}

/** Audio thread: n samples out of a ring from `start` on, wrapping at its end. */
void readRing (float* dest, const float* ring, uint32_t mask, uint32_t start, int n)
{
    const auto s = start & mask;
    const int first = (int) juce::jmin ((uint32_t) n, mask + 1 - s);
    juce::FloatVectorOperations::copy (dest, ring + s, first);
    if (first < n)
        juce::FloatVectorOperations::copy (dest + first, ring, n - first);
}

/** Audio thread: the compensation delay of one unit's output. */
void applyDelay (UnitSlot& unit, int d, float* left, float* right, bool distinctSecond, int n)
{
    if (d <= 0 || unit.delayLeft.isEmpty())
        return;

    const uint32_t mask = (uint32_t) unit.delayLeft.size() - 1;
    float* ringL = unit.delayLeft.getRawDataPointer();
    float* ringR = distinctSecond && ! unit.delayRight.isEmpty() ? unit.delayRight.getRawDataPointer() : nullptr;
    auto pos = unit.delayWritePos;

    // While the delay and the block fit in the ring together, no slot that a
    // sample reads is written by a later sample of the same block: the whole
    // block can go into the ring first and come out d samples back, in two
    // block copies per channel, with the result of the sample-by-sample loop.
    if ((juce::int64) d + n <= (juce::int64) mask + 1)
    {
        writeRing (ringL, mask, pos, left, n);
        readRing (left, ringL, mask, pos - (uint32_t) d, n);
        if (ringR != nullptr)
        {
            writeRing (ringR, mask, pos, right, n);
            readRing (right, ringR, mask, pos - (uint32_t) d, n);
        }
        unit.delayWritePos = pos + (uint32_t) n;
        return;
    }

    for (int i = 0; i < n; ++i)
    {
        const auto w = pos & mask;
        const auto rd = (pos - (uint32_t) d) & mask;
        ringL[w] = left[i];
        left[i] = ringL[rd];
        if (ringR != nullptr)
        {
            ringR[w] = right[i];
            right[i] = ringR[rd];
        }
        ++pos;
    }

    unit.delayWritePos = pos;
}
}

void RackHost::audioDeviceIOCallbackWithContext (const float* const* inputChannelData, int numInputChannels,
                                                 float* const* outputChannelData, int numOutputChannels,
                                                 int numSamples,
                                                 const juce::AudioIODeviceCallbackContext&)
{
    for (int i = 0; i < numOutputChannels; ++i)
    {
        if (outputChannelData[i] == nullptr)
            continue;

        if (i < numInputChannels && inputChannelData[i] != nullptr)
            juce::FloatVectorOperations::copy (outputChannelData[i], inputChannelData[i], numSamples);
        else
            juce::FloatVectorOperations::clear (outputChannelData[i], numSamples);
    }

    const juce::ScopedTryLock tl (unitLock);
    if (! tl.isLocked() || ! audioPrepared)
        return;

    const bool manager = managerOn.load();

    // A device may hand over more samples than the units were prepared for
    // (a JACK server can change its buffer size while running): run the units
    // in pieces of at most the prepared size.
    for (int start = 0; start < numSamples; start += blockSize)
    {
        const int n = juce::jmin (blockSize, numSamples - start);
        midi.clear();

        for (auto* unit : units)
        {
            if (unit->processor == nullptr || unit->channel < 1 || unit->channel > numOutputChannels)
                continue;

            const int c = unit->channel - 1;
            const int r = unit->stereo ? juce::jmin (c + 1, numOutputChannels - 1) : c;
            const bool distinctSecond = unit->stereo && r != c;

            float* left = outputChannelData[c];
            float* right = outputChannelData[r];
            if (left == nullptr || right == nullptr)
                continue;

            left += start;
            right += start;

            measureChannel (left, n, unit->inPeak[0], unit->inRms[0]);
            if (distinctSecond)
                measureChannel (right, n, unit->inPeak[1], unit->inRms[1]);

            processUnit (*unit, left, right, distinctSecond, n, midi);
            applyDelay (*unit, manager ? unit->compDelay.load() : 0, left, right, distinctSecond, n);

            measureChannel (left, n, unit->outPeak[0], unit->outRms[0]);
            if (distinctSecond)
                measureChannel (right, n, unit->outPeak[1], unit->outRms[1]);
        }
    }
}
