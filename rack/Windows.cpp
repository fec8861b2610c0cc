// Unit editor windows and the meter bridge window.

#include "RackHost.h"

#include "RackResources.h"

namespace
{
/** A unit's editor in a window of its own. The close button only asks
    `onClose`; whoever owns the window deletes it later, never inside the
    button's own handler. */
class PluginWindow final : public juce::DocumentWindow
{
public:
    PluginWindow (const juce::String& title, std::function<void()> closeAction)
        : DocumentWindow (title, juce::Colour (0xff141311), DocumentWindow::closeButton, true),
          onClose (std::move (closeAction))
    {
        setUsingNativeTitleBar (true);
    }

    ~PluginWindow() override
    {
        onClose = nullptr;
    }

    void closeButtonPressed() override
    {
        if (onClose != nullptr)
            onClose();
    }

    std::function<void()> onClose;
};

/** The meter bridge: closing only hides it, so its page stays loaded (its
    mode and pin state too) and needs no second start-up when shown again; it
    comes back where it was left. */
class MeterWindow final : public PlaceKeepingWindow
{
public:
    MeterWindow()
        : PlaceKeepingWindow ("GW-4 Meter Bridge", juce::Colour (0xff0a0b0e), DocumentWindow::closeButton, true)
    {
        setUsingNativeTitleBar (true);
    }

    void closeButtonPressed() override
    {
        setVisible (false);
    }
};

constexpr int minEditorWidth = 400;
constexpr int minEditorHeight = 200;
}

void RackHost::openGui (int idx)
{
    if (! environment.createWindows || ! juce::isPositiveAndBelow (idx, units.size()))
        return;

    auto* unit = units[idx];
    if (unit->editorWindow != nullptr)
    {
        unit->editorWindow->toFront (true);
        return;
    }

    if (unit->processor == nullptr)
        return;

    // A fresh editor every time: the last one went with its window.
    std::unique_ptr<juce::AudioProcessorEditor> editor (unit->processor->createEditor());
    if (editor == nullptr)
        return;

    auto window = std::make_unique<PluginWindow> (windowTitle (*unit), nullptr);

    // The close call runs later, when the rack may have changed: it finds the
    // unit again by serial, and closes only the window that asked, not one
    // opened for the same unit since.
    window->onClose = [safe = juce::Component::SafePointer<RackHost> (this), serial = unit->serial,
                       asking = juce::Component::SafePointer<juce::Component> (window.get())]
    {
        juce::MessageManager::callAsync ([safe, serial, asking]
        {
            if (safe == nullptr)
                return;

            auto* owner = safe->findUnit (serial);
            if (owner == nullptr || asking == nullptr || owner->editorWindow.get() != asking.getComponent())
                return;

            owner->editorWindow.reset();
        });
    };

    const auto width = juce::jmax (minEditorWidth, editor->getWidth());
    const auto height = juce::jmax (minEditorHeight, editor->getHeight());

    window->setContentOwned (editor.release(), true);
    window->setResizable (true, true);
    window->centreWithSize (width, height);
    window->setVisible (true);

    unit->editorWindow = std::move (window);
}

void RackHost::openMeters()
{
    if (! environment.createWindows)
        return;

    if (meterWindow == nullptr)
    {
        auto window = std::make_unique<MeterWindow>();

        if (environment.createWebView)
        {
            auto view = createPage (RackResources::meterBridge, meterBridgeEvents());
            meterBrowser = view.get();
            window->setContentOwned (view.release(), false);
        }
        else
        {
            window->setContentOwned (new juce::Component(), false);
        }

        window->setResizable (true, true);
        window->centreWithSize (920, 440);
        meterWindow = std::move (window);

        if (meterBrowser != nullptr)
            meterBrowser->goToURL (juce::WebBrowserComponent::getResourceProviderRoot());
    }

    meterWindow->setVisible (true);
    meterWindow->toFront (true);
}

const std::vector<RackHost::PageEvent>& RackHost::meterBridgeEvents()
{
    static const std::vector<PageEvent> events {
        { "ready", [] (RackHost& h, const juce::var&)
                   {
                       h.forgetSentMeters (PageView::meterBridge);
                       h.sendState();
                   } },
        { "pin",   [] (RackHost& h, const juce::var& p) { h.pinMeters ((bool) p.getProperty ("on", false)); } },
    };
    return events;
}

void RackHost::pinMeters (bool on)
{
    if (meterWindow == nullptr)
        return;

    meterPinned = on;
    meterWindow->setKeptAbove (on);
}

bool RackHost::handleMeterBridgeEvent (const juce::String& name, const juce::var& payload)
{
    for (const auto& event : meterBridgeEvents())
    {
        if (name == event.name)
        {
            event.handler (*this, payload);
            return true;
        }
    }
    return false;
}
