// Windows that come back where they were left, and stay above others when asked.

// The window manager is spoken to directly on Linux: the framework only knows
// its own always-on-top windows, which it would make anew (and an embedded web
// view's window does not survive that).
#define JUCE_GUI_BASICS_INCLUDE_XHEADERS 1

#include "PlaceKeepingWindow.h"

namespace
{
/** How often a shown window looks whether the manager has it, and how long
    it goes on looking (no window manager takes it at all on a bare display). */
constexpr int pollMs = 20;
constexpr juce::uint32 placingLimitMs = 10000;
/** A move the manager has not carried out is asked for again this often. */
constexpr juce::uint32 moveRepeatMs = 200;

#if JUCE_LINUX || JUCE_BSD
::Window nativeWindow (juce::Component& window)
{
    auto* peer = window.getPeer();
    return peer == nullptr ? 0 : (::Window) peer->getNativeHandle();
}

::Display* display() { return juce::XWindowSystem::getInstance()->getDisplay(); }

::Atom atom (const char* name) { return juce::X11Symbols::getInstance()->xInternAtom (display(), name, False); }

/** Up to `count` 32-bit items of a window property; fewer when it is shorter or absent. */
std::vector<long> readProperty (::Window window, const char* name, ::Atom type, int count)
{
    auto* x11 = juce::X11Symbols::getInstance();
    ::Atom actualType = None;
    int actualFormat = 0;
    unsigned long items = 0, after = 0;
    unsigned char* data = nullptr;
    std::vector<long> values;

    if (x11->xGetWindowProperty (display(), window, atom (name), 0, count, False, type,
                                 &actualType, &actualFormat, &items, &after, &data) == Success
        && actualType == type && actualFormat == 32 && data != nullptr)
    {
        const auto* longs = reinterpret_cast<const long*> (data);
        values.assign (longs, longs + items);
    }

    if (data != nullptr)
        x11->xFree (data);
    return values;
}

/** Whether the window manager has the window: a manager marks each window it
    takes with WM_STATE, normal or iconic, and each one it lets go withdrawn or
    not at all. */
bool isManaged (::Window window)
{
    const juce::XWindowSystemUtilities::ScopedXLock lock;
    const auto state = readProperty (window, "WM_STATE", atom ("WM_STATE"), 1);
    return ! state.empty() && (state[0] == NormalState || state[0] == IconicState);
}

/** Takes away the window manager's mark as the window hides, so that the mark
    of the next taking is not mistaken for the old one while the manager has
    not yet let the window go. */
void forgetManagement (::Window window)
{
    const juce::XWindowSystemUtilities::ScopedXLock lock;
    juce::X11Symbols::getInstance()->xDeleteProperty (display(), window, atom ("WM_STATE"));
}

/** Where the window's content lies on the screen. */
juce::Rectangle<int> contentOnScreen (::Window window)
{
    auto* x11 = juce::X11Symbols::getInstance();
    const juce::XWindowSystemUtilities::ScopedXLock lock;
    ::Window root = 0, child = 0;
    int x = 0, y = 0, screenX = 0, screenY = 0;
    unsigned int width = 0, height = 0, border = 0, depth = 0;

    if (! x11->xGetGeometry (display(), (::Drawable) window, &root, &x, &y, &width, &height, &border, &depth)
        || ! x11->xTranslateCoordinates (display(), window, root, 0, 0, &screenX, &screenY, &child))
        return {};

    return juce::Desktop::getInstance().getDisplays().physicalToLogical (
        juce::Rectangle<int> { screenX, screenY, (int) width, (int) height });
}

/** Asks for the content at `area` of the screen, in one of two ways. A window
    the manager has goes by its frame's corner when it moves itself, and a move
    of itself to where its content already is gets taken by some managers for
    an application's mistake and ignored; a manager asked to move it, with the
    position meant as that of the content (static gravity), may in turn ignore
    that now and then. So the two take turns until one is carried out. */
void askForContentAt (::Window window, juce::Rectangle<int> area, bool throughTheManager)
{
    const auto physical = juce::Desktop::getInstance().getDisplays().logicalToPhysical (area);
    auto* x11 = juce::X11Symbols::getInstance();
    const juce::XWindowSystemUtilities::ScopedXLock lock;

    if (throughTheManager)
    {
        XEvent event {};
        event.xclient.type = ClientMessage;
        event.xclient.window = window;
        event.xclient.message_type = atom ("_NET_MOVERESIZE_WINDOW");
        event.xclient.format = 32;
        event.xclient.data.l[0] = StaticGravity | (0xf << 8);   // x, y, width and height
        event.xclient.data.l[1] = physical.getX();
        event.xclient.data.l[2] = physical.getY();
        event.xclient.data.l[3] = physical.getWidth();
        event.xclient.data.l[4] = physical.getHeight();
        const auto root = x11->xRootWindow (display(), x11->xDefaultScreen (display()));
        x11->xSendEvent (display(), root, False, SubstructureRedirectMask | SubstructureNotifyMask, &event);
    }
    else
    {
        const auto frame = readProperty (window, "_NET_FRAME_EXTENTS", XA_CARDINAL, 4);   // left, right, top, bottom
        const auto left = frame.size() == 4 ? (int) frame[0] : 0;
        const auto top = frame.size() == 4 ? (int) frame[2] : 0;
        x11->xMoveResizeWindow (display(), window, physical.getX() - left, physical.getY() - top,
                                (unsigned int) physical.getWidth(), (unsigned int) physical.getHeight());
    }
    x11->xFlush (display());
}

/** Asks the window manager to keep a window it has above others, or to stop. */
void askToKeepAbove (::Window window, bool above)
{
    auto* x11 = juce::X11Symbols::getInstance();
    const juce::XWindowSystemUtilities::ScopedXLock lock;

    XEvent event {};
    event.xclient.type = ClientMessage;
    event.xclient.window = window;
    event.xclient.message_type = atom ("_NET_WM_STATE");
    event.xclient.format = 32;
    event.xclient.data.l[0] = above ? 1 : 0;     // _NET_WM_STATE_ADD or _NET_WM_STATE_REMOVE
    event.xclient.data.l[1] = (long) atom ("_NET_WM_STATE_ABOVE");
    event.xclient.data.l[2] = 0;
    event.xclient.data.l[3] = 1;                 // asked by an application
    const auto root = x11->xRootWindow (display(), x11->xDefaultScreen (display()));
    x11->xSendEvent (display(), root, False, SubstructureRedirectMask | SubstructureNotifyMask, &event);
    x11->xFlush (display());
}

/** The state a window manager reads from a window as it takes it. */
void writeKeptAbove (::Window window, bool above)
{
    const juce::XWindowSystemUtilities::ScopedXLock lock;
    long atoms[] = { (long) atom ("_NET_WM_STATE_ABOVE") };
    juce::X11Symbols::getInstance()->xChangeProperty (display(), window, atom ("_NET_WM_STATE"), XA_ATOM, 32,
                                                      PropModeReplace, reinterpret_cast<unsigned char*> (atoms),
                                                      above ? 1 : 0);
}
#endif
}

PlaceKeepingWindow::~PlaceKeepingWindow()
{
    stopTimer();
}

void PlaceKeepingWindow::setVisible (bool shouldBeVisible)
{
   #if JUCE_LINUX || JUCE_BSD
    const auto window = nativeWindow (*this);

    if (window != 0 && shouldBeVisible != isVisible())
    {
        if (! shouldBeVisible)
        {
            // Read from the X server before the manager lets the window go and
            // moves it by its frame. Once the window has stood where it was
            // meant to, or has been moved since the move there was asked for,
            // where it is now is where it was left; before that, it keeps the
            // place it was meant for.
            stopTimer();
            if (isManaged (window))
            {
                const auto content = contentOnScreen (window);
                if (placed || (movedFrom.has_value() && content != *movedFrom))
                    place = content;
            }

            DocumentWindow::setVisible (false);
            forgetManagement (window);
            return;
        }

        if (! place.has_value())
            place = getScreenBounds();

        writeKeptAbove (window, keptAbove);
        DocumentWindow::setVisible (true);
        startPlacing();
        return;
    }
   #endif

    DocumentWindow::setVisible (shouldBeVisible);
}

void PlaceKeepingWindow::setKeptAbove (bool above)
{
    keptAbove = above;

   #if JUCE_LINUX || JUCE_BSD
    // A hidden window is given the state as it shows; a shown one that the
    // manager has not taken yet, once it has.
    const auto window = nativeWindow (*this);
    if (window != 0 && isVisible() && aboveGiven)
        askToKeepAbove (window, above);
   #else
    setAlwaysOnTop (above);
   #endif
}

void PlaceKeepingWindow::startPlacing()
{
    placed = false;
    aboveGiven = false;
    movedFrom.reset();
    placingSince = juce::Time::getMillisecondCounter();
    startTimer (pollMs);
}

void PlaceKeepingWindow::timerCallback()
{
   #if JUCE_LINUX || JUCE_BSD
    const auto window = nativeWindow (*this);
    const auto now = juce::Time::getMillisecondCounter();
    const auto givenUp = now - placingSince > placingLimitMs;

    if (window == 0 || ! isVisible() || ! place.has_value())
    {
        stopTimer();
        return;
    }

    if (! isManaged (window))
    {
        // Without a window manager the window stands where the framework put it.
        if (givenUp)
        {
            placed = true;
            stopTimer();
        }
        return;
    }

    if (! aboveGiven)
    {
        askToKeepAbove (window, keptAbove);
        aboveGiven = true;
    }

    const auto content = contentOnScreen (window);

    if (! movedFrom.has_value())
    {
        if (content != *place)
            askForContentAt (window, *place, false);
        moveAsks = 1;
        movedFrom = content;
        lastMoveAsked = now;
    }

    // Not moved at all yet: the manager let the last ask pass.
    if (! givenUp && content == *movedFrom && content != *place && now - lastMoveAsked >= moveRepeatMs)
    {
        askForContentAt (window, *place, moveAsks++ % 2 == 1);
        lastMoveAsked = now;
    }

    // Where it belongs, but the framework missed the manager's last word and
    // still has it where the manager's frame was as it let the window go: it is
    // told, which moves nothing.
    if (! givenUp && content == *place && getScreenBounds() != *place)
    {
        setBounds (*place);
        return;
    }

    // Done once the window stands where it belongs, or once it has been moved
    // anywhere else after the move there was asked for: it was placed and then
    // moved again (by the user), which stands.
    if (givenUp || content == *place || content != *movedFrom)
    {
        placed = true;
        stopTimer();
    }
   #else
    stopTimer();
   #endif
}
