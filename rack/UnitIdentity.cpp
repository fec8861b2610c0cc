// Giving a fresh unit record its processor and identity.
#include "RackHost.h"
#include "StringHash.h"

#include "../units/jw8/PluginProcessor.h"
#include "../units/pd9/PluginProcessor.h"

namespace
{
// The length is tied to the modulo 8 in colourFor: a hash of -13 has magnitude 13, giving index 5,
// "#e9a63f".
const char* const palette[] = { "#7ec97e", "#c9a24b", "#ba68c8", "#f06292",
                                "#4db6ac", "#e9a63f", "#4da3ff", "#d16a3a" };
}

juce::String RackHost::colourFor (const juce::String& name)
{
    // The most negative hash stays negative; read as unsigned 64-bit its
    // remainder modulo 8 is 0.
    const auto index = (uint64_t) (int64_t) hashMagnitude (name) % 8u;
    return palette[index];
}

// Works on a fresh slot outside the unit list, so it takes no lock. On false the slot has no
// processor, and addUnit and changeUnit drop it with the rack unchanged.
bool RackHost::configureSlot (UnitSlot& slot, const juce::String& id)
{
    slot.id = id;

    if (id == "JW8")
    {
        slot.processor = std::make_unique<JW8Processor>();
        slot.name = "JW-8 HARMONIC NOTCH";
        slot.brand = "ORVELLA";
        slot.builtIn = true;
        slot.colour = "#e9a63f";
        slot.kind = "jw";
    }
    else if (id == "PD9")
    {
        slot.processor = std::make_unique<PD9Processor>();
        slot.name = "PD-9 LATENCY MATCHER";
        slot.brand = "ORVELLA";
        slot.builtIn = true;
        slot.colour = "#4da3ff";
        slot.kind = "pd";
        // Set before any preparation because addUnit passes this flag to nextFreeChannel, which
        // then looks for two adjacent free channels.
        slot.stereo = true;
    }
    else
    {
        auto description = knownPlugins.getTypeForIdentifierString (id);
        if (description == nullptr)
            return false;

        juce::String error;
        auto instance = formatManager.createPluginInstance (*description, sampleRate, blockSize, error);

        if (instance == nullptr)
        {
            showWarning ("ZQ-7", "Could not load plug-in:\n" + error);
            return false;
        }

        slot.processor = std::move (instance);
        slot.name = description->name.toUpperCase();
        slot.brand = description->manufacturerName;
        slot.builtIn = false;
        // Hashes the name as listed, not the upper-case slot.name, which would generally give
        // another colour.
        slot.colour = colourFor (description->name);
        slot.kind = "gen";
    }

    // Allocated here, before the audio thread can see the unit. A second call on the same slot
    // would lengthen both arrays.
    slot.delayLeft.insertMultiple (0, 0.0f, 65536);
    slot.delayRight.insertMultiple (0, 0.0f, 65536);
    return true;
}
