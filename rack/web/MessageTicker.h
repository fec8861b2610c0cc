#pragma once

#include <juce_events/juce_events.h>

#include <functional>
#include <memory>

/** A steady tick on the message thread, for the pages' 30 Hz updates.

    On Linux the tick is a timerfd that the message loop polls: each tick wakes
    the message thread once. A juce::Timer would wake the framework's timer
    thread several times a tick besides (its own sleep, the posted message, the
    wait for the callback to finish), and with an idle rack those wake-ups were
    most of what the application's own process cost. Ticks that were missed
    while the message thread was busy are not made up, as with a juce::Timer.
    Elsewhere, or when no timerfd can be made, it is a juce::Timer.

    Message thread only. A ticker may be stopped or destroyed from any message-
    thread code, its own tick included; once it is, no tick of it runs, even one
    that the message loop had already picked up in the same pass.
*/
class MessageTicker
{
public:
    explicit MessageTicker (std::function<void()> onTick);
    ~MessageTicker();

    /** Starts ticking `hz` times a second (again from now when already running);
        0 or less stops it, as for a juce::Timer. */
    void startHz (int hz);
    void stop();
    bool isRunning() const noexcept;

private:
    struct Clock;
    std::function<void()> onTick;
    std::shared_ptr<Clock> clock;

    JUCE_DECLARE_NON_COPYABLE (MessageTicker)
};
