#pragma once

#include <functional>

/** Turns SIGTERM, SIGHUP and SIGINT (Ctrl-C) into an orderly quit on the message thread, so a
    logout or a `kill` runs the same teardown as closing the window (the rack is
    stored and the settings saved) instead of ending the process on the spot.

    The handler itself only writes one byte to a pipe, which is all a signal
    handler may safely do; the message loop watches the pipe's other end.
*/
namespace QuitSignals
{
    /** Message thread, once. `onQuit` runs on the message thread. */
    void install (std::function<void()> onQuit);

    /** Message thread, at teardown: stops watching; from then on the three
        signals are ignored, so a second one cannot cut the teardown short. */
    void remove();
}
