// Rack sessions ("*.zq7"): the open, save and save-as dialogs and their
// completions, writing the session file and clearing the rack.
#include "RackHost.h"

namespace
{
constexpr int openFlags = juce::FileBrowserComponent::openMode | juce::FileBrowserComponent::canSelectFiles;
constexpr int saveFlags = juce::FileBrowserComponent::saveMode | juce::FileBrowserComponent::canSelectFiles
                        | juce::FileBrowserComponent::warnAboutOverwriting;

juce::File documentsFolder()
{
    return juce::File::getSpecialLocation (juce::File::userDocumentsDirectory);
}
}

void RackHost::fileOp (const juce::String& op)
{
    if (op == "open")
    {
        chooser = std::make_unique<juce::FileChooser> ("Open Rack Session", documentsFolder(), "*.zq7", true, false, nullptr);
        chooser->launchAsync (openFlags, [this] (const juce::FileChooser& fc) { sessionOpened (fc.getResult()); });
        return;
    }

    if (op == "save" && sessionFile != juce::File())
    {
        writeSession();
        return;
    }

    if (op == "save" || op == "saveas")
    {
        chooser = std::make_unique<juce::FileChooser> ("Save Rack Session", documentsFolder().getChildFile ("Untitled.zq7"),
                                                       "*.zq7", true, false, nullptr);
        chooser->launchAsync (saveFlags, [this] (const juce::FileChooser& fc) { sessionSaveChosen (fc.getResult()); });
    }
}

void RackHost::sessionOpened (const juce::File& file)
{
    if (file == juce::File())
        return;

    // Only a rack document replaces the rack: any other XML (a unit preset, a
    // settings file) would empty it and become the session the next SAVE
    // overwrites.
    auto xml = juce::parseXML (file.loadFileAsString());
    if (xml == nullptr || xml->getTagName() != "RACK2")
        return;

    clearUnits();
    loadRackXml (*xml);
    sessionFile = file;

    recomputeComp();
    sendState();
    saveRack();
}

void RackHost::sessionSaveChosen (const juce::File& chosen)
{
    if (chosen == juce::File())
        return;

    const auto target = chosen.withFileExtension ("zq7");

    auto save = [this, target]
    {
        // The session takes the new name only once the file holds the rack.
        if (! makeRackXml()->writeTo (target))
        {
            showWarning ("ZQ-7", "Could not write the file:\n" + target.getFullPathName());
            return;
        }

        sessionFile = target;
        sendState();
    };

    // The dialog asked about the name as typed; the extension may have made
    // it the name of another file, which must not be replaced unasked.
    if (target != chosen && target.exists())
    {
        askOkCancel ("ZQ-7", "The file already exists:\n" + target.getFullPathName() + "\nReplace it?",
                     [safe = juce::Component::SafePointer<RackHost> (this), save] (bool ok)
                     {
                         if (ok && safe != nullptr)
                             save();
                     });
        return;
    }

    save();
}

void RackHost::writeSession()
{
    // writeTo goes through a temporary file beside the target and replaces the
    // target only once the whole text is written.
    if (! makeRackXml()->writeTo (sessionFile))
    {
        showWarning ("ZQ-7", "Could not write the file:\n" + sessionFile.getFullPathName());
        return;
    }

    sendState();
}

void RackHost::clearUnits()
{
    for (auto* unit : units)
        unit->editorWindow.reset();

    {
        const juce::ScopedLock sl (unitLock);
        units.clear();
    }
}

void RackHost::askOkCancel (const juce::String& title, const juce::String& message, std::function<void (bool)> answer)
{
    if (environment.askOkCancel != nullptr)
    {
        environment.askOkCancel (title, message, std::move (answer));
        return;
    }

    juce::AlertWindow::showAsync (juce::MessageBoxOptions::makeOptionsOkCancel (juce::MessageBoxIconType::WarningIcon,
                                                                               title, message, {}, {}, nullptr),
                                  [answer = std::move (answer)] (int result) { answer (result != 0); });
}
