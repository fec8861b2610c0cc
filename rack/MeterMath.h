#pragma once

#include <juce_core/juce_core.h>

namespace MeterMath
{
    /** A linear level as dBFS with one decimal and a floor of -80: zero,
        negative and NaN levels read -80. Levels above full scale read positive;
        an infinite level reads as the largest finite float would (about
        +770.6 dB) rather than overflowing the rounding. */
    inline double toMeterDb (float level)
    {
        // 20 * log10 (FLT_MAX), the loudest finite level.
        constexpr float loudestDb = 770.6299f;

        float db = -80.0f;
        if (level > 0.0f)
            db = juce::jlimit (-80.0f, loudestDb, 20.0f * std::log10 (level));

        const float t = db * 10.0f;
        const int k = juce::roundToIntAccurate ((double) t);
        return k / 10.0;
    }
}
