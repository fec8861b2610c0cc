// A JACK client for the end-to-end tests: plays signals into the
// application's input ports and records its output ports, sample-locked.
//
//   zq7_jack_io --frames N [--play CH:impulse@POS] [--play CH:noise@SEED[+DELAY]] [--play CH:sine@HZ]
//               [--record CH]... --out FILE [--target JUCEJack] [--timeout S]
//   zq7_jack_io --wait PORT [--timeout S]
//
// Channels are 1-based and name the target client's in_CH / out_CH ports.
// Playing and recording start in the same process cycle, once every
// connection is made and the recorded ports have been quiet (under -120 dBFS)
// for 0.1 s, and run for N frames. FILE gets one line per recorded channel:
// the channel number, then its N samples; and a last line "xruns K", the
// cycles in which some client of the server was late while this one ran (a
// late application loses that cycle's input, an impulse with it). Noise of
// one seed is the same on every channel; +DELAY plays it that many samples
// later.
//
// --wait returns once PORT exists (status 0), or fails after the timeout. It
// watches with the one client it opened: a test that asked the server with a
// new client every few hundred milliseconds made clients come and go while
// the application was opening its own.
#include <jack/jack.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <random>
#include <string>
#include <thread>
#include <vector>

namespace
{
struct Player
{
    int channel = 0;
    std::vector<float> signal;
    jack_port_t* port = nullptr;
};

struct Recorder
{
    int channel = 0;
    std::vector<float> samples;
    jack_port_t* port = nullptr;
};

std::vector<Player> players;
std::vector<Recorder> recorders;
std::atomic<bool> running { false }, finished { false };
std::atomic<int> xruns { 0 };
std::atomic<size_t> silentFrames { 0 };
// -120 dBFS: the end of a reverb's tail lies far below what any test looks at.
constexpr float quiet = 1.0e-6f;
size_t frames = 0, position = 0;

int process (jack_nframes_t n, void*)
{
    // Read once per cycle, so players and recorders start in the same cycle.
    const bool on = running.load();
    for (auto& p : players)
    {
        auto* out = (float*) jack_port_get_buffer (p.port, n);
        for (jack_nframes_t i = 0; i < n; ++i)
        {
            const size_t at = position + i;
            out[i] = on && at < frames ? p.signal[at] : 0.0f;
        }
    }
    bool silent = true;
    for (auto& r : recorders)
    {
        auto* in = (const float*) jack_port_get_buffer (r.port, n);
        for (jack_nframes_t i = 0; i < n; ++i)
        {
            silent = silent && std::abs (in[i]) < quiet;
            if (on && position + i < frames)
                r.samples[position + i] = in[i];
        }
    }
    if (! on)
        silentFrames = silent ? silentFrames + n : 0;
    if (on)
    {
        position += n;
        if (position >= frames)
            finished = true;
    }
    return 0;
}

[[noreturn]] void fail (const std::string& why)
{
    std::fprintf (stderr, "zq7_jack_io: %s\n", why.c_str());
    std::exit (2);
}
}

int main (int argc, char** argv)
{
    std::string outFile, target = "JUCEJack", waitPort;
    double timeout = 20.0;
    std::vector<std::string> playRequests;

    for (int i = 1; i < argc; ++i)
    {
        const std::string a = argv[i];
        auto next = [&] { if (i + 1 >= argc) fail ("missing value after " + a); return std::string (argv[++i]); };
        if (a == "--frames")       frames = std::stoul (next());
        else if (a == "--play")    playRequests.push_back (next());
        else if (a == "--record")  { Recorder r; r.channel = std::stoi (next()); recorders.push_back (r); }
        else if (a == "--out")     outFile = next();
        else if (a == "--target")  target = next();
        else if (a == "--timeout") timeout = std::stod (next());
        else if (a == "--wait")    waitPort = next();
        else fail ("unknown argument " + a);
    }
    if (waitPort.empty() && (frames == 0 || outFile.empty()))
        fail ("--frames and --out are required");

    jack_status_t status;
    auto* client = jack_client_open ("zq7-e2e-io", JackNoStartServer, &status);
    if (client == nullptr)
        fail ("cannot reach the JACK server");

    if (! waitPort.empty())
    {
        const auto end = std::chrono::steady_clock::now() + std::chrono::duration<double> (timeout);
        while (jack_port_by_name (client, waitPort.c_str()) == nullptr)
        {
            if (std::chrono::steady_clock::now() > end)
                fail ("the port " + waitPort + " did not appear");
            std::this_thread::sleep_for (std::chrono::milliseconds (50));
        }
        jack_client_close (client);
        return 0;
    }

    const auto rate = (double) jack_get_sample_rate (client);

    for (auto& request : playRequests)
    {
        // CH:impulse@POS, CH:noise@SEED[+DELAY] or CH:sine@HZ (half scale, at the server's rate)
        Player p;
        const auto colon = request.find (':'), atSign = request.find ('@');
        if (colon == std::string::npos || atSign == std::string::npos)
            fail ("bad --play " + request);
        p.channel = std::stoi (request.substr (0, colon));
        const auto kind = request.substr (colon + 1, atSign - colon - 1);
        const auto arg = std::stoul (request.substr (atSign + 1));
        p.signal.assign (frames, 0.0f);
        if (kind == "impulse")
        {
            if (arg < frames)
                p.signal[arg] = 1.0f;
        }
        else if (kind == "noise")
        {
            const auto plus = request.find ('+', atSign);
            const size_t delay = plus == std::string::npos ? 0 : std::stoul (request.substr (plus + 1));
            std::mt19937 rng ((unsigned) arg);
            std::uniform_real_distribution<float> d (-0.5f, 0.5f);
            for (size_t i = delay; i < frames; ++i)
                p.signal[i] = d (rng);
        }
        else if (kind == "sine")
        {
            const auto step = 6.283185307179586 * (double) arg / rate;
            for (size_t n = 0; n < frames; ++n)
                p.signal[n] = (float) (0.5 * std::sin (step * (double) n));
        }
        else
            fail ("unknown signal " + kind);
        players.push_back (std::move (p));
    }
    for (auto& r : recorders)
        r.samples.assign (frames, 0.0f);

    for (auto& p : players)
        p.port = jack_port_register (client, ("play_" + std::to_string (p.channel)).c_str(), JACK_DEFAULT_AUDIO_TYPE, JackPortIsOutput, 0);
    for (auto& r : recorders)
        r.port = jack_port_register (client, ("rec_" + std::to_string (r.channel)).c_str(), JACK_DEFAULT_AUDIO_TYPE, JackPortIsInput, 0);

    jack_set_process_callback (client, process, nullptr);
    jack_set_xrun_callback (client, [] (void*) { if (running) ++xruns; return 0; }, nullptr);
    if (jack_activate (client) != 0)
        fail ("cannot activate");

    // Wait for the application's ports, then connect.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::duration<double> (timeout);
    auto connectAll = [&]
    {
        for (auto& p : players)
            if (jack_connect (client, jack_port_name (p.port), (target + ":in_" + std::to_string (p.channel)).c_str()) != 0
                && ! jack_port_connected (p.port))
                return false;
        for (auto& r : recorders)
            if (jack_connect (client, (target + ":out_" + std::to_string (r.channel)).c_str(), jack_port_name (r.port)) != 0
                && ! jack_port_connected (r.port))
                return false;
        return true;
    };
    while (! connectAll())
    {
        if (std::chrono::steady_clock::now() > deadline)
            fail ("the ports of " + target + " did not appear");
        std::this_thread::sleep_for (std::chrono::milliseconds (100));
    }

    // Let a few cycles pass so the connections are live in the graph, and
    // start from silence: what an earlier recording played may still ring
    // out of a filter or a reverb (waited for a few seconds at most).
    std::this_thread::sleep_for (std::chrono::milliseconds (200));
    const auto settleEnd = std::min (deadline, std::chrono::steady_clock::now() + std::chrono::duration<double> (5.0));
    while (silentFrames.load() < (size_t) (rate / 10) && std::chrono::steady_clock::now() < settleEnd)
        std::this_thread::sleep_for (std::chrono::milliseconds (20));
    running = true;
    while (! finished)
    {
        if (std::chrono::steady_clock::now() > deadline)
            fail ("timed out while playing");
        std::this_thread::sleep_for (std::chrono::milliseconds (20));
    }
    jack_deactivate (client);
    jack_client_close (client);

    auto* f = std::fopen (outFile.c_str(), "w");
    if (f == nullptr)
        fail ("cannot write " + outFile);
    for (auto& r : recorders)
    {
        std::fprintf (f, "%d", r.channel);
        for (float x : r.samples)
            std::fprintf (f, " %.9g", x);
        std::fprintf (f, "\n");
    }
    std::fprintf (f, "xruns %d\n", xruns.load());
    std::fclose (f);
    return 0;
}
