#pragma once

#include <juce_audio_processors/juce_audio_processors.h>
#include <juce_gui_basics/juce_gui_basics.h>

#include <atomic>
#include <vector>

/** One unit of the rack: its processor, its identity, where it sits, its
    compensation-delay rings and its meters.

    Identity fields are written once by RackHost::configureSlot before the record
    enters the rack. `channel` and `stereo` change only under the rack's unit
    lock. The rings, `delayWritePos` and the scratch channels belong to the audio
    thread once the record is in the rack. Atomics cross threads.

    Destruction runs in reverse field order, so the editor window (and with it
    the editor) always goes before the processor.
*/
struct UnitSlot
{
    UnitSlot();
    ~UnitSlot();

    std::unique_ptr<juce::AudioProcessor> processor;
    juce::String id;
    juce::String name;
    juce::String brand;
    juce::String colour;
    juce::String kind;
    bool builtIn = false;
    int channel = 1;
    juce::String label;
    bool stereo = false;

    juce::Array<float> delayLeft;
    juce::Array<float> delayRight;
    uint32_t delayWritePos = 0;

    std::atomic<int> compDelay { 0 };
    std::atomic<int> latency { 0 };
    std::atomic<float> inPeak[2]  { { 0.0f }, { 0.0f } };
    std::atomic<float> outPeak[2] { { 0.0f }, { 0.0f } };
    std::atomic<float> inRms[2]   { { 0.0f }, { 0.0f } };
    std::atomic<float> outRms[2]  { { 0.0f }, { 0.0f } };

    juce::File presetFile;
    std::unique_ptr<juce::DocumentWindow> editorWindow;

    /** Silent channels for whatever a unit needs beyond the one or two device
        channels it sits on (side-chain inputs, aux outputs, a forced stereo
        pair on the last device channel). Sized when the unit is prepared, on
        the message thread; cleared and used by the audio thread, whose output
        on them is discarded. */
    juce::AudioBuffer<float> scratch;

    /** Channel count the unit's processor reads or writes as prepared:
        the larger of its total input and output channels. */
    int processChannels = 1;

    /** Unique for the life of the process. A pending dialog finds its unit
        again by it: an index may name another unit by then, and a removed
        unit's address may be reused by a new one. */
    const juce::uint64 serial;

    JUCE_DECLARE_NON_COPYABLE (UnitSlot)
};
