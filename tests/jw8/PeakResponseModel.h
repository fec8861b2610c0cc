#pragma once

#include <cmath>
#include <complex>
#include <vector>

/** An independent double-precision model of the harmonic notch's response: which
    peak filters the parameters call for, and the magnitude of their product. It
    shares no code with the processor. */
namespace PeakResponseModel
{
    struct Band
    {
        bool on = false;
        double frequency = 1000.0, cutDb = 0.0, q = 1.0;
    };

    struct Settings
    {
        Band bands[6];
        double decay = 0.5;
        bool harmonicSeries = false;
        bool constantWidth = true;
    };

    /** One designed peak filter, with its cookbook coefficients (not normalised). */
    struct Peak
    {
        double frequency, q, gain;
        double b[3], a[3];
    };

    inline Peak makePeak (double rate, double frequency, double q, double gain)
    {
        const auto w = 2.0 * M_PI * frequency / rate;
        const auto amp = std::sqrt (gain);
        const auto alpha = std::sin (w) / (2.0 * q);
        return { frequency, q, gain,
                 { 1.0 + alpha * amp, -2.0 * std::cos (w), 1.0 - alpha * amp },
                 { 1.0 + alpha / amp, -2.0 * std::cos (w), 1.0 - alpha / amp } };
    }

    /** A multiple of a band that the rules leave flat although the band is on. */
    struct Skipped
    {
        double frequency;
    };

    struct Design
    {
        std::vector<Peak> peaks;
        std::vector<Skipped> skipped;
    };

    /** The rules: multiples 1 2 4 8 16 (octave) or 1 2 3 4 5 (harmonic); a multiple
        cuts when its band is on, it lies at 20 Hz or above and strictly below the
        guard (the rate × 0.49, kept as a float); the cut decays by the decay factor
        per multiple; the Q grows with the multiple in constant width; Q within 0.5 to 500. */
    inline Design design (const Settings& s, double rate)
    {
        Design d;
        const auto guard = (float) (rate * 0.49);

        for (const auto& band : s.bands)
        {
            if (! band.on)
                continue;

            for (int j = 0; j < 5; ++j)
            {
                const double m = s.harmonicSeries ? j + 1 : std::pow (2.0, j);
                const auto f = band.frequency * m;

                if ((float) f < guard && f >= 20.0)
                {
                    const auto q = std::min (500.0, std::max (0.5, s.constantWidth ? band.q * m : band.q));
                    const auto cut = band.cutDb * std::pow (s.decay, j);
                    d.peaks.push_back (makePeak (rate, f, q, std::pow (10.0, cut / 20.0)));
                }
                else
                {
                    d.skipped.push_back ({ f });
                }
            }
        }

        return d;
    }

    inline double magnitude (const Peak& p, double frequency, double rate)
    {
        const auto z1 = std::polar (1.0, -2.0 * M_PI * frequency / rate);
        const auto z2 = z1 * z1;
        return std::abs ((p.b[0] + p.b[1] * z1 + p.b[2] * z2) / (p.a[0] + p.a[1] * z1 + p.a[2] * z2));
    }

    inline double responseDb (const Design& d, double frequency, double rate)
    {
        double db = 0.0;

        for (const auto& p : d.peaks)
            db += 20.0 * std::log10 (magnitude (p, frequency, rate));

        return db;
    }

    /** Samples after which every filter's impulse response has fallen below
        `level` of its start: r^n = level for the largest pole radius r. */
    inline long settlingSamples (const Design& d, double level)
    {
        double n = 0.0;

        for (const auto& p : d.peaks)
        {
            // Poles: the roots of z² + (a1 / a0) z + a2 / a0.
            const auto c1 = p.a[1] / p.a[0], c2 = p.a[2] / p.a[0];
            const auto root = std::sqrt (std::complex<double> (c1 * c1 - 4.0 * c2, 0.0));
            const auto radius = std::max (std::abs ((-c1 + root) / 2.0), std::abs ((-c1 - root) / 2.0));
            n = std::max (n, std::log (level) / std::log (radius));
        }

        return (long) std::ceil (n);
    }
}
