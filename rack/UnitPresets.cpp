// Unit presets ("*.qvp"): one unit's id, name and state in a file of its own.
//
// The page stays usable while a preset dialog or an overwrite question is
// open, so the unit may be removed, replaced or moved meanwhile. The dialogs
// therefore hold the unit's serial and find it again when they close; an index
// or an address could name another unit by then.
#include "RackHost.h"

void RackHost::unitFileOp (int index, const juce::String& op)
{
    if (! juce::isPositiveAndBelow (index, units.size()))
        return;

    auto* unit = units[index];
    const auto documents = juce::File::getSpecialLocation (juce::File::userDocumentsDirectory);
    // A label may hold characters a file name cannot ("Kick/In" would propose
    // In.qvp in a folder Kick); one with nothing legal left gives the name.
    auto baseName = juce::File::createLegalFileName (unit->label);
    if (baseName.isEmpty())
        baseName = juce::File::createLegalFileName (unit->name);
    const auto defaultName = baseName + ".qvp";

    if (op == "save" && unit->presetFile != juce::File())
    {
        writeUnitPreset (index, unit->presetFile);
        return;
    }

    if (op == "save" || op == "saveas")
        launchDialog ("Save Unit Preset", documents.getChildFile (defaultName), "*.qvp", true,
                      [this, serial = unit->serial] (const juce::File& f) { presetSaveChosen (findUnit (serial), f); });
    else if (op == "open")
        launchDialog ("Open Unit Preset", documents, "*.qvp", false,
                      [this, serial = unit->serial] (const juce::File& f) { presetOpened (findUnit (serial), f); });
}

void RackHost::presetSaveChosen (UnitSlot* unit, const juce::File& chosen)
{
    if (chosen == juce::File() || unit == nullptr || ! units.contains (unit))
        return;

    const auto target = chosen.withFileExtension ("qvp");

    confirmReplacing (chosen, target, [this, serial = unit->serial, target]
    {
        if (auto* held = findUnit (serial))
            writeUnitPreset (units.indexOf (held), target);
    });
}

void RackHost::presetOpened (UnitSlot* unit, const juce::File& file)
{
    if (file == juce::File() || unit == nullptr || ! units.contains (unit))
        return;

    auto xml = juce::parseXML (file.loadFileAsString());
    if (xml == nullptr)
        return;

    const auto id = xml->getStringAttribute ("id");
    if (id != unit->id)
    {
        showWarning ("ZQ-7", "This preset belongs to a different unit:\n"
                                 + (xml->hasAttribute ("name") ? xml->getStringAttribute ("name") : id));
        return;
    }

    juce::MemoryBlock block;
    if (! decodeState (xml->getStringAttribute ("state"), block))
        return;

    unit->processor->setStateInformation (block.getData(), (int) block.getSize());
    unit->presetFile = file;

    sendState();
    saveRack();
}

void RackHost::writeUnitPreset (int index, const juce::File& file)
{
    if (! juce::isPositiveAndBelow (index, units.size()))
        return;

    auto* unit = units[index];

    juce::XmlElement preset ("UNITPRESET");
    preset.setAttribute ("id", unit->id);
    preset.setAttribute ("name", unit->name);

    juce::MemoryBlock state;
    unit->processor->getStateInformation (state);
    preset.setAttribute ("state", state.toBase64Encoding());

    // A file that could not be written does not become the unit's preset file.
    if (writeDocument (preset, file))
        unit->presetFile = file;
}

UnitSlot* RackHost::findUnit (juce::uint64 serial) const
{
    for (auto* unit : units)
        if (unit->serial == serial)
            return unit;
    return nullptr;
}
