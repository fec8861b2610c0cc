#pragma once

#include <juce_gui_extra/juce_gui_extra.h>

/** The main window; its content is the rack host. Message thread only. */
class RackWindow : public juce::DocumentWindow
{
public:
    explicit RackWindow (juce::PropertiesFile& settings);
    ~RackWindow() override;

    /** Closing the main window quits the application. */
    void closeButtonPressed() override;

private:
    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (RackWindow)
};
