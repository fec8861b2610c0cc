#pragma once

#include <juce_dsp/juce_dsp.h>

#include <array>

/** The punch's tone tilt on up to two channels: a low shelf followed by a high shelf on each,
    both channels sharing one coefficient set per shelf.

    Each shelf is a second-order section in transposed direct form II with coefficients from
    the framework's shelf designs, normalised as its IIR filter stores them. Both channels and
    both shelves run in one pass over the block, so that their four recursions overlap instead
    of following one another: the punch is the costliest part of the unit's audio path.

    Audio thread only (and preparation, which never runs concurrently with it). Nothing here
    allocates.
*/
class PunchShelves
{
public:
    /** New coefficients for both channels; the filter states are kept. Corners at or above
        Nyquist move below it, where the designs stay stable. */
    void setShelves (double sampleRate, float lowFrequency, float lowGain,
                     float highFrequency, float highGain) noexcept;

    /** Clears the filter states. */
    void reset() noexcept;

    /** Filters channel 0 and, when channel1 is not null, channel 1, in place. A non-finite
        sample passes unchanged while the filters take silence in its place. Once a channel's
        filters overflow, its samples pass unchanged to the end of the block, and its state
        is cleared. */
    void process (float* channel0, float* channel1, int numSamples) noexcept;

private:
    struct Section
    {
        float b0 = 1.0f, b1 = 0.0f, b2 = 0.0f, a1 = 0.0f, a2 = 0.0f;
    };

    struct State
    {
        float s1 = 0.0f, s2 = 0.0f;
    };

    template <int numChannels>
    void run (float* const* channels, int numSamples) noexcept;

    Section low, high;
    std::array<State, 2> lowState, highState;   // buffer channels 0 and 1
};
