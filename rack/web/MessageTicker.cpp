#include "MessageTicker.h"

#if JUCE_LINUX
 #include <sys/timerfd.h>
 #include <unistd.h>
#endif

// Either a timerfd that the message loop polls or, where there is none (or it
// could not be made), a juce::Timer.
//
// The message loop copies the callbacks it is about to call before calling
// them, so one that a tick earlier in the same pass unregistered can still run.
// Each fd callback therefore holds the clock only weakly, and the clock's end
// is what says that it is gone: its descriptor is then closed, and its number
// may already belong to something else.
struct MessageTicker::Clock
{
    ~Clock()
    {
       #if JUCE_LINUX
        if (fd >= 0)
        {
            juce::LinuxEventLoop::unregisterFdCallback (fd);
            ::close (fd);
        }
       #endif
    }

    int fd = -1;
    std::unique_ptr<juce::TimedCallback> timer;
};

namespace
{
#if JUCE_LINUX
/** A non-blocking timerfd expiring `hz` times a second, or -1. */
int makeTimerFd (int hz)
{
    const int fd = ::timerfd_create (CLOCK_MONOTONIC, TFD_NONBLOCK | TFD_CLOEXEC);
    if (fd < 0)
        return -1;

    const long periodNs = 1000000000L / hz;
    itimerspec spec {};
    spec.it_interval.tv_sec = periodNs / 1000000000L;
    spec.it_interval.tv_nsec = periodNs % 1000000000L;
    spec.it_value = spec.it_interval;

    if (::timerfd_settime (fd, 0, &spec, nullptr) != 0)
    {
        ::close (fd);
        return -1;
    }

    return fd;
}
#endif
}

MessageTicker::MessageTicker (std::function<void()> tick) : onTick (std::move (tick)) {}

MessageTicker::~MessageTicker()
{
    stop();
}

void MessageTicker::startHz (int hz)
{
    stop();
    if (hz <= 0)
        return;

    clock = std::make_shared<Clock>();

   #if JUCE_LINUX
    clock->fd = makeTimerFd (hz);
    if (clock->fd >= 0)
    {
        juce::LinuxEventLoop::registerFdCallback (clock->fd, [this, weak = std::weak_ptr<Clock> (clock)] (int)
        {
            const auto live = weak.lock();
            if (live == nullptr)
                return;

            // Reading clears the descriptor's readiness; the count of expiries
            // (more than one after a stall) is not wanted.
            uint64_t expiries = 0;
            if (::read (live->fd, &expiries, sizeof (expiries)) == (ssize_t) sizeof (expiries))
                onTick();
        });
        return;
    }
   #endif

    clock->timer = std::make_unique<juce::TimedCallback> ([this] { onTick(); });
    clock->timer->startTimerHz (hz);
}

void MessageTicker::stop()
{
    clock.reset();
}

bool MessageTicker::isRunning() const noexcept
{
    return clock != nullptr;
}
