#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

#include <optional>

/** A document window that comes back where it was left each time it is shown
    again, and that can be kept above other windows by the window manager.

    Hidden, the window is let go by the window manager; shown again, it is
    taken anew and placed by the manager's own rules: offset by the manager's
    frame, or wherever the manager likes. So this window notes where its
    content was on the screen as it hides (where the user left it, through the
    manager's frame too) and puts it back there once the manager has it again.
    The first showing is placed the same way, where the window was put before.

    Being kept above is the window manager's state too: a request made while
    the manager does not have the window (before it has taken it, or while it
    lets it go) is lost by the manager, so the wanted state is kept here and
    given again each time the manager has taken the window. */
class PlaceKeepingWindow : public juce::DocumentWindow,
                           private juce::Timer
{
public:
    using juce::DocumentWindow::DocumentWindow;
    ~PlaceKeepingWindow() override;

    void setVisible (bool shouldBeVisible) override;

    /** Asks the window manager to keep the window above others, or to stop:
        now when it has the window, otherwise as soon as it has. */
    void setKeptAbove (bool above);
    bool isKeptAbove() const noexcept { return keptAbove; }

    /** Shown, and not yet standing where it was meant to (nor given up on). */
    bool isBeingPlaced() const noexcept { return isTimerRunning(); }

private:
    void timerCallback() override;
    void startPlacing();

    /** Where the content goes on the screen when the window is shown. */
    std::optional<juce::Rectangle<int>> place;
    bool keptAbove = false;
    /** The window stands where it was meant to since it was last shown. */
    bool placed = false;
    bool aboveGiven = false;
    /** Where the content was when the move to `place` was asked for. */
    std::optional<juce::Rectangle<int>> movedFrom;
    juce::uint32 placingSince = 0, lastMoveAsked = 0;
    int moveAsks = 0;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (PlaceKeepingWindow)
};
