#include "HarmonicFilterBank.h"

#include <cmath>

namespace
{
    // States below this are cleared after every block. The framework's own filters
    // snap at 1e-8, a level meant for single precision (and a no-op on ARM); in a
    // high-Q section the states are only about α = sin ω / 2Q (1e-5 and less) times
    // the signal, so that level would cut short the ringing of quiet signals and
    // bend the response. In double, 1e-15 (−300 dB) still clears decayed states
    // long before they could turn denormal, on every platform.
    constexpr double stateFloor = 1.0e-15;

    // Clears a state that has died away, and one that a non-finite input has made
    // infinite or not a number, so that one bad block cannot silence the channel
    // for good. The two parts go together: a ringing state turns between them, and
    // clearing the part that happens to pass near zero at a block's end while the
    // other still rings feeds the ringing, which then never dies away (with short
    // blocks it held at a few 1e-15).
    template <typename State>
    void settle (State& s) noexcept
    {
        const bool finite = std::isfinite (s.s1) && std::isfinite (s.s2);

        if (! finite || (std::abs (s.s1) < stateFloor && std::abs (s.s2) < stateFloor))
            s = State {};
    }
}

HarmonicFilterBank::HarmonicFilterBank() noexcept
{
    unityGain.fill (true);
    running.fill (false);
    atRest.fill (true);
    runningSlots.fill (0);
}

void HarmonicFilterBank::reset (double sampleRate) noexcept
{
    for (int slot = 0; slot < numSlots; ++slot)
        design (slot, sampleRate, 1000.0, 1.0, 1.0);

    for (auto& channel : states)
        channel.fill (State {});

    running.fill (false);
    atRest.fill (true);
    rebuildRunningList();
}

void HarmonicFilterBank::setPeak (int slot, double sampleRate, double frequency, double q, double gainFactor) noexcept
{
    design (slot, sampleRate, frequency, q, gainFactor);

    // A cutting slot runs from now on; a unity one keeps running only while it
    // still has a state to ring out, which settleStates() watches.
    if (! unityGain[(size_t) slot])
        running[(size_t) slot] = true;

    runningListChanged = true;
}

void HarmonicFilterBank::setFlat (int slot, double sampleRate) noexcept
{
    setPeak (slot, sampleRate, 1000.0, 1.0, 1.0);
}

void HarmonicFilterBank::design (int slot, double sampleRate, double frequency, double q, double gainFactor) noexcept
{
    // The framework's peaking equaliser, in double precision; it returns plain
    // values, so no coefficient object is made.
    const auto c = juce::dsp::IIR::ArrayCoefficients<double>::makePeakFilter (sampleRate, frequency, q, gainFactor);
    const auto a0Inv = 1.0 / c[3];

    auto& s = sections[(size_t) slot];
    s.b0 = c[0] * a0Inv;
    s.b1 = c[1] * a0Inv;
    s.b2 = c[2] * a0Inv;
    s.a1 = c[4] * a0Inv;
    s.a2 = c[5] * a0Inv;

    unityGain[(size_t) slot] = (gainFactor == 1.0);
}

void HarmonicFilterBank::rebuildRunningList() noexcept
{
    runningListChanged = false;
    numRunning = 0;

    for (int slot = 0; slot < numSlots; ++slot)
    {
        if (running[(size_t) slot])
        {
            const auto& s = sections[(size_t) slot];
            auto& packed = runningSections[(size_t) numRunning];

            for (int l = 0; l < 2; ++l)
            {
                packed.b0[l] = s.b0;
                packed.b1[l] = s.b1;
                packed.b2[l] = s.b2;
                packed.a1[l] = s.a1;
                packed.a2[l] = s.a2;
            }

            runningSlots[(size_t) numRunning] = slot;
            ++numRunning;
        }
    }
}

void HarmonicFilterBank::process (float* const* channelData, const int* channelIndices, int numChannels, int numSamples) noexcept
{
    if (runningListChanged)
        rebuildRunningList();

    // A channel whose sections have all come to rest and whose block is silent
    // would come out of the cascade silent and still at rest, so it is left as it
    // is: a rack of idle units then costs the audio thread next to nothing.
    int active[maxChannels];
    int numActive = 0;

    for (int c = 0; c < numChannels; ++c)
        if (! (atRest[(size_t) channelIndices[c]] && isSilent (channelData[channelIndices[c]], numSamples)))
            active[numActive++] = channelIndices[c];

    if (numRunning > 0 && numSamples > 0)
    {
        // Two channels at a time: their cascades share the coefficients, so both
        // run side by side in the same vector operations.
        int c = 0;

        for (; c + 1 < numActive; c += 2)
            runLanes<2> (channelData, active + c, numSamples);

        if (c < numActive)
            runLanes<1> (channelData, active + c, numSamples);
    }

    settleStates (active, numActive);
}

bool HarmonicFilterBank::isSilent (const float* samples, int numSamples) noexcept
{
    // Not a number compares unequal to zero, so a block carrying one is never silent.
    for (int i = 0; i < numSamples; ++i)
        if (samples[i] != 0.0f)
            return false;

    return true;
}

template <int numLanes>
void HarmonicFilterBank::runLanes (float* const* channelData, const int* channelIndices, int numSamples) noexcept
{
    // The cascade is run skewed: at step t, running section r works on sample
    // t − r, taking the output that section r − 1 left in pipe[r] one step before.
    // The sections of one step then do not wait for each other, so the processor
    // overlaps all of them instead of walking the chain one section at a time.
    // Every section still sees exactly the input sequence it would see if it ran
    // over the whole block before the next one, with the same arithmetic, so the
    // output is the same as that of section-by-section processing.
    const auto count = numRunning;
    const auto* sec = runningSections.data();

    alignas (16) double s1[numSlots][numLanes];
    alignas (16) double s2[numSlots][numLanes];
    alignas (16) double pipe[numSlots + 1][numLanes];
    float* data[numLanes];

    for (int l = 0; l < numLanes; ++l)
    {
        data[l] = channelData[channelIndices[l]];
        const auto& channelStates = states[(size_t) channelIndices[l]];

        for (int r = 0; r < count; ++r)
        {
            const auto& st = channelStates[(size_t) runningSlots[(size_t) r]];
            s1[r][l] = st.s1;
            s2[r][l] = st.s2;
        }
    }

    const auto last = count - 1;
    const auto numSteps = numSamples + last;

    for (int t = 0; t < numSteps; ++t)
    {
        if (t < numSamples)
            for (int l = 0; l < numLanes; ++l)
                pipe[0][l] = (double) data[l][t];

        const auto first = juce::jmax (0, t - numSamples + 1);

        // Highest section first, so that each reads its input before the section
        // below overwrites it.
        for (int r = juce::jmin (last, t); r >= first; --r)
        {
            const auto& c = sec[r];

            for (int l = 0; l < numLanes; ++l)
            {
                const auto x = pipe[r][l];
                const auto y = c.b0[l] * x + s1[r][l];
                s1[r][l] = c.b1[l] * x - c.a1[l] * y + s2[r][l];
                s2[r][l] = c.b2[l] * x - c.a2[l] * y;
                pipe[r + 1][l] = y;
            }
        }

        if (t >= last)
            for (int l = 0; l < numLanes; ++l)
                data[l][t - last] = (float) pipe[count][l];
    }

    for (int l = 0; l < numLanes; ++l)
    {
        auto& channelStates = states[(size_t) channelIndices[l]];

        for (int r = 0; r < count; ++r)
        {
            auto& st = channelStates[(size_t) runningSlots[(size_t) r]];
            st.s1 = s1[r][l];
            st.s2 = s2[r][l];
        }
    }
}

void HarmonicFilterBank::settleStates (const int* channelIndices, int numChannels) noexcept
{
    // A slot that is not running has a cleared state on every channel, so a
    // channel is at rest once the running slots' states are cleared on it.
    for (int c = 0; c < numChannels; ++c)
        atRest[(size_t) channelIndices[c]] = true;

    for (int r = 0; r < numRunning; ++r)
    {
        const auto slot = (size_t) runningSlots[(size_t) r];

        for (int c = 0; c < numChannels; ++c)
        {
            const auto channel = (size_t) channelIndices[c];
            auto& s = states[channel][slot];
            settle (s);
            atRest[channel] = atRest[channel] && s.s1 == 0.0 && s.s2 == 0.0;
        }

        if (! unityGain[slot])
            continue;

        // A unity section whose state has been cleared on every channel passes its
        // input unchanged from here on: it can leave the cascade.
        bool quiet = true;

        for (const auto& channel : states)
            quiet = quiet && channel[slot].s1 == 0.0 && channel[slot].s2 == 0.0;

        if (quiet)
        {
            running[slot] = false;
            runningListChanged = true;
        }
    }
}
