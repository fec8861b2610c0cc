// Unit editor windows and the meter bridge window, on a display of their own
// with a window manager.
#include "PageEvents.h"
#include "RackFixture.h"
#include "../support/ChildProcesses.h"
#include "support/OtherXClient.h"

#include <csignal>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <sstream>
#include <unistd.h>

namespace
{
/** Runs the message loop until `done` holds or `ms` have passed. */
bool waitFor (const std::function<bool()>& done, int ms = 5000)
{
    const auto end = juce::Time::getMillisecondCounter() + (juce::uint32) ms;
    while (! done())
    {
        if (juce::Time::getMillisecondCounter() > end)
            return false;
        juce::MessageManager::getInstance()->runDispatchLoopUntil (20);
    }
    return true;
}

/** What a command prints on its standard output (and with `errorsToo`, on its error output). */
juce::String outputOf (const juce::StringArray& command, bool errorsToo = false)
{
    juce::ChildProcess process;
    if (! process.start (command, juce::ChildProcess::wantStdOut | (errorsToo ? juce::ChildProcess::wantStdErr : 0)))
        return "(" + command[0] + " did not start)";
    return process.readAllProcessOutput();
}

/** A window's X id as the X tools take it. */
juce::String windowId (juce::Component& window)
{
    auto* peer = window.getPeer();
    return peer == nullptr ? juce::String ("0")
                           : "0x" + juce::String::toHexString ((juce::int64) (juce::pointer_sized_uint) peer->getNativeHandle());
}

/** One property of a window, as xprop prints it ("NAME:  not found." when it has none). */
juce::String windowProperty (juce::Component& window, const char* name)
{
    if (window.getPeer() == nullptr)
        return "(no native window)";
    return outputOf ({ "xprop", "-id", windowId (window), name });
}

/** The window manager's _NET_WM_STATE of a window, as xprop prints it. */
juce::String windowState (juce::Component& window) { return windowProperty (window, "_NET_WM_STATE"); }

/** Whether the window manager has the window: it marks each window it manages
    with WM_STATE, and takes the mark away when it lets the window go. Before
    that, nothing it would do to the window can be read. */
bool isManaged (juce::Component& window)
{
    return windowProperty (window, "WM_STATE").contains ("window state: Normal");
}

/** Where the window's content lies on the screen, as the X server has it. */
juce::Rectangle<int> clientArea (juce::Component& window)
{
    const auto info = outputOf ({ "xwininfo", "-id", windowId (window) });
    const auto field = [&] (const char* name)
    {
        return info.fromFirstOccurrenceOf (name, false, false).trim().getIntValue();
    };
    return { field ("Absolute upper-left X:"), field ("Absolute upper-left Y:"), field ("Width:"), field ("Height:") };
}

/** What `area` of the screen shows (an invalid image when it could not be read). */
juce::Image screenImage (juce::Rectangle<int> area)
{
    juce::ChildProcess import;
    const auto geometry = juce::String (area.getWidth()) + "x" + juce::String (area.getHeight())
                        + "+" + juce::String (area.getX()) + "+" + juce::String (area.getY());
    if (! import.start (juce::StringArray { "import", "-window", "root", "-crop", geometry, "png:-" }))
        return {};

    juce::MemoryOutputStream png;
    char buffer[65536];
    for (int n; (n = import.readProcessOutput (buffer, (int) sizeof (buffer))) > 0;)
        png.write (buffer, (size_t) n);
    return juce::ImageFileFormat::loadFrom (png.getData(), png.getDataSize());
}

/** How many pixels of `image` are `colour`, give or take a little in each channel. */
int pixelsOfColour (const juce::Image& image, juce::Colour colour)
{
    constexpr int tolerance = 12;
    const auto near = [] (juce::uint8 a, juce::uint8 b) { return std::abs ((int) a - (int) b) <= tolerance; };
    int count = 0;
    for (int y = 0; y < image.getHeight(); ++y)
        for (int x = 0; x < image.getWidth(); ++x)
        {
            const auto pixel = image.getPixelAt (x, y);
            count += near (pixel.getRed(), colour.getRed()) && near (pixel.getGreen(), colour.getGreen())
                     && near (pixel.getBlue(), colour.getBlue()) ? 1 : 0;
        }
    return count;
}

/** Whether `area` of the screen shows the meter bridge page: enough of its
    own colours, the green of its title and the grey of its lettering. A web
    view with no page, or another page, shows neither. */
bool showsTheMeterPage (juce::Rectangle<int> area, juce::String& seen)
{
    const auto image = screenImage (area);
    const auto green = pixelsOfColour (image, juce::Colour (0xff35d98a));
    const auto grey = pixelsOfColour (image, juce::Colour (0xffaab3bd));
    seen = juce::String (green) + " px of its green, " + juce::String (grey) + " px of its grey";
    return green > 100 && grey > 100;
}

/** The process ids of this process's web-view helpers. */
std::vector<int> webViewHelpers()
{
    std::vector<int> pids;
    for (const auto pid : testsupport::childProcesses())
        if (testsupport::procFile (pid, "cmdline").find ("--juce-gtkwebkitfork-child") != std::string::npos)
            pids.push_back (pid);
    return pids;
}

bool isAbove (juce::Component& window) { return windowState (window).contains ("_NET_WM_STATE_ABOVE"); }

/** The window manager's stacking of the windows it has, bottom first, as
    xprop prints it. */
juce::String stacking() { return outputOf ({ "xprop", "-root", "_NET_CLIENT_LIST_STACKING" }); }

/** Whether the window manager stacks `upper` above `lower`. */
bool isStackedAbove (juce::Component& upper, juce::Component& lower)
{
    auto order = juce::StringArray::fromTokens (stacking().fromFirstOccurrenceOf ("#", false, false), ", \n", {});
    order.removeEmptyStrings();
    const auto u = order.indexOf (windowId (upper)), l = order.indexOf (windowId (lower));
    return u >= 0 && l >= 0 && u > l;
}

/** While it lives, PATH leads to no program at all: the framework finds no
    zenity or kdialog and shows its own file dialog. It looks once per
    process, as its first file chooser is made. */
struct NoDialogPrograms
{
    NoDialogPrograms()  { setenv ("PATH", folder.dir.getFullPathName().toRawUTF8(), 1); }
    ~NoDialogPrograms() { setenv ("PATH", oldPath.toRawUTF8(), 1); }

    const juce::String oldPath = juce::SystemStats::getEnvironmentVariable ("PATH", {});
    PrivateFolder folder { "no-programs" };
};

/** A rack of plug-in units, one per config. */
struct WindowRack : RackFixture
{
    /** With `boxes`, the framework's own warning boxes show instead of being recorded. */
    explicit WindowRack (std::initializer_list<const char*> configs = { "layout=mono;editor=300x120" }, bool boxes = false)
        : RackFixture ({ FakeDeviceFigures { "Fake Device A" } }, emptyRack, false)
    {
        windows = true;
        realWarnings = boxes;
        startHost();
        int n = 0;
        for (auto* config : configs)
            host->addUnit (knowPlugin ("Unit " + juce::String (n++), config), {}, 0, {});
    }

    juce::DocumentWindow* window (int i) const { return unit (i).editorWindow.get(); }
    TestUnit& test (int i) const { return processorOf (i); }

    /** Presses the close button of unit i's window, as the user does. */
    void pressClose (int i) const { window (i)->closeButtonPressed(); }
};

juce::Rectangle<int> screenCentreOf (juce::Rectangle<int> r)
{
    return juce::Desktop::getInstance().getDisplays().getPrimaryDisplay()->userArea.withSizeKeepingCentre (r.getWidth(), r.getHeight());
}
}

TEST (EditorWindow, TakesTheEditorsSizeButNeverLessThanTheMinimum)
{
    struct Row { const char* editor; int width, height; };
    const Row rows[] = {
        { "300x120", 400, 200 },
        { "1240x480", 1240, 480 },
        { "520x90", 520, 200 },
        { "120x640", 400, 640 },
    };
    for (const auto& row : rows)
    {
        SCOPED_TRACE (row.editor);
        WindowRack f ({ ("layout=mono;editor=" + juce::String (row.editor)).toRawUTF8() });
        f.host->openGui (0);
        auto* w = f.window (0);
        ASSERT_NE (w, nullptr);
        EXPECT_TRUE (w->isVisible());
        EXPECT_TRUE (w->isOnDesktop());
        auto* editor = w->getContentComponent();
        ASSERT_NE (editor, nullptr);
        EXPECT_EQ (editor->getWidth(), row.width);
        EXPECT_EQ (editor->getHeight(), row.height);
        EXPECT_EQ (editor->getBounds(), w->getLocalBounds());
        EXPECT_EQ (w->getBounds(), screenCentreOf (w->getBounds()));
        EXPECT_TRUE (w->isResizable());
        EXPECT_EQ (w->getName(), "UNIT 0");
    }
}

TEST (EditorWindow, FollowsTheEditorWhenItResizesItself)
{
    WindowRack f ({ "layout=mono;editor=600x300" });
    f.host->openGui (0);
    auto* w = f.window (0);
    ASSERT_NE (w, nullptr);
    w->getContentComponent()->setSize (700, 350);
    EXPECT_EQ (w->getWidth(), 700);
    EXPECT_EQ (w->getHeight(), 350);
}

TEST (EditorWindow, ASecondOpenRaisesTheOpenWindowWithoutANewEditor)
{
    WindowRack f ({ "layout=mono;editor=500x300", "layout=mono;editor=500x300" });
    f.host->openGui (0);
    f.host->openGui (1);
    auto* first = f.window (0);
    ASSERT_NE (first, nullptr);
    // The window manager focuses a window as it maps it, but of two mapped at once it may
    // leave the focus on the first: the newer one is raised again, as a click would, until
    // it has it.
    int polls = 0;
    ASSERT_TRUE (waitFor ([&]
    {
        if (f.window (1)->isActiveWindow())
            return true;
        if (++polls % 50 == 0)
            f.window (1)->toFront (true);
        return false;
    }, 20000)) << "the newer window has the focus";

    f.host->openGui (0);
    EXPECT_EQ (f.window (0), first);
    EXPECT_EQ (f.test (0).editorsMade, 1);
    EXPECT_EQ (f.test (0).editorsAlive, 1);
    EXPECT_TRUE (waitFor ([&] { return first->isActiveWindow(); }, 20000)) << "the raised window has the focus";
}

TEST (EditorWindow, NothingOpensForABadIndexOrAUnitWithoutEditor)
{
    WindowRack f ({ "layout=mono", "layout=mono;editor=300x120" });
    for (int idx : { -1, 2, 99, 0 })
        f.host->openGui (idx);
    EXPECT_EQ (f.window (0), nullptr);
    EXPECT_EQ (f.window (1), nullptr);
    EXPECT_EQ (juce::TopLevelWindow::getNumTopLevelWindows(), 0);
}

TEST (EditorWindow, CloseDeletesTheWindowLaterAndTheNextOpenMakesAFreshEditor)
{
    WindowRack f;
    f.host->openGui (0);
    juce::Component::SafePointer<juce::DocumentWindow> first (f.window (0));

    f.pressClose (0);
    EXPECT_NE (first, nullptr) << "the close button's handler never deletes its own window";
    EXPECT_EQ (f.window (0), first.getComponent());

    EXPECT_TRUE (waitFor ([&] { return first == nullptr; }));
    EXPECT_EQ (f.window (0), nullptr);
    EXPECT_EQ (f.test (0).editorsAlive, 0);

    f.host->openGui (0);
    ASSERT_NE (f.window (0), nullptr);
    EXPECT_EQ (f.test (0).editorsMade, 2);
    EXPECT_EQ (f.test (0).editorsAlive, 1);
}

TEST (EditorWindow, ACloseReadAlongWithAReplyIsActedOn)
{
    // Xlib reads every event that came before a reply it waits for into a
    // queue of its own, and the connection then has nothing left to read. A
    // close from the window manager that came just before such a reply still
    // closes the window, rather than waiting for whatever the server sends next.
    WindowRack f;
    f.host->openGui (0);
    juce::Component::SafePointer<juce::DocumentWindow> window (f.window (0));
    ASSERT_NE (window, nullptr);
    ASSERT_TRUE (waitFor ([&] { return isManaged (*window); }));

    // Once the display has settled (the manager's notices and the first paints
    // dispatched), nothing else arrives that would read the connection anew.
    auto quietSince = juce::Time::getMillisecondCounter();
    ASSERT_TRUE (waitFor ([&]
    {
        if (otherxclient::anythingToDispatch())
            quietSince = juce::Time::getMillisecondCounter();
        return juce::Time::getMillisecondCounter() - quietSince > 300;
    }, 15000));

    ASSERT_TRUE (otherxclient::sendClose (*window));
    otherxclient::roundTrip();
    ASSERT_GT (otherxclient::eventsHeldByXlib(), 0) << "the close did not come before the reply";

    EXPECT_TRUE (waitFor ([&] { return window == nullptr; }, 3000));
}

TEST (EditorWindow, APostedCloseDoesNothingOnceItsWindowOrUnitOrHostHasGone)
{
    // The unit leaves the rack before the call runs.
    {
        WindowRack f ({ "layout=mono;editor=300x120", "layout=mono;editor=300x120" });
        f.host->openGui (0);
        f.host->openGui (1);
        f.pressClose (0);
        f.host->removeUnit (0);
        RackFixture::drainMessages();
        ASSERT_EQ (f.host->getUnits().size(), 1);
        EXPECT_NE (f.window (0), nullptr) << "the other unit's window stays";
    }
    // Another window of the same unit is open by the time the call runs.
    {
        WindowRack f;
        f.host->openGui (0);
        f.pressClose (0);
        f.unit (0).editorWindow.reset();
        f.host->openGui (0);
        auto* second = f.window (0);
        ASSERT_NE (second, nullptr);
        RackFixture::drainMessages();
        EXPECT_EQ (f.window (0), second) << "only the window that asked is closed";
    }
    // The host has gone.
    {
        WindowRack f;
        f.host->openGui (0);
        f.pressClose (0);
        f.host.reset();
        RackFixture::drainMessages();
    }
    EXPECT_TRUE (TestUnit::lifeLog().isEmpty()) << TestUnit::lifeLog().joinIntoString ("\n");
}

TEST (EditorWindow, ChangingRemovingOrClearingAUnitClosesItsWindowBeforeItsProcessorGoes)
{
    TestUnit::lifeLog().clear();
    const std::function<void (WindowRack&)> operations[] = {
        [] (WindowRack& f) { f.host->removeUnit (0); },
        [] (WindowRack& f) { f.host->changeUnit (0, f.knowPlugin ("Other", "layout=mono")); },
        [] (WindowRack& f) { f.host->clearUnits(); },
        [] (WindowRack& f) { f.host.reset(); },
    };
    for (const auto& operation : operations)
    {
        WindowRack f;
        f.host->openGui (0);
        juce::Component::SafePointer<juce::DocumentWindow> window (f.window (0));
        ASSERT_NE (window, nullptr);
        operation (f);
        EXPECT_EQ (window, nullptr);
        RackFixture::drainMessages();
    }
    EXPECT_TRUE (TestUnit::lifeLog().isEmpty()) << TestUnit::lifeLog().joinIntoString ("\n");
}

TEST (EditorWindow, ANewLabelRetitlesTheOpenWindow)
{
    WindowRack f;
    f.host->openGui (0);
    f.host->labelUnit (0, "Kick In");
    EXPECT_EQ (f.window (0)->getName(), juce::String::fromUTF8 ("UNIT 0  \xc2\xb7  Kick In"));
    f.host->labelUnit (0, "");
    EXPECT_EQ (f.window (0)->getName(), "UNIT 0");

    f.pressClose (0);
    ASSERT_TRUE (waitFor ([&] { return f.window (0) == nullptr; }));
    f.host->labelUnit (0, "Snare");
    f.host->openGui (0);
    EXPECT_EQ (f.window (0)->getName(), juce::String::fromUTF8 ("UNIT 0  \xc2\xb7  Snare"));
}

TEST (MeterWindow, OpensCentredAndHidesOnCloseKeepingItsPlace)
{
    WindowRack f ({});
    EXPECT_EQ (f.host->getMeterWindow(), nullptr);
    f.host->openMeters();
    auto* w = f.host->getMeterWindow();
    ASSERT_NE (w, nullptr);
    EXPECT_TRUE (w->isVisible());
    EXPECT_EQ (w->getName(), "GW-4 Meter Bridge");
    EXPECT_EQ (w->getBounds(), screenCentreOf ({ 920, 440 }));
    EXPECT_TRUE (w->isResizable());
    EXPECT_FALSE (f.host->isMeterPinned());
    ASSERT_TRUE (waitFor ([&] { return isManaged (*w); })) << windowProperty (*w, "WM_STATE");
    EXPECT_TRUE (waitFor ([&] { return clientArea (*w) == screenCentreOf ({ 920, 440 }); }))
        << clientArea (*w).toString();
    ASSERT_TRUE (waitFor ([&] { return ! w->isBeingPlaced(); }));

    const juce::Rectangle<int> moved { 100, 120, 700, 380 };
    w->setBounds (moved);
    ASSERT_TRUE (waitFor ([&] { return clientArea (*w) == moved && w->getBounds() == moved; }))
        << clientArea (*w).toString() << " / " << w->getBounds().toString();
    w->closeButtonPressed();
    ASSERT_EQ (f.host->getMeterWindow(), w);
    EXPECT_FALSE (w->isVisible());
    ASSERT_TRUE (waitFor ([&] { return ! isManaged (*w); }));

    f.host->openMeters();
    EXPECT_EQ (f.host->getMeterWindow(), w);
    EXPECT_TRUE (w->isVisible());
    EXPECT_TRUE (waitFor ([&] { return isManaged (*w) && clientArea (*w) == moved && w->getBounds() == moved; }))
        << clientArea (*w).toString() << " / " << w->getBounds().toString();
}

TEST (MeterWindow, ComesBackWhereTheUserLeftItThroughTheWindowManager)
{
    WindowRack f ({});
    f.host->openMeters();
    auto* w = f.host->getMeterWindow();
    ASSERT_NE (w, nullptr);
    const auto id = windowId (*w);
    for (int round = 0; round < 20; ++round)
    {
        SCOPED_TRACE ("round " + std::to_string (round));
        // The user moves a window that stands where it was shown.
        ASSERT_TRUE (waitFor ([&] { return isManaged (*w) && ! w->isBeingPlaced(); }));

        // Moved and sized through the window manager, as a drag on the frame
        // does: somewhere else and another size every round.
        const juce::Rectangle<int> asked { 40 + 53 * round, 60 + 29 * round, 480 + 31 * round, 240 + 13 * round };
        outputOf ({ "xdotool", "windowmove", id, juce::String (asked.getX()), juce::String (asked.getY()) });
        outputOf ({ "xdotool", "windowsize", id, juce::String (asked.getWidth()), juce::String (asked.getHeight()) });

        juce::Rectangle<int> left;
        ASSERT_TRUE (waitFor ([&]
        {
            left = clientArea (*w);
            return left.getWidth() == asked.getWidth() && left.getHeight() == asked.getHeight()
                && w->getScreenBounds() == left;
        })) << clientArea (*w).toString() << " / " << w->getScreenBounds().toString();

        const auto closing = outputOf ({ "wmctrl", "-i", "-c", id }, true);
        ASSERT_TRUE (waitFor ([&] { return ! w->isVisible() && ! isManaged (*w); }, 10000)) << closing;

        f.host->openMeters();
        EXPECT_TRUE (waitFor ([&] { return isManaged (*w) && clientArea (*w) == left && w->getScreenBounds() == left; }))
            << "left at " << left.toString() << ", back at " << clientArea (*w).toString()
            << " / " << w->getScreenBounds().toString();
    }
}

TEST (MeterWindow, PinKeepsItAboveOtherWindowsAndReleasesIt)
{
    WindowRack f ({});
    f.host->handleMeterBridgeEvent ("pin", juce::JSON::parse ("{\"on\":true}"));
    EXPECT_EQ (f.host->getMeterWindow(), nullptr) << "no window is made by a pin";

    f.host->openMeters();
    auto* w = f.host->getMeterWindow();
    ASSERT_NE (w, nullptr);
    ASSERT_TRUE (waitFor ([&] { return isManaged (*w); })) << windowProperty (*w, "WM_STATE");
    EXPECT_FALSE (isAbove (*w)) << windowState (*w);

    struct Step { const char* payload; bool above; };
    const Step steps[] = {
        { "{\"on\":true}", true }, { "{\"on\":false}", false }, { "{\"on\":true}", true },
        { "{}", false }, { "{\"on\":true}", true }, { "null", false },
    };
    for (const auto& step : steps)
    {
        SCOPED_TRACE (step.payload);
        EXPECT_TRUE (f.host->handleMeterBridgeEvent ("pin", juce::JSON::parse (step.payload)));
        EXPECT_EQ (f.host->isMeterPinned(), step.above);
        EXPECT_TRUE (waitFor ([&] { return isAbove (*w) == step.above; })) << windowState (*w);
        EXPECT_TRUE (w->isVisible());
    }

    // Hidden and shown again, it is still kept above.
    f.host->handleMeterBridgeEvent ("pin", juce::JSON::parse ("{\"on\":true}"));
    ASSERT_TRUE (waitFor ([&] { return isAbove (*w); }));
    w->closeButtonPressed();
    ASSERT_TRUE (waitFor ([&] { return ! isManaged (*w); }));
    f.host->openMeters();
    EXPECT_TRUE (waitFor ([&] { return isManaged (*w) && isAbove (*w); })) << windowState (*w);
}

TEST (MeterWindow, APinGivenBeforeTheWindowManagerHasTheWindowHolds)
{
    // Each case pins (or releases) while the window manager does not have the
    // window: just made, just closed, or closed and at once opened again.
    const auto pin = [] (WindowRack& f, bool on)
    {
        f.host->handleMeterBridgeEvent ("pin", juce::JSON::parse (on ? "{\"on\":true}" : "{\"on\":false}"));
    };
    const auto shownAndManaged = [] (WindowRack& f)
    {
        f.host->openMeters();
        ASSERT_TRUE (waitFor ([&] { return isManaged (*f.host->getMeterWindow()); }));
    };
    struct Case { const char* name; std::function<void (WindowRack&)> steps; bool above; };
    const Case cases[] = {
        { "pinned as it first opens", [&] (WindowRack& f) { f.host->openMeters(); pin (f, true); }, true },
        { "pinned while closed", [&] (WindowRack& f)
          {
              shownAndManaged (f);
              f.host->getMeterWindow()->closeButtonPressed();
              pin (f, true);
              f.host->openMeters();
          }, true },
        { "pinned, closed and opened at once", [&] (WindowRack& f)
          {
              shownAndManaged (f);
              pin (f, true);
              ASSERT_TRUE (waitFor ([&] { return isAbove (*f.host->getMeterWindow()); }));
              f.host->getMeterWindow()->closeButtonPressed();
              f.host->openMeters();
          }, true },
        { "pinned, closed, released and opened", [&] (WindowRack& f)
          {
              shownAndManaged (f);
              pin (f, true);
              ASSERT_TRUE (waitFor ([&] { return isAbove (*f.host->getMeterWindow()); }));
              f.host->getMeterWindow()->closeButtonPressed();
              pin (f, false);
              f.host->openMeters();
          }, false },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        WindowRack f ({});
        c.steps (f);
        auto* w = f.host->getMeterWindow();
        ASSERT_NE (w, nullptr);
        EXPECT_EQ (f.host->isMeterPinned(), c.above);
        ASSERT_TRUE (waitFor ([&] { return w->isVisible() && isManaged (*w); }));
        if (c.above)
        {
            EXPECT_TRUE (waitFor ([&] { return isAbove (*w); })) << windowState (*w);
        }
        else
        {
            // Showing that it does not happen takes a while to look.
            waitFor ([] { return false; }, 500);
            EXPECT_FALSE (isAbove (*w)) << windowState (*w);
        }
    }
}

TEST (MeterWindow, BoxesAndFileDialogsShowAboveThePinnedBridge)
{
    // The window manager keeps the pinned bridge above the others; a box or a
    // dialog that the user must answer must not open under it.
    struct Case
    {
        const char* name;
        std::function<void (WindowRack&)> open;
        std::function<bool (juce::Component*)> isTheBox;
    };
    const Case cases[] = {
        { "a warning",
          [] (WindowRack& f) { f.host->sessionSaveChosen (f.folder.getChildFile ("missing").getChildFile ("set")); },
          [] (juce::Component* c) { return dynamic_cast<juce::AlertWindow*> (c) != nullptr; } },
        { "the framework's own SAVE AS dialog",
          [] (WindowRack& f)
          {
              const NoDialogPrograms none;
              f.host->fileOp ("saveas");
          },
          [] (juce::Component* c) { return dynamic_cast<juce::FileChooserDialogBox*> (c) != nullptr; } },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        WindowRack f ({}, true);
        f.host->openMeters();
        f.host->pinMeters (true);
        auto* bridge = f.host->getMeterWindow();
        ASSERT_NE (bridge, nullptr);
        ASSERT_TRUE (waitFor ([&] { return isManaged (*bridge) && isAbove (*bridge); })) << windowState (*bridge);

        c.open (f);
        auto& modal = *juce::ModalComponentManager::getInstance();
        juce::Component* box = nullptr;
        ASSERT_TRUE (waitFor ([&]
        {
            box = modal.getModalComponent (0);
            return box != nullptr && box->isShowing() && isManaged (*box);
        })) << modal.getNumModalComponents();
        EXPECT_TRUE (c.isTheBox (box)) << box->getName();
        EXPECT_TRUE (waitFor ([&] { return isStackedAbove (*box, *bridge); }))
            << "box " << windowId (*box) << ", bridge " << windowId (*bridge) << ": " << stacking();
        EXPECT_TRUE (isAbove (*bridge)) << windowState (*bridge);

        modal.cancelAllModalComponents();
        ASSERT_TRUE (waitFor ([&] { return modal.getNumModalComponents() == 0; }));
    }
}

TEST (MeterWindow, ThePageStartsOnceThroughHidingShowingAndPinning)
{
    PrivateFolder folder ("meter-tap");
    const auto tapFile = folder.dir.getChildFile ("tap.txt");
    setenv ("ZQ7_EVENT_TAP", tapFile.getFullPathName().toRawUTF8(), 1);
    PageEvents::openTapFromEnvironment();

    const auto meterStates = [&]
    {
        int n = 0;
        for (auto& line : juce::StringArray::fromLines (tapFile.loadFileAsString()))
            n += line.startsWith ("meters\tstate\t") ? 1 : 0;
        return n;
    };
    {
        RackFixture f (RackFixture::noDevices(), RackFixture::emptyRack, false);
        f.webViews = true;
        f.startHost();
        f.host->addUnit (f.knowPlugin ("Unit 0", "layout=mono"), {}, 0, {});

        // The rack page's own "ready" sends "state" to both pages: let it come first.
        const auto rackReady = [&] { return tapFile.loadFileAsString().contains ("rack\tcatalog\t"); };
        ASSERT_TRUE (waitFor (rackReady, 20000));

        f.host->openMeters();
        auto* w = f.host->getMeterWindow();
        ASSERT_NE (w, nullptr);
        ASSERT_TRUE (waitFor ([&] { return meterStates() == 1; }, 20000)) << "the page's \"ready\" brings one \"state\"";

        juce::String seen;
        const auto drawn = [&] { return showsTheMeterPage (w->getScreenBounds().reduced (4), seen); };
        EXPECT_TRUE (waitFor (drawn, 10000)) << "the page draws: " << seen;
        w->closeButtonPressed();
        ASSERT_TRUE (waitFor ([&] { return ! w->isVisible() && ! isManaged (*w); }));
        f.host->openMeters();
        f.host->handleMeterBridgeEvent ("pin", juce::JSON::parse ("{\"on\":true}"));
        ASSERT_TRUE (waitFor ([&] { return isManaged (*w) && isAbove (*w); })) << windowState (*w);
        f.host->handleMeterBridgeEvent ("pin", juce::JSON::parse ("{\"on\":false}"));
        ASSERT_TRUE (waitFor ([&] { return ! isAbove (*w); })) << windowState (*w);

        // A page started again would say "ready" once loaded: showing that it
        // does not takes a while to look.
        waitFor ([] { return false; }, 2000);
        EXPECT_EQ (meterStates(), 1) << "no second \"ready\"";

        // The page still draws once pinned and released.
        EXPECT_TRUE (waitFor (drawn, 5000)) << "the page still draws: " << seen;

    }
    PageEvents::closeTap();
    unsetenv ("ZQ7_EVENT_TAP");
}

TEST (WarningBox, ShowsOnlyOnceItsCallerHasReturned)
{
    // A restore that leaves a unit out warns from inside the host's
    // construction, which must go on: the main window is not made yet.
    RackFixture f (RackFixture::noDevices(), "<RACK2 manager=\"1\"><UNIT id=\"JW8\" label=\"\" ch=\"1\" state=\"\"/></RACK2>",
                   false);
    juce::XmlElement mark ("LOADINGUNIT");
    mark.setAttribute ("position", 0);
    mark.setAttribute ("id", "JW8");
    f.settings->setValue ("loadingUnit", &mark);
    f.realWarnings = true;

    // Should the box run in place, this ends it, so the test fails instead of
    // waiting for a click. Shared: the call may come after the test.
    struct Watch { bool returned = false, heldUp = false; };
    auto watch = std::make_shared<Watch>();
    juce::Timer::callAfterDelay (3000, [watch]
    {
        if (! watch->returned)
        {
            watch->heldUp = true;
            juce::ModalComponentManager::getInstance()->cancelAllModalComponents();
        }
    });

    auto& modal = *juce::ModalComponentManager::getInstance();
    f.startHost();
    watch->returned = true;
    EXPECT_FALSE (watch->heldUp) << "the box ran a modal loop inside the host's construction";
    EXPECT_EQ (modal.getNumModalComponents(), 0) << "the box shows later";

    ASSERT_TRUE (waitFor ([&] { return modal.getNumModalComponents() == 1; }));
    auto* box = dynamic_cast<juce::AlertWindow*> (modal.getModalComponent (0));
    ASSERT_NE (box, nullptr);
    EXPECT_EQ (box->getName(), "ZQ-7");
    EXPECT_TRUE (box->isShowing());
    modal.cancelAllModalComponents();
    EXPECT_TRUE (waitFor ([&] { return modal.getNumModalComponents() == 0; }));
}

TEST (WebView, ClosesEvenWhenItsHelperHasToBeKilled)
{
    auto view = std::make_unique<juce::WebBrowserComponent> (juce::WebBrowserComponent::Options {});
    std::vector<int> helpers;
    ASSERT_TRUE (waitFor ([&] { helpers = webViewHelpers(); return ! helpers.empty(); }, 10000));

    // Stopped, the helper neither quits when asked nor ends on SIGTERM, as a hung one would not.
    for (auto pid : helpers)
        ::kill (pid, SIGSTOP);

    const auto start = juce::Time::getMillisecondCounter();
    view.reset();
    EXPECT_LT (juce::Time::getMillisecondCounter() - start, 10000u);
    for (auto pid : helpers)
        EXPECT_NE (::kill (pid, 0), 0) << "helper " << pid << " is still there";
}

namespace
{
/** Whether a process below this one (a web view's helper, or WebKit's
    processes under it) has loaded the web-process extension that relays
    events. */
bool eventRelayLoaded()
{
    std::vector<int> pending = testsupport::childProcesses(), seen;
    while (! pending.empty())
    {
        const auto pid = pending.back();
        pending.pop_back();
        seen.push_back (pid);
        if (testsupport::procFile (pid, "maps").find ("webkit-extensions/libzq7_event_relay.so") != std::string::npos)
            return true;

        for (const auto& dir : juce::File ("/proc").findChildFiles (juce::File::findDirectories, false))
        {
            const auto child = dir.getFileName().getIntValue();
            const auto stat = testsupport::procFile (child, "stat");
            const auto close = stat.rfind (')');
            if (child <= 0 || close == std::string::npos)
                continue;
            std::istringstream rest (stat.substr (close + 1));
            std::string state;
            int ppid = 0;
            rest >> state >> ppid;
            if (ppid == pid && std::find (seen.begin(), seen.end(), child) == seen.end())
                pending.push_back (child);
        }
    }
    return false;
}

/** The web-process extension's folder beside this executable, moved out of
    the way for as long as this exists (and put back after). */
struct ExtensionFolderHidden
{
    const juce::File folder = juce::File::getSpecialLocation (juce::File::currentExecutableFile).getSiblingFile ("webkit-extensions");
    const juce::File hidden = folder.getSiblingFile ("webkit-extensions.hidden");
    ExtensionFolderHidden()  { folder.moveFileTo (hidden); }
    ~ExtensionFolderHidden() { hidden.moveFileTo (folder); }
};

const char* echoPage = R"(<!DOCTYPE html><html><body><script>
const backend = window.__JUCE__.backend;
backend.addEventListener("probe", (p) => backend.emitEvent("echo", p));
backend.emitEvent("loaded", {});
</script></body></html>)";
}

TEST (WebView, CarriesEventsToThePageWhole)
{
    // Events reach the page as messages to the web-process extension when it
    // is there, and as scripts when it is not; either way every payload comes
    // back from the page as it was sent, in the order sent.
    for (const bool relay : { true, false })
    {
        SCOPED_TRACE (relay ? "through the extension" : "as scripts");
        std::unique_ptr<ExtensionFolderHidden> hidden;
        if (! relay)
            hidden = std::make_unique<ExtensionFolderHidden>();

        bool loaded = false;
        std::vector<juce::var> echoes;
        auto options = juce::WebBrowserComponent::Options()
                           .withNativeIntegrationEnabled (true)
                           .withResourceProvider ([] (const juce::String&)
                           {
                               const auto text = juce::String (echoPage);
                               return std::optional (juce::WebBrowserComponent::Resource {
                                   std::vector<std::byte> ((const std::byte*) text.toRawUTF8(),
                                                           (const std::byte*) text.toRawUTF8() + text.getNumBytesAsUTF8()),
                                   "text/html" });
                           })
                           .withEventListener ("loaded", [&] (const juce::var&) { loaded = true; })
                           .withEventListener ("echo", [&] (const juce::var& p) { echoes.push_back (p); });
        auto view = std::make_unique<juce::WebBrowserComponent> (options);
        view->setVisible (true);
        view->goToURL (juce::WebBrowserComponent::getResourceProviderRoot());
        ASSERT_TRUE (waitFor ([&] { return loaded; }, 30000));
        EXPECT_EQ (eventRelayLoaded(), relay);

        const auto tricky = juce::String::fromUTF8 ("quote ' double \" backslash \\ \\' \\n newline \n tab \t </script> "
                                                    "\xc3\xa9 \xe2\x80\x94 \xf0\x9f\x98\x80");
        std::vector<juce::var> sent;
        for (int i = 0; i < 40; ++i)
        {
            auto* object = new juce::DynamicObject();
            object->setProperty ("n", i);
            object->setProperty ("text", tricky + juce::String (i));
            object->setProperty ("m", juce::Array<juce::var> { -79.5, -12.5, 0.25 });
            sent.emplace_back (object);
            view->emitEventIfBrowserIsVisible ("probe", sent.back());
        }

        ASSERT_TRUE (waitFor ([&] { return echoes.size() >= sent.size(); }, 30000)) << echoes.size();
        for (size_t i = 0; i < sent.size(); ++i)
            EXPECT_EQ (juce::JSON::toString (echoes[i], true), juce::JSON::toString (sent[i], true)) << i;
        view.reset();
    }
}

