// The pages' tick on the message thread: that it ticks there, stops when told,
// and never runs once it is gone, even when the message loop had already
// picked its tick up in the same pass as the one that ended it.
#include "MessageTicker.h"

#include <gtest/gtest.h>

#include <memory>
#include <thread>

#include <sys/resource.h>
#include <unistd.h>

namespace
{
void runLoop (int ms)
{
    juce::MessageManager::getInstance()->runDispatchLoopUntil (ms);
}

/** Runs the message loop until `count` reaches `wanted` or five seconds pass. */
bool runUntil (const int& count, int wanted)
{
    const auto end = juce::Time::getMillisecondCounter() + 5000;
    while (count < wanted && juce::Time::getMillisecondCounter() < end)
        runLoop (10);
    return count >= wanted;
}
}

TEST (MessageTicker, TicksOnTheMessageThreadUntilStopped)
{
    int ticks = 0;
    bool offThread = false;
    MessageTicker ticker ([&]
    {
        ++ticks;
        offThread |= ! juce::MessageManager::getInstance()->isThisTheMessageThread();
    });

    EXPECT_FALSE (ticker.isRunning());
    runLoop (50);
    EXPECT_EQ (ticks, 0) << "ticked before it was started";

    ticker.startHz (100);
    EXPECT_TRUE (ticker.isRunning());
    ASSERT_TRUE (runUntil (ticks, 3));
    EXPECT_FALSE (offThread);

    ticker.stop();
    EXPECT_FALSE (ticker.isRunning());
    const int atStop = ticks;
    runLoop (100);
    EXPECT_EQ (ticks, atStop) << "ticked after stop()";

    // Started again, it ticks again; a rate of 0 stops it.
    ticker.startHz (100);
    EXPECT_TRUE (runUntil (ticks, atStop + 2));
    ticker.startHz (0);
    EXPECT_FALSE (ticker.isRunning());
}

TEST (MessageTicker, ATickThatStopsItsOwnTickerEndsIt)
{
    int ticks = 0;
    std::unique_ptr<MessageTicker> ticker;
    ticker = std::make_unique<MessageTicker> ([&] { ++ticks; ticker->stop(); });
    ticker->startHz (100);

    ASSERT_TRUE (runUntil (ticks, 1));
    EXPECT_FALSE (ticker->isRunning());
    runLoop (100);
    EXPECT_EQ (ticks, 1);
}

// Two tickers both due when the message thread comes back from a stall: the
// loop picks both up in one pass, and whichever runs first deletes the other
// (as closing a window deletes its editor). The deleted one must not run.
TEST (MessageTicker, ATickerDeletedByAnotherTickInTheSamePassDoesNotRun)
{
    for (int round = 0; round < 5; ++round)
    {
        int ticksA = 0, ticksB = 0;
        std::unique_ptr<MessageTicker> a, b;
        a = std::make_unique<MessageTicker> ([&] { ++ticksA; b.reset(); });
        b = std::make_unique<MessageTicker> ([&] { ++ticksB; a.reset(); });
        a->startHz (200);
        b->startHz (200);

        std::this_thread::sleep_for (std::chrono::milliseconds (30));
        runLoop (0); // one pass

        EXPECT_EQ (ticksA + ticksB, 1) << "round " << round;
        // The survivor goes on ticking.
        auto& survivor = a != nullptr ? ticksA : ticksB;
        EXPECT_TRUE (runUntil (survivor, 3)) << "round " << round;
    }
}

// With no descriptor left for a timerfd (the process at its limit of open
// files), the ticker falls back to a framework timer rather than not ticking.
TEST (MessageTicker, TicksWhenNoDescriptorIsLeft)
{
    rlimit saved {};
    ASSERT_EQ (::getrlimit (RLIMIT_NOFILE, &saved), 0);

    // dup gives the lowest free number, so every number below it is in use:
    // with the limit at that number no descriptor can be made.
    const int lowestFree = ::dup (0);
    ASSERT_GE (lowestFree, 0);
    ::close (lowestFree);

    int ticks = 0;
    MessageTicker ticker ([&] { ++ticks; });

    rlimit full = saved;
    full.rlim_cur = (rlim_t) lowestFree;
    ASSERT_EQ (::setrlimit (RLIMIT_NOFILE, &full), 0);
    const int shouldFail = ::dup (0);
    ticker.startHz (100);
    ::setrlimit (RLIMIT_NOFILE, &saved);

    ASSERT_LT (shouldFail, 0) << "the limit did not hold";
    EXPECT_TRUE (ticker.isRunning());
    EXPECT_TRUE (runUntil (ticks, 3));
}
