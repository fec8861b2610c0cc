// The 4 Hz delay trackers: a normalised cross-correlation of recent history over lags of up
// to 600 samples either way, smoothed into the lag that the audio path follows.
//
// Sign of the lag: positive when the target (ring B, or the OUT instance) is late, so that a
// sound at reference position p arrives in the target at p + lag.

#include "PluginProcessor.h"

#include <cmath>

namespace
{
    constexpr int windowLength = 2048;
    constexpr int maxLag = 600;

    // The reference window ends maxLag samples before the newest sample, so that every lag,
    // early or late, pairs it with history that has been written: positive and negative lags
    // are then measured equally well.
    constexpr int windowStartBeforeEnd = windowLength + maxLag;

    constexpr double energyFloor = 1.0e-5;        // mean square of the reference window
    constexpr double denominatorFloor = 1.0e-12;
    constexpr double acceptance = 0.4;
    constexpr float keepOld = 0.6f, takeNew = 0.4f;

    constexpr auto relaxed = std::memory_order_relaxed;

    // A non-finite sample in the history reads as silence, so that it spoils no measurement.
    double finiteOrZero (float x) noexcept
    {
        return std::isfinite (x) ? (double) x : 0.0;
    }

    /*  Direct normalised cross-correlation: for every lag, the products of the reference with
        the target shifted by that lag and the target's energy over the same span, both summed
        in double in ascending sample order. Returns false, leaving the results untouched,
        when the reference is below the energy floor. Of two lags with equal magnitude the
        more negative one wins; a correlation that is not a number never wins.

        The sums run lag-parallel: each reference sample is added into all the lags' sums at
        once, which keeps every sum in its sample order and vectorises without reordering. */
    template <typename ReferenceAt, typename TargetAt>
    bool xcorr (ReferenceAt&& referenceAt, TargetAt&& targetAt, int n, int largestLag,
                double& bestCorrelation, int& bestLag)
    {
        const int span = n + 2 * largestLag;
        const int numLags = 2 * largestLag + 1;

        std::vector<double> reference ((size_t) n), target ((size_t) span), targetSquared ((size_t) span);

        for (int i = 0; i < n; ++i)
            reference[(size_t) i] = finiteOrZero (referenceAt (i));

        for (int j = 0; j < span; ++j)
        {
            target[(size_t) j] = finiteOrZero (targetAt (j));
            targetSquared[(size_t) j] = target[(size_t) j] * target[(size_t) j];
        }

        double referenceEnergy = 0.0;

        for (auto r : reference)
            referenceEnergy += r * r;

        if (referenceEnergy / n < energyFloor)
            return false;

        std::vector<double> products ((size_t) numLags, 0.0), energies ((size_t) numLags, 0.0);
        double* const num = products.data();
        double* const energy = energies.data();

        for (int m = 0; m < n; ++m)
        {
            const double r = reference[(size_t) m];
            const double* const t = target.data() + m;
            const double* const tt = targetSquared.data() + m;

            for (int k = 0; k < numLags; ++k)
            {
                num[k] += r * t[k];
                energy[k] += tt[k];
            }
        }

        double best = 0.0;
        int lagOfBest = 0;

        for (int k = 0; k < numLags; ++k)
        {
            const double c = num[k] / std::sqrt (std::max (referenceEnergy * energy[k], denominatorFloor));

            if (std::abs (c) > std::abs (best))
            {
                best = c;
                lagOfBest = k - largestLag;
            }
        }

        bestCorrelation = best;
        bestLag = lagOfBest;
        return true;
    }

    float smoothed (float previous, int found) noexcept
    {
        return keepOld * previous + takeNew * (float) found;
    }
}

void PD9Processor::timerCallback()
{
    if (mono.load())
        trackerMono();
    else
        trackerStereo();
}

void PD9Processor::trackerStereo()
{
    const auto w = writeIndex.load (std::memory_order_acquire);
    const auto start = w - windowStartBeforeEnd;

    // Positions below the write index wrap into the ring by masking.
    const auto referenceAt = [this, start] (int i)
    {
        return ringA[(size_t) ((start + i) & ringMask)].load (relaxed);
    };

    const auto targetAt = [this, start] (int j)
    {
        return ringB[(size_t) ((start - maxLag + j) & ringMask)].load (relaxed);
    };

    double best = 0.0;
    int bestLag = 0;

    if (! xcorr (referenceAt, targetAt, windowLength, maxLag, best, bestLag))
        return;

    corr.store ((float) best);

    if (std::abs (best) > acceptance && trackParam->get())
        targetLag.store (smoothed (targetLag.load(), bestLag));
}

void PD9Processor::trackerMono()
{
    if (roleParam->getIndex() != 1)
        return;

    auto& group = getGroup (groupParam->getIndex());

    // Both instances have written every position below the smaller write position.
    const auto end = std::min (group.writePosIn.load(), group.writePosOut.load());
    const auto start = end - windowStartBeforeEnd;

    if (start - maxLag < 0)
        return;

    const auto referenceAt = [&group, start] (int i)
    {
        return group.ringIn[(size_t) ((start + i) & groupRingMask)].load (relaxed);
    };

    const auto targetAt = [&group, start] (int j)
    {
        return group.ringOut[(size_t) ((start - maxLag + j) & groupRingMask)].load (relaxed);
    };

    double best = 0.0;
    int bestLag = 0;

    if (! xcorr (referenceAt, targetAt, windowLength, maxLag, best, bestLag))
        return;

    group.corr.store ((float) best);

    if (std::abs (best) > acceptance && trackParam->get())
        group.lag.store (smoothed (group.lag.load(), bestLag));
}
