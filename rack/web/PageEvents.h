#pragma once

#include <juce_gui_extra/juce_gui_extra.h>

/** How every web view of the program sends an event to its page.

    Besides the framework's send (which delivers only while the view component
    is marked visible), each event can be copied to a tap: a file that the
    end-to-end tests read to see what the native side sent, since they cannot
    look inside the page of the real application. The tap is off unless the
    environment variable ZQ7_EVENT_TAP names a file when the application starts.

    Message thread only.
*/
namespace PageEvents
{
    /** Sends `name` with `payload` to `view`'s page, and a copy to the tap
        (as one line: the view's tag, the event name and the payload's JSON,
        separated by tabs). */
    void emit (juce::WebBrowserComponent& view, const char* viewTag,
               const juce::Identifier& name, const juce::var& payload);

    /** Copies the event to the tap only (for senders that replace the web view
        in tests, and for the warning boxes, whose text a test cannot read). */
    void tap (const char* viewTag, const juce::Identifier& name, const juce::var& payload);

    /** Opens the tap file named by ZQ7_EVENT_TAP, if any (appending). */
    void openTapFromEnvironment();

    /** Closes the tap. */
    void closeTap();
}
