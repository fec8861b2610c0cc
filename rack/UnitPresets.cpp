// Unit presets ("*.qvp"): one unit's id, name and state in a file of its own.
//
// The page stays usable while a preset dialog or an overwrite question is
// open, so the unit may be removed, replaced or moved meanwhile. The dialogs
// therefore hold the unit's serial and find it again when they close; an index
// or an address could name another unit by then.
#include "RackHost.h"

namespace
{
constexpr int openFlags = juce::FileBrowserComponent::openMode | juce::FileBrowserComponent::canSelectFiles;
constexpr int saveFlags = juce::FileBrowserComponent::saveMode | juce::FileBrowserComponent::canSelectFiles
                        | juce::FileBrowserComponent::warnAboutOverwriting;
}

void RackHost::unitFileOp (int index, const juce::String& op)
{
    if (! juce::isPositiveAndBelow (index, units.size()))
        return;

    auto* unit = units[index];
    const auto documents = juce::File::getSpecialLocation (juce::File::userDocumentsDirectory);
    const auto defaultName = (unit->label.isNotEmpty() ? unit->label : unit->name) + ".qvp";

    if (op == "save" && unit->presetFile != juce::File())
    {
        writeUnitPreset (index, unit->presetFile);
        return;
    }

    if (op == "save" || op == "saveas")
    {
        chooser = std::make_unique<juce::FileChooser> ("Save Unit Preset", documents.getChildFile (defaultName),
                                                       "*.qvp", true, false, nullptr);
        chooser->launchAsync (saveFlags, [this, serial = unit->serial] (const juce::FileChooser& fc)
                              {
                                  presetSaveChosen (findUnit (serial), fc.getResult());
                              });
        return;
    }

    if (op == "open")
    {
        chooser = std::make_unique<juce::FileChooser> ("Open Unit Preset", documents, "*.qvp", true, false, nullptr);
        chooser->launchAsync (openFlags, [this, serial = unit->serial] (const juce::FileChooser& fc)
                              {
                                  presetOpened (findUnit (serial), fc.getResult());
                              });
    }
}

void RackHost::presetSaveChosen (UnitSlot* unit, const juce::File& chosen)
{
    if (chosen == juce::File() || unit == nullptr || ! units.contains (unit))
        return;

    const auto target = chosen.withFileExtension ("qvp");

    // The dialog asked about the name as typed; the extension may have made
    // it the name of another file, which must not be replaced unasked.
    if (target != chosen && target.exists())
    {
        askOkCancel ("ZQ-7", "The file already exists:\n" + target.getFullPathName() + "\nReplace it?",
                     [safe = juce::Component::SafePointer<RackHost> (this), serial = unit->serial, target] (bool ok)
                     {
                         if (ok && safe != nullptr)
                             if (auto* held = safe->findUnit (serial))
                                 safe->writeUnitPreset (safe->units.indexOf (held), target);
                     });
        return;
    }

    writeUnitPreset (units.indexOf (unit), target);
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

    // writeTo goes through a temporary file beside the target and replaces the
    // target only once the whole text is written. A file that could not be
    // written does not become the unit's preset file.
    if (! preset.writeTo (file))
    {
        showWarning ("ZQ-7", "Could not write the file:\n" + file.getFullPathName());
        return;
    }

    unit->presetFile = file;
}

UnitSlot* RackHost::findUnit (juce::uint64 serial) const
{
    for (auto* unit : units)
        if (unit->serial == serial)
            return unit;
    return nullptr;
}
