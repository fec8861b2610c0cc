#pragma once

#include "HarmonicFilterBank.h"

#include <juce_audio_processors/juce_audio_processors.h>

#include <array>
#include <atomic>

/** The "JW-8 Harmonic Notch": six bands, each cutting at its frequency and four
    multiples of it (octave or harmonic series, with a decaying cut), then an
    output gain; a mono mix of the output feeds the editor's spectrum analyser.

    The audio thread and the message thread share only atomics: the parameters'
    raw values, the coefficient and bypass flags, and the analyser's one-slot
    hand-off (analysisBlock guarded by analysisBlockReady). No lock is taken.
*/
class JW8Processor : public juce::AudioProcessor,
                     public juce::AudioProcessorValueTreeState::Listener
{
public:
    static constexpr int numBands = 6;
    static constexpr int numHarmonics = 5;
    static constexpr int fifoSize = 2048;

    /** Message thread. */
    JW8Processor();
    /** Message thread. */
    ~JW8Processor() override;

    const juce::String getName() const override;

    /** Message thread, while the audio thread is not processing. */
    void prepareToPlay (double sampleRate, int maximumExpectedSamplesPerBlock) override;
    void releaseResources() override;

    /** Audio thread. Filters, applies the output gain and feeds the analyser, in
        place; allocates nothing and takes no lock. */
    void processBlock (juce::AudioBuffer<float>& buffer, juce::MidiBuffer& midiMessages) override;

    double getTailLengthSeconds() const override;
    bool acceptsMidi() const override;
    bool producesMidi() const override;

    /** Message thread: a fresh web-page editor (JW8Editor) at every opening. */
    juce::AudioProcessorEditor* createEditor() override;
    bool hasEditor() const override;

    int getNumPrograms() override;
    int getCurrentProgram() override;
    void setCurrentProgram (int index) override;
    const juce::String getProgramName (int index) override;
    void changeProgramName (int index, const juce::String& newName) override;

    /** Message thread: the parameter tree as the framework's binary XML. */
    void getStateInformation (juce::MemoryBlock& destData) override;
    /** Message thread: restores a block written by getStateInformation; anything
        that does not decode changes no parameter. */
    void setStateInformation (const void* data, int sizeInBytes) override;

    bool isBusesLayoutSupported (const BusesLayout& layouts) const override;

    /** Any thread that changes a parameter: marks the coefficients for redesign. */
    void parameterChanged (const juce::String& parameterID, float newValue) override;

    /** The 28 parameters in layout order. */
    static juce::AudioProcessorValueTreeState::ParameterLayout createLayout();

    /** "b" + (bandIndex + 1) + "_" + suffix, e.g. bandId (0, "on") is "b1_on". */
    static juce::String bandId (int bandIndex, const char* suffix);

    /** Message thread: "MONO", "STEREO" or "5.1 (LFE THRU)" from the main input bus. */
    juce::String getLayoutName() const;

    /** Message thread: the current sample rate, or 48000 while none is set. */
    double getSampleRateSafe() const;

    /** The parameters; the editor reads and sets them. */
    juce::AudioProcessorValueTreeState apvts;

private:
    /** Audio thread: analyser FIFO of mono samples. */
    std::array<float, fifoSize> analysisFifo {};

public:
    /** One analyser block: 2048 samples, oldest first, then 2048 zeros. Written by
        the audio thread only while analysisBlockReady is false; read by the
        editor's timer only while it is true. */
    std::array<float, 2 * fifoSize> analysisBlock {};

private:
    int fifoWritePos = 0;

public:
    /** Set by the audio thread after filling analysisBlock; cleared by the editor
        after copying it. */
    std::atomic<bool> analysisBlockReady { false };

    /** The page's bypass switch: written by the editor, read by the audio thread.
        Not a parameter and not saved. */
    std::atomic<bool> bypassed { false };

private:
    /** Audio thread (message thread in prepare): reads the parameters once and
        redesigns all 30 slots in place. */
    void updateCoefficients() noexcept;

    /** Audio thread: one mono sample into the analyser FIFO; hands a full FIFO
        over when the editor has taken the previous block, drops it otherwise. */
    void pushNextSampleIntoFifo (float sample) noexcept;

    void feedAnalyser (const float* const* channelData, int numChannels, int numSamples) noexcept;
    void applyOutputGain (float* const* channelData, int numChannels, int numSamples) noexcept;
    void keepFiniteValues (juce::XmlElement& xml) const;

    HarmonicFilterBank filterBank;
    std::atomic<bool> coefficientsDirty { true };
    juce::SmoothedValue<float, juce::ValueSmoothingTypes::Linear> outputGain;
    double currentSampleRate = 48000.0;

    // The parameters' raw values, looked up once here so that the audio thread
    // never builds an id string or searches the tree.
    struct BandValues
    {
        std::atomic<float>* on = nullptr;
        std::atomic<float>* freq = nullptr;
        std::atomic<float>* gain = nullptr;
        std::atomic<float>* q = nullptr;
    };

    std::array<BandValues, numBands> bandValues;
    std::atomic<float>* decayValue = nullptr;
    std::atomic<float>* seriesValue = nullptr;
    std::atomic<float>* widthValue = nullptr;
    std::atomic<float>* outValue = nullptr;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (JW8Processor)
};
