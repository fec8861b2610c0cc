/*
 * Adjusts the locale environment, registers the factory that makes the RackApp, then gives control
 * to the framework until quit.
 */
#include "RackApp.h"
#include "Utf8Locale.h"

juce::JUCEApplicationBase* juce_CreateApplication();
juce::JUCEApplicationBase* juce_CreateApplication() { return new RackApp(); }

int main (int argc, char* argv[])
{
    Utf8Locale::ensureForChildren();
    juce::JUCEApplicationBase::createInstance = &juce_CreateApplication;
    return juce::JUCEApplicationBase::main (argc, (const char**) argv);
}
