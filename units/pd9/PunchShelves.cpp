#include "PunchShelves.h"

#include <cmath>

namespace
{
    constexpr float shelfQ = 0.707f;

    // A shelf at or above half the sample rate has its poles on or outside the unit circle,
    // so at low rates the corner moves down to stay below Nyquist.
    constexpr double highestCornerFraction = 0.45;

    float cornerBelowNyquist (float frequency, double sampleRate) noexcept
    {
        return (float) std::min ((double) frequency, highestCornerFraction * sampleRate);
    }

    // Normalised by a0 the way the framework's coefficient objects store them.
    template <typename Section>
    void assign (Section& section, const std::array<float, 6>& design) noexcept
    {
        const float a0Inverse = 1.0f / design[3];
        section.b0 = design[0] * a0Inverse;
        section.b1 = design[1] * a0Inverse;
        section.b2 = design[2] * a0Inverse;
        section.a1 = design[4] * a0Inverse;
        section.a2 = design[5] * a0Inverse;
    }

    // The terms that do not depend on the output are summed first, which keeps the
    // recursion from one output to the next at one multiply and two additions.
    template <typename Section, typename State>
    inline float tick (const Section& c, State& s, float x) noexcept
    {
        const float y = x * c.b0 + s.s1;
        s.s1 = (x * c.b1 + s.s2) - y * c.a1;
        s.s2 = x * c.b2 - y * c.a2;
        return y;
    }
}

void PunchShelves::setShelves (double sampleRate, float lowFrequency, float lowGain,
                               float highFrequency, float highGain) noexcept
{
    using Designs = juce::dsp::IIR::ArrayCoefficients<float>;

    assign (low, Designs::makeLowShelf (sampleRate, cornerBelowNyquist (lowFrequency, sampleRate), shelfQ, lowGain));
    assign (high, Designs::makeHighShelf (sampleRate, cornerBelowNyquist (highFrequency, sampleRate), shelfQ, highGain));
}

void PunchShelves::reset() noexcept
{
    lowState = {};
    highState = {};
}

void PunchShelves::process (float* channel0, float* channel1, int numSamples) noexcept
{
    float* channels[] = { channel0, channel1 };

    if (channel1 != nullptr)
        run<2> (channels, numSamples);
    else
        run<1> (channels, numSamples);
}

template <int numChannels>
void PunchShelves::run (float* const* channels, int numSamples) noexcept
{
    // Working copies in locals, so that the recursions stay in registers.
    const Section lowSection = low, highSection = high;
    std::array<State, 2> lows = lowState, highs = highState;

    // A finite sample near the top of the float range can overflow a recursion, and a
    // state left non-finite would make every later output non-finite too. From the
    // overflow to the end of the block the channel's samples pass unchanged; then its
    // state starts again from silence.
    std::array<bool, 2> overflowed { false, false };

    for (int i = 0; i < numSamples; ++i)
    {
        for (int ch = 0; ch < numChannels; ++ch)
        {
            const float x = channels[ch][i];
            const bool finite = std::isfinite (x);
            const float y = tick (highSection, highs[(size_t) ch], tick (lowSection, lows[(size_t) ch], finite ? x : 0.0f));
            const bool usable = std::isfinite (y);
            overflowed[(size_t) ch] |= ! usable;
            channels[ch][i] = finite && usable ? y : x;
        }
    }

    for (int ch = 0; ch < numChannels; ++ch)
    {
        if (overflowed[(size_t) ch])
        {
            lows[(size_t) ch] = {};
            highs[(size_t) ch] = {};
        }

        for (auto* s : { &lows[(size_t) ch].s1, &lows[(size_t) ch].s2, &highs[(size_t) ch].s1, &highs[(size_t) ch].s2 })
            juce::dsp::util::snapToZero (*s);

        lowState[(size_t) ch] = lows[(size_t) ch];
        highState[(size_t) ch] = highs[(size_t) ch];
    }
}
