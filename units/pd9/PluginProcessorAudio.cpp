// The audio path: recording into the history rings, the slew of the running delay, the
// whole-sample delayed read with polarity, the hit detector and the display values.

#include "PluginProcessor.h"

#include <cmath>
#include <limits>

namespace
{
    constexpr float maxSlewPerBlock = 4.0f;
    constexpr float peakDecayPerBlock = 0.85f;
    constexpr juce::int64 linkedWindowMs = 1000;

    // Blocks are recorded and read back in pieces of this size, so that a host block longer
    // than a ring (less the largest delay) never reads cells that the same block has already
    // overwritten. Ordinary blocks are a single piece.
    constexpr int maxPiece = 4096;

    constexpr auto relaxed = std::memory_order_relaxed;

    // Nearest whole sample, halves to the even neighbour, whatever the FPU rounding mode is.
    int roundHalfEven (float x) noexcept
    {
        const float lower = std::floor (x);
        const float fraction = x - lower;
        auto n = (int) lower;

        if (fraction > 0.5f || (fraction == 0.5f && (n & 1) != 0))
            ++n;

        return n;
    }

    // Largest absolute value of the finite samples: one bad sample must not pin a decaying
    // meter at infinity.
    float finiteMagnitude (const float* data, int numSamples) noexcept
    {
        float magnitude = 0.0f;

        for (int i = 0; i < numSamples; ++i)
        {
            const float a = std::abs (data[i]);

            if (a <= std::numeric_limits<float>::max() && a > magnitude)
                magnitude = a;
        }

        return magnitude;
    }

    void decayPeak (std::atomic<float>& peak, const float* data, int numSamples) noexcept
    {
        peak.store (std::max (peak.load() * peakDecayPerBlock, finiteMagnitude (data, numSamples)));
    }

    juce::int64 millisecondsNow() noexcept
    {
        return (juce::int64) juce::Time::getMillisecondCounter();
    }
}

void PD9Processor::processBlock (juce::AudioBuffer<float>& buffer, juce::MidiBuffer&)
{
    juce::ScopedNoDenormals noDenormals;

    const int numSamples = buffer.getNumSamples();
    const int numChannels = buffer.getNumChannels();

    if (numSamples == 0)
        return;

    mono.store (numChannels < 2);

    if (numChannels == 0)
        return;

    const auto holdOff = (juce::int64) (0.08 * currentSampleRate);

    if (numChannels == 1)
        processMono (buffer, numSamples, holdOff);
    else
        processStereo (buffer, numSamples, holdOff);

    applyPunch (buffer);
}

void PD9Processor::processStereo (juce::AudioBuffer<float>& buffer, int numSamples, juce::int64 holdOff)
{
    // Swap moves the roles, not the audio: each output channel comes from its own input.
    const bool swap = swapParam->get();
    float* const chA = buffer.getWritePointer (swap ? 1 : 0);
    float* const chB = buffer.getWritePointer (swap ? 0 : 1);

    const juce::int64 w = writeIndex.load (relaxed);   // this thread alone stores it

    if (trackParam->get())
        currentDelay += juce::jlimit (-maxSlewPerBlock, maxSlewPerBlock, targetLag.load() - currentDelay);

    const int v = roundHalfEven (currentDelay) + trimParam->get();
    const int dA = std::max (0, v);
    const int dB = std::max (0, -v);
    const float sign = polParam->get() ? -1.0f : 1.0f;

    applied.store ((float) v);
    lag.store (currentDelay);

    auto state = detector;

    for (int start = 0; start < numSamples; start += maxPiece)
    {
        const int length = std::min (maxPiece, numSamples - start);
        const juce::int64 base = w + start;
        float* const a = chA + start;
        float* const b = chB + start;

        // The rings take the raw input; the delayed read below then finds the cell just
        // written when the delay is 0.
        for (int i = 0; i < length; ++i)
        {
            const auto cell = (base + i) & ringMask;
            ringA[(size_t) cell].store (a[i], relaxed);
            ringB[(size_t) cell].store (b[i], relaxed);
        }

        for (int i = 0; i < length; ++i)
        {
            const juce::int64 position = base + i;
            const float outA = ringA[(size_t) ((position - dA) & ringMask)].load (relaxed);
            const float outB = ringB[(size_t) ((position - dB) & ringMask)].load (relaxed) * sign;
            a[i] = outA;
            b[i] = outB;
            detectHit (state, std::abs ((outA + outB) * 0.5f), position, hitPos, holdOff);
        }
    }

    detector = state;

    // The meters follow the buffer channels, not the roles.
    decayPeak (peak1, buffer.getReadPointer (0), numSamples);
    decayPeak (peak2, buffer.getReadPointer (1), numSamples);

    // After the rings and the hit: a reader that sees the new index finds the block's samples.
    writeIndex.store (w + numSamples, std::memory_order_release);
}

void PD9Processor::processMono (juce::AudioBuffer<float>& buffer, int numSamples, juce::int64 holdOff)
{
    auto& group = getGroup (groupParam->getIndex());
    const bool isOut = roleParam->getIndex() == 1;

    juce::int64 blockPos = samplePos;

    if (auto* playHead = getPlayHead())
        if (const auto position = playHead->getPosition())
            if (const auto time = position->getTimeInSamples())
                blockPos = *time;

    samplePos = blockPos + numSamples;

    float* const x = buffer.getWritePointer (0);
    auto& ring = isOut ? group.ringOut : group.ringIn;
    auto& ownWritePos = isOut ? group.writePosOut : group.writePosIn;

    const float groupLag = group.lag.load();
    lag.store (groupLag);
    corr.store (group.corr.load());

    // Each instance delays only its own signal: IN answers a positive lag, OUT a negative one.
    const float target = trackParam->get() ? std::max (0.0f, isOut ? -groupLag : groupLag)
                                           : currentDelay;
    currentDelay += juce::jlimit (-maxSlewPerBlock, maxSlewPerBlock, target - currentDelay);

    const int delay = std::max (0, roundHalfEven (currentDelay) + trimParam->get());
    applied.store ((float) delay);

    const float sign = (isOut && polParam->get()) ? -1.0f : 1.0f;

    auto state = detector;

    for (int start = 0; start < numSamples; start += maxPiece)
    {
        const int length = std::min (maxPiece, numSamples - start);
        const juce::int64 base = blockPos + start;
        float* const piece = x + start;

        for (int i = 0; i < length; ++i)
            ring[(size_t) ((base + i) & groupRingMask)].store (piece[i], relaxed);

        // Published only once the cells below it hold this block's input.
        ownWritePos.store (base + length);

        for (int i = 0; i < length; ++i)
        {
            const juce::int64 position = base + i;
            const float y = ring[(size_t) ((position - delay) & groupRingMask)].load (relaxed) * sign;
            piece[i] = y;
            detectHit (state, std::abs (y), position, group.hitPos, holdOff);
        }
    }

    detector = state;

    (isOut ? group.lastSeenOutMs : group.lastSeenInMs).store (millisecondsNow());
    const auto partnerSeen = (isOut ? group.lastSeenInMs : group.lastSeenOutMs).load();
    linked.store (millisecondsNow() - partnerSeen < linkedWindowMs);

    decayPeak (peak1, x, numSamples);
}

void PD9Processor::detectHit (DetectorState& state, float level, juce::int64 position,
                              std::atomic<juce::int64>& hitPosition, juce::int64 holdOff) noexcept
{
    // A non-finite sample counts as silence here, or the slow mean would stay non-finite
    // and no hit would ever count again.
    if (! std::isfinite (level))
        level = 0.0f;

    state.envelope = level > state.envelope ? level : state.envelope * 0.9995f;
    state.meanAbs = state.meanAbs * 0.9999f + level * 0.0001f;
    ++state.samplesSinceHit;

    if (level > std::max (8.0f * state.meanAbs, 0.02f)
        && level > 0.99f * state.envelope
        && state.samplesSinceHit > holdOff)
    {
        state.samplesSinceHit = 0;
        hitPosition.store (position);   // before the count, so a reader of the count finds it
        hitCount.fetch_add (1);
        onHit (juce::Decibels::gainToDecibels (std::max (level, 0.000001f), -100.0f));
    }
}
