#pragma once

#include <juce_audio_processors/juce_audio_processors.h>

#include "PunchShelves.h"

#include <array>
#include <atomic>
#include <memory>
#include <vector>

/** The built-in "PD-9 Latency Matcher": time-aligns two microphone signals of one drum.

    Stereo (two or more channels): one instance receives both signals as a channel pair,
    measures their delay four times a second by normalised cross-correlation of the recent
    history and delays the earlier one by whole samples, with trim, polarity and swap.
    Mono (one channel): two instances on one signal each meet in a process-wide link group;
    the OUT instance measures, both read the result.

    Detected hits drive a short tone tilt ("punch") and the editor's scope. The unit reports
    a latency of 0 whatever delay it applies.

    Threads: everything but processBlock runs on the message thread; processBlock runs on the
    audio thread and never allocates or locks. Values shared between the two are atomics; the
    history rings are arrays of relaxed atomic floats, so a reader sees each sample old or new,
    never torn.
*/
class PD9Processor : public juce::AudioProcessor,
                     public juce::Timer
{
public:
    /** Stereo history length; positions wrap by masking with ringMask. */
    static constexpr int ringSize = 32768;
    static constexpr int ringMask = ringSize - 1;

    /** Link-group history length, indexed by absolute sample position AND groupRingMask. */
    static constexpr int groupRingSize = 65536;
    static constexpr juce::int64 groupRingMask = groupRingSize - 1;

    static constexpr int numGroups = 8;

    /** Where two mono instances meet: each records its input at absolute positions, the OUT
        instance's tracker leaves the measured lag here, and both read it back.
        Several audio threads and the message thread use a group at once, without a lock. */
    struct LinkGroup
    {
        LinkGroup();

        std::unique_ptr<std::atomic<float>[]> ringIn;   // the IN instance's input
        std::unique_ptr<std::atomic<float>[]> ringOut;  // the OUT instance's input
        std::atomic<juce::int64> writePosIn { -1 };     // one past the last position IN wrote
        std::atomic<juce::int64> writePosOut { -1 };
        std::atomic<juce::int64> lastSeenInMs { 0 };    // millisecond counter at IN's last block
        std::atomic<juce::int64> lastSeenOutMs { 0 };
        std::atomic<juce::int64> hitPos { -1 };         // absolute position of the group's last hit
        std::atomic<float> lag { 0.0f };                // positive when OUT trails IN
        std::atomic<float> corr { 0.0f };

        JUCE_DECLARE_NON_COPYABLE (LinkGroup)
    };

    /** Message thread. Also builds the link groups if nothing has built them yet, so that the
        audio thread never does. */
    PD9Processor();

    /** Message thread. Stops the tracker timer first. */
    ~PD9Processor() override;

    const juce::String getName() const override;

    /** Where the host prepares its units, never concurrently with processBlock. */
    void prepareToPlay (double sampleRate, int maximumExpectedSamplesPerBlock) override;
    void releaseResources() override;

    /** Audio thread. */
    void processBlock (juce::AudioBuffer<float>&, juce::MidiBuffer&) override;

    double getTailLengthSeconds() const override;
    bool acceptsMidi() const override;
    bool producesMidi() const override;

    /** Message thread: a new web editor (PD9Editor), owned by the caller. */
    juce::AudioProcessorEditor* createEditor() override;
    bool hasEditor() const override;

    int getNumPrograms() override;
    int getCurrentProgram() override;
    void setCurrentProgram (int) override;
    const juce::String getProgramName (int) override;
    void changeProgramName (int, const juce::String&) override;

    /** Message thread: the parameter tree as XML in the framework's binary wrapper. */
    void getStateInformation (juce::MemoryBlock& destData) override;

    /** Message thread: a block that yields no XML changes nothing. */
    void setStateInformation (const void* data, int sizeInBytes) override;

    bool isBusesLayoutSupported (const BusesLayout&) const override;

    /** Message thread, 4 Hz: runs the tracker of the arrangement the last block used. */
    void timerCallback() override;

    static juce::AudioProcessorValueTreeState::ParameterLayout createLayout();

    /** Any thread: the link group at index clamped to 0..7. The groups live until program exit. */
    static LinkGroup& getGroup (int index);

    /** Message thread: measures the lag between the stereo rings and moves targetLag. */
    void trackerStereo();

    /** Message thread: in the OUT role, measures the lag between the group's rings and moves
        the group's lag. The IN role does nothing. */
    void trackerMono();

    /** The last hit the scope shows: in mono the link group's, else the processor's own. */
    struct ScopeHit
    {
        bool mono = false;
        int group = 0;                        // the link group, in mono
        juce::int64 position = -1;            // -1 before any hit
    };

    /** Message thread: where the last hit lies, read once, so that the check of its window and
        the cut see the same hit even when the audio thread detects another in between. */
    ScopeHit getScopeHit() const;

    /** Message thread: cuts the two aligned traces around the last hit, `pre` samples before
        it and `count` in all. Returns false (traces zero-filled) when there is no hit yet. */
    bool getScope (std::vector<float>& outA, std::vector<float>& outB, int pre, int count) const;

    /** Message thread: the same around `hit`. */
    bool getScope (const ScopeHit& hit, std::vector<float>& outA, std::vector<float>& outB, int pre, int count) const;

    /** Message thread: true once the audio path has written every sample of the window that
        getScope (hit, pre, count) cuts, and true when there is no hit. */
    bool isScopeWindowWritten (const ScopeHit& hit, int pre, int count) const;

    juce::AudioProcessorValueTreeState apvts;

    // Values the editor displays, written by the audio path and the trackers.
    std::atomic<float> applied { 0.0f };      // whole-sample delay applied, trim included
    std::atomic<float> lag { 0.0f };          // stereo: running delay; mono: the group's lag
    std::atomic<float> corr { 0.0f };         // latest tracker correlation
    std::atomic<float> lastHitDb { -90.0f };
    std::atomic<float> avgHitDb { -24.0f };
    std::atomic<float> peak1 { 0.0f };        // decaying peak of buffer channel 0
    std::atomic<float> peak2 { 0.0f };        // decaying peak of buffer channel 1
    std::atomic<bool> linked { false };       // mono: the partner ran within the last second
    std::atomic<bool> mono { false };         // the last non-empty block had fewer than two channels
    std::atomic<int> hitCount { 0 };

    /** The stereo tracker's smoothed lag; the audio path slews its running delay towards it. */
    std::atomic<float> targetLag { 0.0f };

    /** Stereo ring position of the last hit, unwrapped as the write index is (readers mask
        it); -1 before any hit. */
    std::atomic<juce::int64> hitPos { -1 };

private:
    using Ring = std::unique_ptr<std::atomic<float>[]>;

    // Audio thread: the two arrangements of the block processing.
    void processStereo (juce::AudioBuffer<float>&, int numSamples, juce::int64 holdOff);
    void processMono (juce::AudioBuffer<float>&, int numSamples, juce::int64 holdOff);

    /** The hit detector's running state. The sample loops work on a local copy, which the
        compiler can keep in registers, and store it back after the block. */
    struct DetectorState
    {
        float envelope = 0.0f;                // peak envelope of the watched level
        float meanAbs = 0.0001f;              // slow mean of the watched level
        juce::int64 samplesSinceHit = 1 << 30;
    };

    // Audio thread: the per-sample hit detector, the response to a hit, and the per-block punch.
    void detectHit (DetectorState&, float level, juce::int64 position,
                    std::atomic<juce::int64>& hitPosition, juce::int64 holdOff) noexcept;
    void onHit (float levelDb);
    void applyPunch (juce::AudioBuffer<float>&);

    juce::AudioParameterChoice* modeParam = nullptr;
    juce::AudioParameterChoice* roleParam = nullptr;
    juce::AudioParameterChoice* groupParam = nullptr;
    juce::AudioParameterBool* trackParam = nullptr;
    juce::AudioParameterBool* polParam = nullptr;
    juce::AudioParameterBool* punchParam = nullptr;
    juce::AudioParameterBool* swapParam = nullptr;
    juce::AudioParameterInt* trimParam = nullptr;

    Ring ringA, ringB;                        // stereo input history, before delay and polarity
    /** Stereo ring position of the next sample to write, unwrapped: it counts every sample the
        stereo path has recorded, so that a position past it reads as not yet written rather
        than as one ring length old. Stored with release once the block's samples are in the
        rings; a reader that loads it with acquire finds every cell below it written. */
    std::atomic<juce::int64> writeIndex { 0 };

    // Audio thread only.
    float currentDelay = 0.0f;                // running, slew-limited delay in samples
    juce::int64 samplePos = 0;                // own running position of the mono path
    DetectorState detector;

    PunchShelves shelves;                     // the punch's low and high shelf on channels 0 and 1
    juce::SmoothedValue<float, juce::ValueSmoothingTypes::Linear> punchDb;
    double currentSampleRate = 48000.0;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (PD9Processor)
};
