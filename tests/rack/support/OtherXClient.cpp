// Reaches the X server through the function table JUCE loads, using a separate connection to post
// a close request and the process's own connection for the other calls. The define has to precede
// the JUCE header, which brings in the Xlib types only when it is set.
#define JUCE_GUI_BASICS_INCLUDE_XHEADERS 1

#include "OtherXClient.h"

#include <poll.h>

namespace otherxclient
{
bool sendClose (juce::Component& window)
{
    auto* peer = window.getPeer();
    auto* x11 = juce::X11Symbols::getInstance();
    if (peer == nullptr)
        return false;

    auto* display = x11->xOpenDisplay (nullptr);
    if (display == nullptr)
        return false;

    XEvent event {};
    event.xclient.type = ClientMessage;
    event.xclient.window = (::Window) peer->getNativeHandle();
    event.xclient.message_type = x11->xInternAtom (display, "WM_PROTOCOLS", False);
    event.xclient.format = 32;
    event.xclient.data.l[0] = (long) x11->xInternAtom (display, "WM_DELETE_WINDOW", False);
    event.xclient.data.l[1] = CurrentTime;
    const auto sent = x11->xSendEvent (display, event.xclient.window, False, NoEventMask, &event) != 0;
    // Sending only queues the request on this connection; the sync pushes it out and waits until
    // the server has processed it.
    x11->xSync (display, False);
    x11->xCloseDisplay (display);
    return sent;
}

void roundTrip()
{
    const juce::XWindowSystemUtilities::ScopedXLock lock;
    juce::X11Symbols::getInstance()->xSync (juce::XWindowSystem::getInstance()->getDisplay(), False);
}

int eventsHeldByXlib()
{
    const juce::XWindowSystemUtilities::ScopedXLock lock;
    return juce::X11Symbols::getInstance()->xEventsQueued (juce::XWindowSystem::getInstance()->getDisplay(), QueuedAlready);
}

bool anythingToDispatch()
{
    auto* display = juce::XWindowSystem::getInstance()->getDisplay();
    pollfd connection { juce::X11Symbols::getInstance()->xConnectionNumber (display), POLLIN, 0 };
    // Xlib's queue is checked too because events it has already read no longer make the socket
    // readable; the zero timeout keeps `poll` from waiting.
    return eventsHeldByXlib() > 0 || poll (&connection, 1, 0) > 0;
}
}
