// Rack sessions ("*.zq7"): the open, save and save-as dialogs and their
// completions, writing the session file and clearing the rack.
#include "RackHost.h"

void RackHost::fileOp (const juce::String& op)
{
    const auto documents = juce::File::getSpecialLocation (juce::File::userDocumentsDirectory);

    if (op == "open")
    {
        launchDialog ("Open Rack Session", documents, "*.zq7", false, [this] (const juce::File& f) { sessionOpened (f); });
        return;
    }

    if (op == "save" && sessionFile != juce::File())
    {
        writeSession();
        return;
    }

    if (op == "save" || op == "saveas")
        launchDialog ("Save Rack Session", documents.getChildFile ("Untitled.zq7"), "*.zq7", true,
                      [this] (const juce::File& f) { sessionSaveChosen (f); });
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

    confirmReplacing (chosen, target, [this, target]
    {
        // The session takes the new name only once the file holds the rack.
        if (! writeDocument (*makeRackXml(), target))
            return;

        sessionFile = target;
        sendState();
    });
}

void RackHost::writeSession()
{
    if (writeDocument (*makeRackXml(), sessionFile))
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

void RackHost::launchDialog (const juce::String& title, const juce::File& start, const juce::String& pattern,
                             bool save, std::function<void (const juce::File&)> done)
{
    using Browser = juce::FileBrowserComponent;
    const int flags = save ? Browser::saveMode | Browser::canSelectFiles | Browser::warnAboutOverwriting
                           : Browser::openMode | Browser::canSelectFiles;

    // Replacing the chooser drops a pending dialog, whose callback then never runs.
    chooser = std::make_unique<juce::FileChooser> (title, start, pattern, true, false, nullptr);
    chooser->launchAsync (flags, [done = std::move (done)] (const juce::FileChooser& fc) { done (fc.getResult()); });
}

void RackHost::confirmReplacing (const juce::File& chosen, const juce::File& target, std::function<void()> write)
{
    // The dialog asked about the name as typed; the extension may have made
    // it the name of another file, which must not be replaced unasked.
    if (target == chosen || ! target.exists())
    {
        write();
        return;
    }

    askOkCancel ("ZQ-7", "The file already exists:\n" + target.getFullPathName() + "\nReplace it?",
                 [safe = juce::Component::SafePointer<RackHost> (this), write = std::move (write)] (bool ok)
                 {
                     if (ok && safe != nullptr)
                         write();
                 });
}

bool RackHost::writeDocument (const juce::XmlElement& xml, const juce::File& file)
{
    if (xml.writeTo (file))
        return true;

    showWarning ("ZQ-7", "Could not write the file:\n" + file.getFullPathName());
    return false;
}
