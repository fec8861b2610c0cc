/*
 * Carries a quit request from signal context to the message thread: the byte makes the pipe
 * readable, and the event loop's callback drains it and runs the stored handler. The descriptors
 * also record the state, with -1 meaning not installed, so a second install or remove returns
 * early.
 */
#include "QuitSignals.h"

#include <juce_events/juce_events.h>

#include <csignal>
#include <fcntl.h>
#include <unistd.h>

namespace QuitSignals
{
namespace
{
    int pipeEnds[2] = { -1, -1 };
    std::function<void()> quitHandler;
    constexpr int quitSignals[] = { SIGTERM, SIGHUP, SIGINT };

    extern "C" void onSignal (int)
    {
        const char byte = 1;
        [[maybe_unused]] auto written = ::write (pipeEnds[1], &byte, 1);
    }
}

void install (std::function<void()> onQuit)
{
   #if JUCE_LINUX || JUCE_BSD
    if (pipeEnds[0] >= 0 || ::pipe (pipeEnds) != 0)
        return;

    // With a full pipe the signal handler's write fails instead of hanging, and the drain loop
    // ends once the pipe is empty. Close-on-exec keeps both ends out of programs started later.
    for (int fd : pipeEnds)
    {
        ::fcntl (fd, F_SETFL, ::fcntl (fd, F_GETFL) | O_NONBLOCK);
        ::fcntl (fd, F_SETFD, FD_CLOEXEC);
    }

    quitHandler = std::move (onQuit);

    juce::LinuxEventLoop::registerFdCallback (pipeEnds[0], [] (int fd)
    {
        char buffer[16];
        while (::read (fd, buffer, sizeof (buffer)) > 0) {}

        if (quitHandler != nullptr)
            quitHandler();
    });

    // Handlers go in last, once the pipe and its callback exist to receive their byte.
    struct sigaction action {};
    action.sa_handler = onSignal;
    sigemptyset (&action.sa_mask);
    action.sa_flags = SA_RESTART;
    for (int signalNumber : quitSignals)
        sigaction (signalNumber, &action, nullptr);
   #else
    juce::ignoreUnused (onQuit);
   #endif
}

void remove()
{
   #if JUCE_LINUX || JUCE_BSD
    if (pipeEnds[0] < 0)
        return;

    // The teardown that follows stores the rack: a second Ctrl-C or kill must not
    // cut it short, so the signals stay caught (and now ignored) until exit.
    for (int signalNumber : quitSignals)
        std::signal (signalNumber, SIG_IGN);
    juce::LinuxEventLoop::unregisterFdCallback (pipeEnds[0]);
    ::close (pipeEnds[0]);
    ::close (pipeEnds[1]);
    pipeEnds[0] = pipeEnds[1] = -1;
    quitHandler = nullptr;
   #endif
}
}
