#pragma once

#include <juce_dsp/juce_dsp.h>

#include <array>

/** The harmonic notch's filters: 30 second-order peak sections per channel for up
    to six channels, run in cascade in slot order (band × 5 + harmonic).

    Precision: the sections are designed and run in double precision. A peak
    section's poles lie at a radius of about 1 − πf / (Q·rate); at 20 Hz with a Q
    in the hundreds that is within 1e-5 of the unit circle, where single-precision
    coefficients (cos ω rounded to a float) move the poles far enough to turn a cut
    into a boost: +3 dB beside a 20 Hz, Q 100 cut at 48 kHz, up to +17 dB at
    192 kHz. In double the response stays on the ideal peaking equaliser wherever
    the parameters reach. The design formula is the framework's own peak filter
    (the cookbook peaking equaliser), only instantiated for double.

    Real time: the coefficients and the states are plain values owned here. A
    redesign overwrites a slot's coefficients in place, shared by every channel of
    that slot, and each channel's section goes on from its present state. Nothing
    is allocated or freed after construction, so the audio thread may redesign at
    any block.

    Idle channels: a channel whose states have all been cleared is skipped for a
    block that is exactly silent, which it would leave silent and at rest.

    Idle slots: a section of unity gain (every flat slot, and a band set to 0 dB)
    passes its input unchanged once its state has died away, so such a slot is
    left out of the cascade once its state has been cleared on every channel. A
    slot that turns flat therefore rings out as a running flat section would
    before it drops out.
*/
class HarmonicFilterBank
{
public:
    static constexpr int maxChannels = 6;
    static constexpr int numSlots = 30;

    HarmonicFilterBank() noexcept;

    /** Every slot flat at this rate and every state cleared.
        Message thread, while the audio thread is not processing (prepare). */
    void reset (double sampleRate) noexcept;

    /** Gives a slot the peaking design for this centre, Q and gain factor; every
        channel's section of the slot keeps its state. Audio thread; allocates nothing. */
    void setPeak (int slot, double sampleRate, double frequency, double q, double gainFactor) noexcept;

    /** Gives a slot the flat design (1000 Hz, Q 1, gain 1). Audio thread; allocates nothing. */
    void setFlat (int slot, double sampleRate) noexcept;

    /** Runs the cascade in place over the listed channels (each index 0 to 5, each
        listed once), then clears states that have died away and drops quiet unity slots.
        Audio thread; allocates nothing. */
    void process (float* const* channelData, const int* channelIndices, int numChannels, int numSamples) noexcept;

private:
    /** Coefficients normalised by a0, in the framework's order: b0, b1, b2, a1, a2. */
    struct Section
    {
        double b0 = 1.0, b1 = 0.0, b2 = 0.0, a1 = 0.0, a2 = 0.0;
    };

    /** Transposed direct form II state of one channel's section. */
    struct State
    {
        double s1 = 0.0, s2 = 0.0;
    };

    void design (int slot, double sampleRate, double frequency, double q, double gainFactor) noexcept;
    void rebuildRunningList() noexcept;
    void settleStates (const int* channelIndices, int numChannels) noexcept;
    static bool isSilent (const float* samples, int numSamples) noexcept;

    template <int numLanes>
    void runLanes (float* const* channelData, const int* channelIndices, int numSamples) noexcept;

    std::array<Section, numSlots> sections;
    std::array<bool, numSlots> unityGain;
    std::array<bool, numSlots> running;
    std::array<std::array<State, numSlots>, maxChannels> states;

    /** Per channel: every section's state is cleared, so a silent block leaves it silent. */
    std::array<bool, maxChannels> atRest;

    /** A section's coefficients, repeated for the two lanes of a channel pair so
        that the pair's loop loads them as whole vectors. */
    struct LaneSection
    {
        alignas (16) double b0[2], b1[2], b2[2], a1[2], a2[2];
    };

    // The running slots in slot order, with their coefficients packed beside them
    // so that the per-sample loop reads one contiguous array.
    std::array<int, numSlots> runningSlots;
    std::array<LaneSection, numSlots> runningSections;
    int numRunning = 0;
    bool runningListChanged = false;
};
