// The window tests' main: like the shared one, but the process is also the
// web view's helper. The framework starts the helper as this executable with
// "--juce-gtkwebkitfork-child" only when it believes it runs an application,
// so the test claims to be one.
#include <gtest/gtest.h>
#include <juce_gui_extra/juce_gui_extra.h>

extern "C" int juce_gtkWebkitMain (int argc, const char* const* argv);

int main (int argc, char** argv)
{
    if (argc >= 2 && juce::String (argv[1]) == "--juce-gtkwebkitfork-child")
        return juce_gtkWebkitMain (argc, argv);

    juce::JUCEApplicationBase::createInstance = [] () -> juce::JUCEApplicationBase* { return nullptr; };

    testing::InitGoogleTest (&argc, argv);
    juce::ScopedJuceInitialiser_GUI framework;
    juce::MessageManager::getInstance()->setCurrentThreadAsMessageThread();
    return RUN_ALL_TESTS();
}
