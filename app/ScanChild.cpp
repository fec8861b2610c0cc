#include "RackApp.h"

#include <juce_audio_processors/juce_audio_processors.h>

bool RackApp::runChildScan (const juce::String& formatName,
                            const juce::String& fileOrIdentifier,
                            const juce::File& outFile)
{
   #if JUCE_MAC
    juce::Process::setDockIconVisible (false);
   #endif

    juce::AudioPluginFormatManager formats;
    formats.addDefaultFormats();

    for (auto* format : formats.getFormats())
    {
        if (format->getName() != formatName)
            continue;

        juce::OwnedArray<juce::PluginDescription> found;
        format->findAllTypesForFile (found, fileOrIdentifier);

        juce::XmlElement root ("ZQ7SCAN");
        for (auto* description : found)
            root.addChildElement (description->createXml().release());

        // A result that cannot be written (a full or unwritable folder) must
        // not read as a plug-in that broke its probe: the parent takes a
        // child that leaves no file and exits with 255 as one that could not
        // run, and marks nothing.
        if (! outFile.replaceWithText (root.toString(), false, false, "\r\n"))
        {
            if (outFile.existsAsFile())
                outFile.deleteFile();
            return false;
        }
    }

    return true;
}
