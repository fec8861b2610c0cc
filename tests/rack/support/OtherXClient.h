#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

/** X11 calls for window tests, kept apart from the tests themselves because
    Xlib's headers define names (None, Status, Bool) that GoogleTest uses too. */
namespace otherxclient
{
/** Asks for the window to close as a window manager does (WM_DELETE_WINDOW),
    from a connection to the display of its own; returns once the server has
    handled the request. */
bool sendClose (juce::Component& window);

/** Waits for a reply from the server on this process's own connection, as
    much of the framework's and the application's use of Xlib does. */
void roundTrip();

/** How many events Xlib has read for this process and not handed out yet. */
int eventsHeldByXlib();

/** Whether the server has sent this process something not read yet, or Xlib
    holds an event: either way the message loop has something to dispatch. */
bool anythingToDispatch();
}
