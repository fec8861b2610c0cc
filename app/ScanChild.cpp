#include "RackApp.h"

#include <juce_audio_processors/juce_audio_processors.h>

void RackApp::runChildScan (const juce::String& formatName,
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

        outFile.replaceWithText (root.toString(), false, false, "\r\n");
    }
}
