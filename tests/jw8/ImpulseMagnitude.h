#pragma once

#include <cmath>
#include <vector>

/** Magnitudes in dB of the DFT of an impulse response h at the given frequencies
    (Goertzel, in double, run for all frequencies side by side). */
inline std::vector<double> impulseMagnitudeDb (const std::vector<float>& h, const std::vector<double>& freqs, double rate)
{
    const auto n = freqs.size();
    std::vector<double> coeff (n), s1 (n, 0.0), s2 (n, 0.0);

    for (size_t k = 0; k < n; ++k)
        coeff[k] = 2.0 * std::cos (2.0 * M_PI * freqs[k] / rate);

    for (const auto x : h)
    {
        for (size_t k = 0; k < n; ++k)
        {
            const auto s0 = (double) x + coeff[k] * s1[k] - s2[k];
            s2[k] = s1[k];
            s1[k] = s0;
        }
    }

    std::vector<double> db (n);

    for (size_t k = 0; k < n; ++k)
    {
        const auto power = s1[k] * s1[k] + s2[k] * s2[k] - coeff[k] * s1[k] * s2[k];
        db[k] = 10.0 * std::log10 (power);
    }

    return db;
}
