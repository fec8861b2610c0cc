// Punch: after each hit, a low shelf of v dB and a high shelf of -0.4 v dB, where v follows
// the hit's level against the running average of hit levels and fades to flat in 0.15 s.

#include "PluginProcessor.h"

#include <cmath>

namespace
{
    constexpr float punchLimitDb = 8.0f;
    constexpr float punchPerDb = 1.6f;
    constexpr float highShelfRatio = -0.4f;
    constexpr float punchThresholdDb = 0.05f;
}

void PD9Processor::onHit (float levelDb)
{
    lastHitDb.store (levelDb);

    const float average = avgHitDb.load() * 0.9f + levelDb * 0.1f;
    avgHitDb.store (average);

    if (punchParam->get())
    {
        const float amount = juce::jlimit (-punchLimitDb, punchLimitDb, punchPerDb * (levelDb - average));
        punchDb.setCurrentAndTargetValue (amount);
        punchDb.setTargetValue (0.0f);
    }
}

void PD9Processor::applyPunch (juce::AudioBuffer<float>& buffer)
{
    const int numSamples = buffer.getNumSamples();

    // The whole block uses the ramp's value after its first step; the ramp still advances
    // by the full block.
    const float v = punchDb.getNextValue();

    if (numSamples > 1)
        punchDb.skip (numSamples - 1);

    // Between active periods the shelves keep their state; the next period starts from it.
    if (std::abs (v) <= punchThresholdDb || ! punchParam->get())
        return;

    const bool snare = modeParam->getIndex() == 1;

    shelves.setShelves (currentSampleRate,
                        snare ? 180.0f : 60.0f, juce::Decibels::decibelsToGain (v, -100.0f),
                        snare ? 5000.0f : 4000.0f, juce::Decibels::decibelsToGain (highShelfRatio * v, -100.0f));

    shelves.process (buffer.getWritePointer (0),
                     buffer.getNumChannels() > 1 ? buffer.getWritePointer (1) : nullptr,
                     numSamples);
}
