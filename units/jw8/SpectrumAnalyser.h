#pragma once

#include <juce_dsp/juce_dsp.h>

#include <array>

/** The harmonic notch editor's spectrum display, as a function of the blocks it
    is given: each analyser block is windowed, transformed, reduced to 256 values
    on a log axis from 20 Hz to 20 kHz and merged into the smoothed display; a
    tick that brings no block only lets the display fall.

    It knows nothing of the processor or the web view: the editor takes a block
    out of the processor's hand-off and passes it in, so the whole reduction can
    be checked without a window or a running device.

    Message thread only (the editor's timer).
*/
class SpectrumAnalyser
{
public:
    static constexpr int fftOrder = 11;
    static constexpr int fftSize = 1 << fftOrder;      // 2048 samples per block
    static constexpr int blockLength = 2 * fftSize;    // the transform works in place on twice that
    static constexpr int numBins = 256;
    static constexpr int liveTicks = 90;               // about 3 s at 30 ticks a second

    using DisplayValues = std::array<float, numBins>;

    /** What one tick shows the page: each display value times 1000, rounded with
        halves away from zero, and whether blocks still arrive. */
    struct Frame
    {
        std::array<int, numBins> bins {};
        bool live = false;

        bool operator== (const Frame& other) const noexcept { return live == other.live && bins == other.bins; }
        bool operator!= (const Frame& other) const noexcept { return ! operator== (other); }
    };

    SpectrumAnalyser();

    /** Copies one block (blockLength floats: fftSize samples, oldest first, then
        zeros) into the work buffer. */
    void takeBlock (const float* block) noexcept;

    /** Analyses the block just taken and merges it into the display: a value
        rises at once, and falls at most to 0.86 of what it was. */
    void analyseBlock (float sampleRate) noexcept;

    /** takeBlock, then analyseBlock. */
    void addBlock (const float* block, float sampleRate) noexcept;

    /** A tick that brought no block: every value falls to 0.94 of itself. */
    void tickWithoutBlock() noexcept;

    const DisplayValues& displayValues() const noexcept  { return display; }
    int ticksSinceLastBlock() const noexcept              { return ticksSinceBlock; }

    /** The display as the page gets it. */
    Frame frame() const noexcept    { return frameOf (display, ticksSinceBlock); }

    /** The frame of any display values and tick count: "live" while fewer than
        liveTicks ticks have passed without a block. */
    static Frame frameOf (const DisplayValues& values, int ticksSinceBlock) noexcept;

    /** The "spectrum" payload of a frame: {"bins": [256 integers], "live": bool}. */
    static juce::var toPayload (const Frame& frame);

    /** The display level, 0..1, of a transform magnitude: -90 dBFS and below
        show 0, 0 dBFS and above 1 (a full-scale sine reads above 0 dBFS). */
    static float levelOf (float magnitude) noexcept;

    /** The display bins' transform-bin ranges at a sample rate, both ends
        included, within 1..fftSize/2 - 1 (DC and Nyquist are never read). */
    struct BinRange { int lo, hi; };
    static BinRange transformBins (int displayBin, float sampleRate) noexcept;

    /** Rounds to the nearest integer with halves away from zero (2.5 gives 3;
        the framework's roundToInt would give 2). */
    static int roundHalfAwayFromZero (float value) noexcept;

private:
    juce::dsp::FFT fft { fftOrder };
    juce::dsp::WindowingFunction<float> window { (size_t) fftSize, juce::dsp::WindowingFunction<float>::hann, true, 0.0f };
    std::array<float, blockLength> fftBuffer {};
    DisplayValues display {};

    // Large at first, so that the display reads "not live" until a block comes.
    int ticksSinceBlock = 1000;

    JUCE_DECLARE_NON_COPYABLE (SpectrumAnalyser)
};
