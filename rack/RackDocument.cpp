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

void RackHost::loadRackXml (const juce::XmlElement& xml, const BeforeUnit& beforeUnit)
{
    managerOn = xml.getBoolAttribute ("manager", true);

    const juce::ScopedValueSetter<bool> batch (restoring, true);
    int position = 0;
    for (auto* child : xml.getChildIterator())
    {
        if (beforeUnit == nullptr || beforeUnit (position, *child))
            addUnit (child->getStringAttribute ("id"), child->getStringAttribute ("label"),
                     child->getIntAttribute ("ch", 0), child->getStringAttribute ("state"));
        ++position;
    }
}

namespace
{
/** The settings value that names the unit a restore is making: its position
    in "rack2" and its id. */
constexpr const char* loadingUnitKey = "loadingUnit";
}

void RackHost::restoreRack()
{
    // The rack is stored only once it is whole, so a plug-in that brings the
    // process down while it is made or given its state would do so at every
    // start. Each unit is therefore named in the settings file before it is
    // made, and a start that finds the name left behind leaves that unit out.
    const auto diedLoading = settings.getXmlValue (loadingUnitKey);
    bool leftOut = false;
    juce::String leftOutTitle;

    if (auto xml = juce::parseXML (settings.getValue ("rack2")))
    {
        loadRackXml (*xml, [&] (int position, const juce::XmlElement& unit)
        {
            const auto id = unit.getStringAttribute ("id");

            if (diedLoading != nullptr && ! leftOut
                && diedLoading->getIntAttribute ("position", -1) == position
                && diedLoading->getStringAttribute ("id") == id)
            {
                leftOut = true;
                leftOutTitle = unit.getStringAttribute ("label");
                if (leftOutTitle.isEmpty())
                    leftOutTitle = displayNameFor (id);
                return false;
            }

            juce::XmlElement loading ("LOADINGUNIT");
            loading.setAttribute ("position", position);
            loading.setAttribute ("id", id);
            settings.setValue (loadingUnitKey, &loading);
            settings.saveIfNeeded();
            return true;
        });
    }
    else
    {
        const juce::ScopedValueSetter<bool> batch (restoring, true);
        addUnit ("PD9", {}, 0, {});
        addUnit ("JW8", {}, 0, {});
    }

    settings.removeValue (loadingUnitKey);

    // The rack is stored once, after its last unit (and without the one left out).
    recomputeComp();
    sendState();
    saveRack();

    if (leftOut)
        showWarning ("ZQ-7", "The unit \"" + leftOutTitle + "\" stopped the last start while it was loading. "
                             "It has been left out of the rack.");
}

juce::String RackHost::displayNameFor (const juce::String& id) const
{
    if (id == "JW8")
        return "JW-8 HARMONIC NOTCH";
    if (id == "PD9")
        return "PD-9 LATENCY MATCHER";
    if (auto description = knownPlugins.getTypeForIdentifierString (id))
        return description->name.toUpperCase();
    return id;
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
