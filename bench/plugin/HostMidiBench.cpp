// The plug-in's real-time block without the device: processEvents with 64
// host events, then the process call with the clock decision from the host's
// time information and the clocks of the block; once over a model that only
// counts, once over the remote model of the shipped definitions (its MIDI
// route, the controller filter and the incoming ring to the main thread).
#include "cmake/BuildPaths.h"
#include "device/registry/TalvoDeviceDefinitions.h"
#include "framework/resources/testing/ScopedThisBundle.h"
#include "platform/system/testing/TempRoot.h"
#include "plugin/devicelink/TalvoDeviceObject.h"
#include "plugin/remote/RemoteDevice.h"
#include "plugin/shell/AudioProcessor.h"
#include "plugin/shell/PlugInRemoteLink.h"
#include "plugin/shell/testing/QuietHost.h"

#include "platform/vst2/testing/VstTestHost.h"

#include <benchmark/benchmark.h>

#include <fstream>
#include <memory>
#include <sstream>
#include <thread>

namespace {

const char* const kBundle = "/Library/Audio/Plug-Ins/VST/Talvo ZN.vst";

void BM_ProcessEvents64AndBlock(benchmark::State& state)
{
    shelltest::CQuietEffect effect;
    COpenResumeGate gate;
    shelltest::CQuietModel model(gate);
    SetupWarnings warnings;
    // Made on another thread: the benchmark's thread is then the host's
    // audio thread, not the plug-in's creating thread.
    std::unique_ptr<CAudioProcessor> processor;
    std::thread([&] { processor = std::make_unique<CAudioProcessor>(effect, model, gate, warnings, 16); }).join();
    gate.beginOpen();
    // Its answer tells whether a resume was deferred: the processor resumes next in any case.
    (void)gate.finishOpen();
    processor->resume();

    shelltest::CQuietBlock block;
    for (auto _ : state) {
        processor->processEvents(block.list);
        processor->processAudio(nullptr, block.outputs, 256, true);
    }
    state.SetItemsProcessed(state.iterations() * 64);
    benchmark::DoNotOptimize(model.mMessages);
}
BENCHMARK(BM_ProcessEvents64AndBlock);

// A device link that takes every message and has no device.
class SinkDeviceObject : public TalvoDeviceObject {
public:
    bool initialize() override { return true; }
    bool isConnected(TalvoDeviceInstanceInfo*) override { return false; }
    void SendMidiEvent(const unsigned char*, unsigned long, long, int) override {}
    void flushMIDIQueue() override {}
    void clearMIDIQueue() override {}
    long getMidiQueueLoad() override { return 0; }
};

class NoClockListener : public CPlugInRemoteLink::ClockListener {
public:
    void clockRunningChanged() override {}
};

// The same block into the remote model of the shipped definitions, the
// initial synchronisation over: 48 notes, 8 controller changes and 8 page
// parameter messages a block (the controllers and parameter messages go
// through the controller filter and the incoming ring). The main thread's
// decoding of the ring is not timed.
void BM_ProcessEvents64AndBlockIntoTheModel(benchmark::State& state)
{
    platform::test::TempRoot root;
    for (const char* name : {"remotedevice.xml", "editordevice.xml", "automation.xml"}) {
        std::ifstream in(std::string(TALVO_REMOTE_RESOURCE_SOURCES) + "/" + name, std::ios::binary);
        std::stringstream bytes;
        bytes << in.rdbuf();
        root.WriteFile(std::string(kBundle) + "/Contents/Resources/" + name, bytes.str());
    }
    Morvex::IO::test::ScopedThisBundle bundle(kBundle);
    CRemoteDevice device;
    device.setDeviceDefinition(&kTalvoDeviceDefinitions[0]);
    device.setDeviceObjectFactory([] { return new SinkDeviceObject(); });
    device.init();
    device.idle();
    device.setNotesBlocked(false);

    shelltest::CQuietEffect effect;
    COpenResumeGate gate;
    NoClockListener clock;
    CPlugInRemoteLink link(gate, clock);
    link.setRemoteDevice(&device);
    SetupWarnings warnings;
    std::unique_ptr<CAudioProcessor> processor;
    std::thread([&] { processor = std::make_unique<CAudioProcessor>(effect, link, gate, warnings, 16); }).join();
    gate.beginOpen();
    // Its answer tells whether a resume was deferred: the processor resumes next in any case.
    (void)gate.finishOpen();
    processor->resume();

    shelltest::CQuietBlock quiet;
    vst2test::EventBlock events;
    for (int i = 0; i < 64; ++i) {
        const auto channel = static_cast<uint8_t>(i % 16);
        if (i % 8 == 3)
            events.addMidi(i * 4, static_cast<uint8_t>(0xB0 | channel), 74, static_cast<uint8_t>(i));
        else if (i % 8 == 7)
            events.addSysEx(i * 4, {0xF0, 0x00, 0x21, 0x5A, 0x01, 0x10, 0x6E, channel, 0x28,
                                    static_cast<uint8_t>(i), 0xF7});
        else
            events.addMidi(i * 4, static_cast<uint8_t>(0x90 | channel), 60, 100);
    }
    VstEvents* list = events.events();
    long blocks = 0;
    for (auto _ : state) {
        processor->processEvents(list);
        processor->processAudio(nullptr, quiet.outputs, 256, true);
        // The main thread's share, outside the time: the ring decoded before
        // it fills.
        if (++blocks % 256 == 0) {
            state.PauseTiming();
            device.updateUI();
            state.ResumeTiming();
        }
    }
    state.SetItemsProcessed(state.iterations() * 64);
    link.setRemoteDevice(nullptr);
}
BENCHMARK(BM_ProcessEvents64AndBlockIntoTheModel);

} // namespace
