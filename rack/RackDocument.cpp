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

    // The framework's decoder takes the declared size on trust: a negative one
    // becomes a huge allocation and an uncaught exception, a huge one exhausts
    // memory. The size must be positive and no larger than the characters
    // after the full stop can fill. They are counted as the decoder reads
    // them: six bits for every character from '+' to 'z'.
    juce::int64 sixBitGroups = 0;
    for (auto p = text.getCharPointer() + dot + 1; ! p.isEmpty(); ++p)
        if (*p >= '+' && *p <= 'z')
            ++sixBitGroups;

    const auto capacity = sixBitGroups * 6 / 8;

    // The size is read as the decoder reads it: white space, an optional sign,
    // then the leading digits.
    auto p = text.getCharPointer();
    while (*p == ' ' || (*p >= '\t' && *p <= '\r'))
        ++p;

    const bool negative = *p == '-';
    if (*p == '-' || *p == '+')
        ++p;

    juce::int64 size = 0;
    for (; *p >= '0' && *p <= '9'; ++p)
    {
        size = size * 10 + (*p - '0');
        if (size > capacity)
            return false;
    }

    if (negative || size <= 0)
        return false;

    return block.fromBase64Encoding (text);
}
