#include "SpectrumAnalyser.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace
{
    constexpr int highestBin = SpectrumAnalyser::fftSize / 2 - 1;   // 1023: below Nyquist
    constexpr float fallPerBlock = 0.86f;
    constexpr float fallPerTick = 0.94f;

    /** The edge of display bin i in Hz: 20 Hz times 1000^(i/256), the same at every rate. */
    float edgeHz (int i) noexcept
    {
        return 20.0f * std::pow (1000.0f, (float) i / (float) SpectrumAnalyser::numBins);
    }

    /** The transform bin that holds `hz`, cut toward zero and kept within lowest..1023.
        A rate that makes the quotient not finite lands on an end instead of on an
        undefined conversion. */
    int binAt (float hz, float sampleRate, int lowest) noexcept
    {
        const auto k = hz / sampleRate * (float) SpectrumAnalyser::fftSize;

        if (! (k >= (float) lowest))
            return lowest;

        return k >= (float) highestBin ? highestBin : (int) k;
    }
}

SpectrumAnalyser::SpectrumAnalyser() = default;

void SpectrumAnalyser::takeBlock (const float* block) noexcept
{
    std::copy (block, block + blockLength, fftBuffer.begin());
}

void SpectrumAnalyser::addBlock (const float* block, float sampleRate) noexcept
{
    takeBlock (block);
    analyseBlock (sampleRate);
}

SpectrumAnalyser::BinRange SpectrumAnalyser::transformBins (int displayBin, float sampleRate) noexcept
{
    const auto lo = binAt (edgeHz (displayBin), sampleRate, 1);
    return { lo, binAt (edgeHz (displayBin + 1), sampleRate, lo) };
}

float SpectrumAnalyser::levelOf (float magnitude) noexcept
{
    // Through the normalised window and the unscaled transform, a sine of
    // amplitude A on a bin centre peaks at about A * 1024; "/ 2048 * 4" puts a
    // full-scale sine near +6 dB, so it shows at the top of the display.
    const auto db = juce::Decibels::gainToDecibels (magnitude / (float) fftSize * 4.0f, -100.0f);
    return juce::jlimit (0.0f, 1.0f, (db + 90.0f) / 90.0f);
}

void SpectrumAnalyser::analyseBlock (float sampleRate) noexcept
{
    ticksSinceBlock = 0;

    window.multiplyWithWindowingTable (fftBuffer.data(), (size_t) fftSize);
    fft.performFrequencyOnlyForwardTransform (fftBuffer.data(), false);

    for (int i = 0; i < numBins; ++i)
    {
        const auto range = transformBins (i, sampleRate);
        auto peak = 0.0f;

        // Written as a comparison so that a magnitude that is not a number is passed over.
        for (int k = range.lo; k <= range.hi; ++k)
            if (fftBuffer[(size_t) k] > peak)
                peak = fftBuffer[(size_t) k];

        auto& value = display[(size_t) i];
        value = std::max (levelOf (peak), value * fallPerBlock);
    }
}

void SpectrumAnalyser::tickWithoutBlock() noexcept
{
    // The count saturates: an editor left open for years must not overflow it.
    if (ticksSinceBlock < std::numeric_limits<int>::max())
        ++ticksSinceBlock;

    for (auto& value : display)
        value *= fallPerTick;
}

int SpectrumAnalyser::roundHalfAwayFromZero (float value) noexcept
{
    return (int) std::lround (value);
}

SpectrumAnalyser::Frame SpectrumAnalyser::frameOf (const DisplayValues& values, int ticks) noexcept
{
    Frame f;

    for (size_t i = 0; i < values.size(); ++i)
        f.bins[i] = roundHalfAwayFromZero (values[i] * 1000.0f);

    f.live = ticks < liveTicks;
    return f;
}

juce::var SpectrumAnalyser::toPayload (const Frame& frame)
{
    juce::Array<juce::var> bins;
    bins.ensureStorageAllocated (numBins);

    for (auto b : frame.bins)
        bins.add (b);

    auto* object = new juce::DynamicObject();
    object->setProperty ("bins", std::move (bins));
    object->setProperty ("live", frame.live);
    return object;
}
