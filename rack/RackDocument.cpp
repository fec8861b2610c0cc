// The rack document ("RACK2"), its store as the settings value "rack2", and
// restoring the rack at start-up.
#include "RackHost.h"

std::unique_ptr<juce::XmlElement> RackHost::makeRackXml() const
{
    auto root = std::make_unique<juce::XmlElement> ("RACK2");
    root->setAttribute ("manager", managerOn.load() ? 1 : 0);

    for (auto* unit : units)
    {
        auto* element = root->createNewChildElement ("UNIT");
        element->setAttribute ("id", unit->id);
        element->setAttribute ("label", unit->label);
        element->setAttribute ("ch", unit->channel);

        juce::MemoryBlock state;
        if (unit->processor != nullptr)
            unit->processor->getStateInformation (state);
        element->setAttribute ("state", state.toBase64Encoding());
    }

    return root;
}

void RackHost::saveRack()
{
    settings.setValue ("rack2", makeRackXml()->toString());
    settings.saveIfNeeded();
}

void RackHost::loadRackXml (const juce::XmlElement& xml)
{
    managerOn = xml.getBoolAttribute ("manager", true);

    const juce::ScopedValueSetter<bool> batch (restoring, true);
    for (auto* child : xml.getChildIterator())
        addUnit (child->getStringAttribute ("id"), child->getStringAttribute ("label"),
                 child->getIntAttribute ("ch", 0), child->getStringAttribute ("state"));
}

void RackHost::restoreRack()
{
    if (auto xml = juce::parseXML (settings.getValue ("rack2")))
    {
        loadRackXml (*xml);
    }
    else
    {
        const juce::ScopedValueSetter<bool> batch (restoring, true);
        addUnit ("PD9", {}, 0, {});
        addUnit ("JW8", {}, 0, {});
    }

    // The rack is stored once, after its last unit.
    recomputeComp();
    sendState();
    saveRack();
}

bool RackHost::decodeState (const juce::String& text, juce::MemoryBlock& block)
{
    const int dot = text.indexOfChar ('.');
    if (dot < 0)
        return false;

    // The framework's decoder trusts the declared size: a negative one becomes a
    // huge allocation, a huge one exhausts memory. A size must be positive and
    // no larger than the six-bit characters after the full stop can carry.
    const auto prefix = text.substring (0, dot);
    const auto declared = prefix.getLargeIntValue();
    if (declared <= 0 || declared != (juce::int64) prefix.getIntValue())
        return false;

    juce::int64 digits = 0;
    for (auto p = text.getCharPointer() + dot + 1; ! p.isEmpty(); ++p)
    {
        const auto c = *p;
        if (c == '.' || c == '+' || juce::CharacterFunctions::isLetterOrDigit (c))
            if (c < 128)
                ++digits;
    }

    if (declared > digits * 6 / 8 + (digits * 6 % 8 != 0 ? 1 : 0))
        return false;

    return block.fromBase64Encoding (text);
}
