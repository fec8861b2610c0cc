// The rack host's own cost per device block (pass-through, metering, the
// compensation delays, the dispatch to each unit) beside the framework's
// AudioProcessorGraph running the same chain of the same processors.
//
// The units do nothing in processBlock, so every figure is the host's overhead.
// Each case is a rack of 1, 8 or 32 units on a 32-channel device at blocks of
// 64 and 512 samples; the rack side calls the host's device callback directly
// with pre-allocated device buffers. The graph runs as an application hosts it
// on a device, through the framework's AudioProcessorPlayer with the same
// device buffers (player_*), and, for reference, bare: graph.processBlock on
// one buffer in place, with no device side at all (graph_*). "lat" cases give
// every fourth unit a latency, so the compensation delays run; "flat" cases
// have no latency anywhere.
//
// Every case times ten passes of one second of audio on each side, taking
// the fastest pass, the figure least disturbed by whatever else the machine
// does. Counters: *_us are microseconds per block and *_pct the share of one
// core in real time; ratio is rack over player (the label says whether it is
// at most one half), ratio_bare rack over the bare graph; rack_dly and
// graph_dly are the channels each side delays per block.

#include "DeviceBlock.h"
#include "FakeAudioDevice.h"
#include "TestUnit.h"
#include "RackHost.h"

#include <juce_audio_utils/juce_audio_utils.h>

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>

namespace
{
constexpr double sampleRate = 48000.0;
constexpr int deviceChannels = 32;
constexpr int unitLatency = 100;
constexpr int passes = 10;

//==============================================================================
struct Placement
{
    int channel; // 1-based first device channel
    bool stereo;
    int latency;

    /** A test unit that does nothing in processBlock, with this layout and latency. */
    juce::String config() const
    {
        return "null=1;lat=" + juce::String (latency) + ";layout=" + (stereo ? "stereo" : "mono");
    }
};

/** Units spread over the device's channels: mono, mono, mono, stereo, again and
    again; once the channels run out the next units go in series from channel 1
    onwards. With latency, every fourth unit (the second of each group) reports
    some, so the others get compensation delays; a single unit never does. */
std::vector<Placement> placements (int count, bool withLatency)
{
    std::vector<Placement> out;
    int cursor = 1;

    for (int i = 0; i < count; ++i)
    {
        const bool stereo = i % 4 == 3;
        if (cursor + (stereo ? 1 : 0) > deviceChannels)
            cursor = 1;

        out.push_back ({ cursor, stereo, withLatency && i % 4 == 1 ? unitLatency : 0 });
        cursor += stereo ? 2 : 1;
    }

    return out;
}

/** Channels the rack delays per block: every unit below the largest latency, on its own channels. */
int rackDelayedChannels (const std::vector<Placement>& units)
{
    int maxLat = 0;
    for (auto& u : units)
        maxLat = juce::jmax (maxLat, u.latency);

    int n = 0;
    for (auto& u : units)
        if (u.latency < maxLat)
            n += u.stereo ? 2 : 1;
    return n;
}

/** What the graph makes of the units: it aligns the inputs of every node (the
    output node too) to the latest of that node's sources. */
struct GraphPlan
{
    std::vector<int> delayed;  // samples of delay the graph inserts on each device channel's way
    int delayedChannels = 0;   // channel delays it runs per block
    int latency = 0;           // of the whole graph
};

GraphPlan planGraph (const std::vector<Placement>& units)
{
    GraphPlan plan;
    plan.delayed.assign ((size_t) deviceChannels, 0);
    std::vector<int> latency ((size_t) deviceChannels, 0); // of the node feeding each channel so far

    auto align = [&plan, &latency] (size_t ch, int to)
    {
        if (latency[ch] < to)
        {
            plan.delayed[ch] += to - latency[ch];
            ++plan.delayedChannels;
        }
    };

    for (auto& u : units)
    {
        const auto c = (size_t) u.channel - 1;
        const int maxIn = u.stereo ? juce::jmax (latency[c], latency[c + 1]) : latency[c];
        align (c, maxIn);
        latency[c] = maxIn + u.latency;
        if (u.stereo)
        {
            align (c + 1, maxIn);
            latency[c + 1] = maxIn + u.latency;
        }
    }

    plan.latency = *std::max_element (latency.begin(), latency.end());
    for (size_t ch = 0; ch < latency.size(); ++ch)
        align (ch, plan.latency);
    return plan;
}

void fillNoise (juce::AudioBuffer<float>& buffer)
{
    juce::Random random (7);
    for (int ch = 0; ch < buffer.getNumChannels(); ++ch)
        for (int i = 0; i < buffer.getNumSamples(); ++i)
            buffer.setSample (ch, i, 0.5f * (2.0f * random.nextFloat() - 1.0f));
}

//==============================================================================
/** A rack host with no web view on a fake 32-channel device, its units added as
    the application adds them, and device-sized channel buffers. */
struct RackCase
{
    RackCase (const std::vector<Placement>& units, int block)
        : device (deviceChannels, deviceChannels, block)
    {
        folder.createDirectory();
        juce::PropertiesFile::Options o;
        o.applicationName = "QVValdrixBench";
        o.filenameSuffix = "settings";
        settings = std::make_unique<juce::PropertiesFile> (folder.getChildFile ("bench.settings"), o);
        settings->setValue ("rack2", "<RACK2 manager=\"1\"/>");

        FakeDeviceFigures figures { "Bench Device" };
        figures.rates = { sampleRate };
        figures.buffers = { 64, 512 };
        figures.inputs = figures.outputs = deviceChannels;

        RackHost::Environment env;
        env.createWebView = false;
        env.addDeviceTypes = [figures] (juce::AudioDeviceManager& dm)
        {
            dm.addAudioDeviceType (std::make_unique<FakeDeviceType> (juce::Array<FakeDeviceFigures> { figures }));
        };
        env.addPluginFormats = [] (juce::AudioPluginFormatManager& fm) { fm.addFormat (new TestPluginFormat()); };
        env.sendEvent = [] (RackHost::PageView, const juce::Identifier&, const juce::var&) {};
        env.showWarning = [] (const juce::String&, const juce::String&) {};
        env.processRamMB = [] { return 0; };
        env.askOkCancel = [] (const juce::String&, const juce::String&, std::function<void (bool)> answer) { answer (false); };
        host = std::make_unique<RackHost> (*settings, std::move (env));

        auto& dm = host->getDeviceManager();
        auto setup = dm.getAudioDeviceSetup();
        setup.bufferSize = block;
        setup.sampleRate = sampleRate;
        dm.setAudioDeviceSetup (setup, true);

        for (auto& u : units)
        {
            const auto d = TestUnit::describe ("Null " + u.config(), u.config());
            host->getKnownPlugins().addType (d);
            host->addUnit (d.createIdentifierString(), {}, u.channel, {});
        }

        host->recomputeComp();
        for (int i = 0; i < 3; ++i)
            juce::MessageManager::getInstance()->runDispatchLoopUntil (2);

        fillNoise (device.in);
        error = check (units);
    }

    ~RackCase()
    {
        host.reset();
        settings.reset();
        folder.deleteRecursively();
    }

    /** Empty when the rack runs as the case means it to. */
    juce::String check (const std::vector<Placement>& units) const
    {
        auto* device = host->getDeviceManager().getCurrentAudioDevice();
        if (device == nullptr || device->getCurrentBufferSizeSamples() != this->device.n || ! host->isAudioPrepared())
            return "the device did not start with the block size";

        const auto& slots = host->getUnits();
        if (slots.size() != (int) units.size())
            return "not every unit was added";

        int maxLat = 0;
        for (auto& u : units)
            maxLat = juce::jmax (maxLat, u.latency);

        for (int i = 0; i < slots.size(); ++i)
        {
            const auto& s = *slots[i];
            const auto& u = units[(size_t) i];
            if (s.stereo != u.stereo || s.channel != u.channel || s.latency.load() != u.latency
                || s.processChannels != (u.stereo ? 2 : 1) || s.compDelay.load() != maxLat - u.latency)
                return "unit " + juce::String (i) + " is not placed as planned";
        }

        return {};
    }

    void run()
    {
        device.run (*host);
    }

    juce::File folder { juce::File::getSpecialLocation (juce::File::tempDirectory)
                            .getNonexistentChildFile ("zq7-rack-bench", "", false) };
    std::unique_ptr<juce::PropertiesFile> settings;
    std::unique_ptr<RackHost> host;
    Block device;
    juce::String error;
};

/** The same units as graph nodes: device input → the units on their channels,
    in rack order, in series where they share a channel → device output. */
struct GraphCase
{
    GraphCase (const std::vector<Placement>& units, int block)
        : buffer (deviceChannels, block)
    {
        using Graph = juce::AudioProcessorGraph;
        using IO = Graph::AudioGraphIOProcessor;
        const auto none = Graph::UpdateKind::none;

        graph.setPlayConfigDetails (deviceChannels, deviceChannels, sampleRate, block);
        const auto input = graph.addNode (std::make_unique<IO> (IO::audioInputNode), std::nullopt, none)->nodeID;
        const auto output = graph.addNode (std::make_unique<IO> (IO::audioOutputNode), std::nullopt, none)->nodeID;

        bool connected = true;
        auto connect = [&] (Graph::NodeAndChannel from, Graph::NodeAndChannel to)
        {
            connected = graph.addConnection ({ from, to }, none) && connected;
        };

        // What feeds each device channel so far.
        std::vector<Graph::NodeAndChannel> source;
        for (int ch = 0; ch < deviceChannels; ++ch)
            source.push_back ({ input, ch });

        for (auto& u : units)
        {
            const auto node = graph.addNode (std::make_unique<TestUnit> (u.config()), std::nullopt, none)->nodeID;
            const auto c = (size_t) u.channel - 1;
            connect (source[c], { node, 0 });
            source[c] = { node, 0 };
            if (u.stereo)
            {
                connect (source[c + 1], { node, 1 });
                source[c + 1] = { node, 1 };
            }
        }

        for (int ch = 0; ch < deviceChannels; ++ch)
            connect (source[(size_t) ch], { output, ch });

        graph.prepareToPlay (sampleRate, block);
        error = connected ? check (units) : "a connection was refused";
        fillNoise (buffer);
    }

    /** Empty when the graph renders the chain as planned: a block of ones
        reaches the output at once on the latest channels only, the others
        being delayed to them. */
    juce::String check (const std::vector<Placement>& units)
    {
        if (graph.getTotalNumInputChannels() != deviceChannels || graph.getTotalNumOutputChannels() != deviceChannels)
            return "the graph does not have the device's channels";

        const auto plan = planGraph (units);

        for (int ch = 0; ch < deviceChannels; ++ch)
            juce::FloatVectorOperations::fill (buffer.getWritePointer (ch), 1.0f, buffer.getNumSamples());
        graph.processBlock (buffer, midi);

        // The units pass their input straight through: only the graph's own delays hold the ones back.
        for (int ch = 0; ch < deviceChannels; ++ch)
            if ((buffer.getSample (ch, 0) == 1.0f) != (plan.delayed[(size_t) ch] == 0))
                return "the graph does not render the chain as planned";

        return graph.getLatencySamples() == plan.latency ? juce::String() : "the graph does not report the chain's latency";
    }

    void run() { graph.processBlock (buffer, midi); }

    juce::AudioProcessorGraph graph;
    juce::AudioBuffer<float> buffer;
    juce::MidiBuffer midi;
    juce::String error;
};

/** The graph as a device callback, through the framework's AudioProcessorPlayer,
    the way an application hosts a graph on a device: the player hands the
    device's inputs to the graph and its outputs back, as the rack's own
    pass-through does for the rack. */
struct PlayerCase
{
    PlayerCase (const std::vector<Placement>& units, int block)
        : graphCase (units, block), buffers (deviceChannels, deviceChannels, block)
    {
        FakeDeviceFigures figures { "Bench Device" };
        figures.inputs = figures.outputs = deviceChannels;
        figures.rates = { sampleRate };
        figures.buffers = { block };
        device = std::make_unique<FakeAudioDevice> (figures);
        juce::BigInteger all;
        all.setRange (0, deviceChannels, true);
        device->open (all, all, sampleRate, block);

        player.setProcessor (&graphCase.graph);
        player.audioDeviceAboutToStart (device.get());

        fillNoise (buffers.in);
        error = graphCase.error;
    }

    ~PlayerCase()
    {
        player.audioDeviceStopped();
        player.setProcessor (nullptr);
    }

    void run()
    {
        buffers.run (player);
    }

    GraphCase graphCase;
    std::unique_ptr<FakeAudioDevice> device;
    juce::AudioProcessorPlayer player;
    Block buffers;
    juce::String error;
};

//==============================================================================
/** Seconds per block for one pass of one second of audio. */
template <typename Case>
double timePass (Case& c, int block)
{
    const int blocks = (int) sampleRate / block;
    const auto start = std::chrono::steady_clock::now();
    for (int i = 0; i < blocks; ++i)
    {
        c.run();
        benchmark::ClobberMemory();
    }
    const std::chrono::duration<double> elapsed = std::chrono::steady_clock::now() - start;
    return elapsed.count() / blocks;
}

// Arguments: units, block size, latency (0 or 1). Both sides are built, warmed,
// then timed in alternating passes, so whatever else the machine does falls on
// both alike; each side's figure is its fastest pass.
void hostOverhead (benchmark::State& state)
{
    const int count = (int) state.range (0);
    const int block = (int) state.range (1);
    const auto units = placements (count, state.range (2) != 0);

    RackCase rack (units, block);
    GraphCase graph (units, block);
    PlayerCase player (units, block);
    if (rack.error.isNotEmpty() || graph.error.isNotEmpty() || player.error.isNotEmpty())
    {
        state.SkipWithError ((rack.error + graph.error + player.error).toRawUTF8());
        return;
    }

    for (int i = 0; i < 64; ++i)
    {
        rack.run();
        graph.run();
        player.run();
    }

    double rackBest = 1.0, graphBest = 1.0, playerBest = 1.0;
    for (auto _ : state)
        for (int pass = 0; pass < passes; ++pass)
        {
            rackBest = juce::jmin (rackBest, timePass (rack, block));
            graphBest = juce::jmin (graphBest, timePass (graph, block));
            playerBest = juce::jmin (playerBest, timePass (player, block));
        }

    const double blockSeconds = block / sampleRate;
    const double ratio = rackBest / playerBest;
    state.counters["rack_us"] = rackBest * 1e6;
    state.counters["rack_pct"] = 100.0 * rackBest / blockSeconds;
    state.counters["graph_us"] = graphBest * 1e6;
    state.counters["graph_pct"] = 100.0 * graphBest / blockSeconds;
    state.counters["player_us"] = playerBest * 1e6;
    state.counters["player_pct"] = 100.0 * playerBest / blockSeconds;
    state.counters["ratio"] = ratio;
    state.counters["ratio_bare"] = rackBest / graphBest;
    state.counters["rack_dly"] = rackDelayedChannels (units);
    state.counters["graph_dly"] = planGraph (units).delayedChannels;
    state.SetLabel (ratio <= 0.5 ? "bar met" : "bar MISSED");
}
} // namespace

// (units, latency): a single unit never gets a compensation delay, so it runs flat only.
BENCHMARK (hostOverhead)
    ->ArgNames ({ "units", "block", "lat" })
    ->Args ({ 1, 64, 0 })->Args ({ 1, 512, 0 })
    ->Args ({ 8, 64, 0 })->Args ({ 8, 512, 0 })
    ->Args ({ 8, 64, 1 })->Args ({ 8, 512, 1 })
    ->Args ({ 32, 64, 0 })->Args ({ 32, 512, 0 })
    ->Args ({ 32, 64, 1 })->Args ({ 32, 512, 1 })
    ->Iterations (1)
    ->Unit (benchmark::kMillisecond);
