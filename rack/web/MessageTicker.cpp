#include "MessageTicker.h"

#if JUCE_LINUX
 #include <sys/timerfd.h>
 #include <unistd.h>

// The message loop copies the callbacks it is about to call before calling
// them, so one that a tick earlier in the same pass unregistered can still run.
// Each callback therefore holds the clock only weakly, and the clock's end is
// what says that it is gone: its descriptor is then closed, and its number may
// already belong to something else.
struct MessageTicker::Clock
{
    explicit Clock (int descriptor) : fd (descriptor) {}

    ~Clock()
    {
        juce::LinuxEventLoop::unregisterFdCallback (fd);
        ::close (fd);
    }

    const int fd;
};

void MessageTicker::startHz (int hz)
{
    stop();

    const int fd = ::timerfd_create (CLOCK_MONOTONIC, TFD_NONBLOCK | TFD_CLOEXEC);
    if (fd < 0)
        return;

    const long periodNs = 1000000000L / juce::jmax (1, hz);
    itimerspec spec {};
    spec.it_interval.tv_sec = periodNs / 1000000000L;
    spec.it_interval.tv_nsec = periodNs % 1000000000L;
    spec.it_value = spec.it_interval;

    if (::timerfd_settime (fd, 0, &spec, nullptr) != 0)
    {
        ::close (fd);
        return;
    }

    clock = std::make_shared<Clock> (fd);

    juce::LinuxEventLoop::registerFdCallback (fd, [this, weak = std::weak_ptr<Clock> (clock)] (int)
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
}

#else

struct MessageTicker::Clock : private juce::Timer
{
    Clock (std::function<void()>& tick, int hz) : onTick (tick) { startTimerHz (hz); }
    ~Clock() override { stopTimer(); }

    void timerCallback() override { onTick(); }

    std::function<void()>& onTick;
};

void MessageTicker::startHz (int hz)
{
    stop();
    clock = std::make_shared<Clock> (onTick, juce::jmax (1, hz));
}

#endif

MessageTicker::MessageTicker (std::function<void()> tick) : onTick (std::move (tick)) {}

MessageTicker::~MessageTicker()
{
    stop();
}

void MessageTicker::stop()
{
    clock.reset();
}

bool MessageTicker::isRunning() const noexcept
{
    return clock != nullptr;
}
