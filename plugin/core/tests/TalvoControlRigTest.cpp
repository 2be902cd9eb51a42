// The installed "Talvo Control.bundle" on the full-stack rig: the test host
// loads it as a host does, the plug-in claims the synthesizer in the device
// registry, opens its device link over the real kernel driver and processes
// on the host's audio thread while the main thread pumps the run loop.
#include "device/registry/TalvoDeviceManager.h"
#include "framework/ipc/SharedMemory.h"
#include "platform/cocoa/AlertScript.h"
#include "platform/system/testing/TempRoot.h"
#include "platform/vst2/testing/VstTestHost.h"
#include "plugin/core/testing/InstalledBundle.h"
#include "plugin/core/testing/PlugInCoreRig.h"
#include "plugin/devicelink/TalvoDeviceObject.h"
#include "plugin/model/ParameterInstance.h"
#include "plugin/remote/RemoteDevice.h"
#include "plugin/shell/VSTPlugIn.h"
#include "sim/rig/FullStackRig.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace {

using Morvex::Threading::IPC::Scope;
using Morvex::Threading::IPC::SharedMemory;

std::string RegistryOwner()
{
    SharedMemory segment(TalvoDeviceManager::kSegmentName, TalvoDeviceManager::kSegmentSize, Scope::System);
    if (!segment.GetMemory())
        return {};
    return static_cast<const TalvoDeviceManagerOwner*>(segment.GetMemory())->mAppName;
}

TEST(TalvoControlOnRig, ClaimsTheSynthesizerOpensItsLinkAndProcessesOnTheAudioThread)
{
    platform::test::TempRoot root;
    const std::string binary = talvo::test::InstallTalvoControlBundle();
    ASSERT_FALSE(binary.empty());
    sim::rig::RigOptions options;
    options.mode = sim::rig::ServiceMode::Threads;
    sim::rig::FullStackRig rig(options);
    rig.Synth().ToHost().Source().SetSine(440, 0.5);

    vst2test::VstTestHost host;
    ASSERT_TRUE(host.load(binary)) << host.lastError();
    AEffect* effect = host.create();
    ASSERT_NE(effect, nullptr);
    EXPECT_EQ(RegistryOwner(), "Talvo Control in Talvo Test VST2 Test Host (1000)");

    host.start();
    auto* plugIn = static_cast<CVSTPlugIn*>(static_cast<AudioEffect*>(effect->object));
    ASSERT_NE(plugIn->getRemoteDevice(), nullptr);
    EXPECT_TRUE(plugIn->getRemoteDevice()->isInitialized());
    EXPECT_NE(plugIn->getRemoteDevice()->deviceObject(), nullptr) << "the device link reached the driver";

    host.processOnAudioThread(40, 256);
    EXPECT_EQ(host.blocksProcessed(), 40);
    for (int channel = 0; channel < effect->numOutputs; ++channel)
        for (float sample : host.output(channel))
            ASSERT_TRUE(std::isfinite(sample));
    host.suspend();
    host.close();
    EXPECT_EQ(host.effect(), nullptr);
}

// The host's output blocks strung together, per channel. Read on the audio
// thread before each block (the previous block's output) and once after the
// run, so no other thread touches the buffers meanwhile.
struct OutputRecording {
    std::vector<std::vector<float>> channels;

    void append(const vst2test::VstTestHost& host, int outputs)
    {
        channels.resize(size_t(outputs));
        for (int channel = 0; channel < outputs; ++channel) {
            const std::vector<float>& block = host.output(channel);
            channels[size_t(channel)].insert(channels[size_t(channel)].end(), block.begin(), block.end());
        }
    }
};

constexpr int32_t kFrames = 256;
constexpr double kHostRate = 44100.0;

bool IsNote(const std::vector<uint8_t>& bytes, uint8_t status, uint8_t key)
{
    return bytes.size() == 3 && (bytes[0] & 0xF0) == status && bytes[1] == key;
}

// The installed bundle as a host uses it on a system with the synthesizer:
// the model connects and accepts the device, blocks processed on the host's
// audio thread at the pace of the host's sample rate carry the synthesizer's
// sine, a host note and the playing transport's clock reach the synthesizer.
TEST(TalvoControlOnRig, ConnectsTheSynthesizerPlaysItsAudioAndSendsItHostMidiAndClock)
{
    platform::test::TempRoot root;
    talvo::test::PlugInCoreRig rig(440.0, 0.5);
    ASSERT_TRUE(rig.Ready());

    vst2test::HostScript script;
    script.sampleRate = kHostRate;
    script.blockSize = kFrames;
    script.timeInfo = [](int64_t block) { return vst2test::playingTransport(block, kFrames, kHostRate); };
    vst2test::VstTestHost host(script);
    ASSERT_TRUE(host.load(rig.Binary())) << host.lastError();
    ASSERT_NE(rig.StartConnected(host), nullptr) << "the model connected the synthesizer";
    AEffect* effect = host.effect();

    constexpr int kBlocks = 120;
    constexpr int kNoteOn = 20, kNoteOff = 60;
    constexpr uint8_t kKey = 64;
    OutputRecording recording;
    rig.ProcessPaced(host, kBlocks, kFrames, kHostRate, [&](int block, vst2test::EventBlock& events) {
        if (block > 0)
            recording.append(host, effect->numOutputs);
        if (block == kNoteOn)
            events.addMidi(0, 0x90, kKey, 100);
        if (block == kNoteOff)
            events.addMidi(0, 0x80, kKey, 0);
    });
    recording.append(host, effect->numOutputs);
    EXPECT_EQ(host.blocksProcessed(), kBlocks + 0);

    // The sine on the main pair once the device link's delay has passed:
    // the last half of the run.
    for (int channel = 0; channel < 2; ++channel) {
        const std::vector<float>& all = recording.channels[size_t(channel)];
        const std::vector<float> tail(all.end() - ptrdiff_t(all.size() / 2), all.end());
        EXPECT_GT(talvo::test::PeakLevel(tail), 0.25) << "output " << channel;
        EXPECT_NEAR(talvo::test::MeasuredFrequency(tail, kHostRate), 440.0, 4.0) << "output " << channel;
    }

    const auto received = [&](uint8_t status) {
        return rig.CountReceived([&](const std::vector<uint8_t>& bytes) { return IsNote(bytes, status, kKey); });
    };
    const auto clocks = [&] {
        return rig.CountReceived([](const std::vector<uint8_t>& bytes) { return bytes == std::vector<uint8_t>{0xF8}; });
    };
    EXPECT_TRUE(rig.RunUntil([&] { return received(0x90) > 0 && received(0x80) + received(0x90) > 1; }, 1000))
        << "the host's note never reached the synthesizer (" << rig.MidiReceived().size() << " messages)";
    // 120 blocks of 256 frames at 120 BPM are 1.4 beats: about 33 clocks.
    EXPECT_TRUE(rig.RunUntil([&] { return clocks() >= 10; }, 1000)) << clocks() << " clocks received";

    host.suspend();
    host.close();
    EXPECT_EQ(host.effect(), nullptr);
}

constexpr VstInt32 kMaker = CCONST('m', 'r', 'v', 'x');
// Rig time for a message to reach the synthesizer or its answer the
// plug-in: generous, since rig time runs on while a slow test thread works.
constexpr uint32_t kAnswerMs = 20'000;

// A parameter instance of the loaded core's model, as the wrappers reach it.
CParameterInstance* Instance(vst2test::VstTestHost& host, const char* path, int part = 0)
{
    std::string text = path;
    return reinterpret_cast<CParameterInstance*>(
        host.dispatch(effVendorSpecific, kMaker, CCONST('g', 'p', 'f', 's'), text.data(), float(part)));
}

// The host's copy of the state the plug-in hands out.
std::vector<uint8_t> SaveState(vst2test::VstTestHost& host)
{
    void* data = nullptr;
    const VstIntPtr size = host.dispatch(effGetChunk, 0, 0, &data);
    if (size <= 0 || !data)
        return {};
    return std::vector<uint8_t>(static_cast<uint8_t*>(data), static_cast<uint8_t*>(data) + size);
}

uint32_t BigEndian32(const uint8_t* bytes)
{
    return uint32_t(bytes[0]) << 24 | uint32_t(bytes[1]) << 16 | uint32_t(bytes[2]) << 8 | uint32_t(bytes[3]);
}

// The 524-byte single dump of a part's edit buffer in a saved state.
std::optional<std::vector<uint8_t>> PartDump(const std::vector<uint8_t>& state, int part)
{
    if (state.size() < 8 || std::string(state.begin(), state.begin() + 4) != "MIDI")
        return std::nullopt;
    const size_t end = std::min(state.size(), size_t(8) + BigEndian32(&state[4]));
    for (size_t at = 8; at + 4 <= end;) {
        const size_t length = BigEndian32(&state[at]);
        at += 4;
        if (length > end - at)
            break;
        if (length == 524 && state[at + 7] == 0 && state[at + 8] == part)
            return std::vector<uint8_t>(state.begin() + ptrdiff_t(at), state.begin() + ptrdiff_t(at + length));
        at += length;
    }
    return std::nullopt;
}

// Filter 1/Cutoff: parameter page A (0x6E) number 40, byte 49 of a single
// dump, byte 40 of the patch record behind it.
constexpr int kCutoffPage = 0;
constexpr int kCutoffNumber = 40;
constexpr size_t kCutoffRecordByte = 40;
constexpr size_t kCutoffDumpByte = 49;

// The synthesizer writes the cutoff's parameter change into the part's
// edit buffer.
bool RouteCutoff(talvo::test::PlugInCoreRig& rig)
{
    return rig.Engine().WithMemory(
        [](sim::PatchMemory& memory) { return memory.RouteParameter(kCutoffPage, kCutoffNumber, kCutoffRecordByte); });
}

int EditBufferCutoff(sim::SysExEngine& engine, int part)
{
    const auto record = engine.WithMemory([&](sim::PatchMemory& memory) {
        return memory.Read(sim::PatchMemory::kEditBuffers, part);
    });
    return record ? int((*record)[kCutoffRecordByte]) : -1;
}

// The state a host saves with its song travels through the synthesizer: a
// parameter changed before saving is in the saved state; a fresh plug-in
// that restores it sends it to the synthesizer, whose edit buffer and the
// plug-in's parameter follow, though both had moved on.
TEST(TalvoControlOnRig, AStateSavedByOnePlugInIsRestoredByAFreshOneIntoTheSynthesizer)
{
    platform::test::TempRoot root;
    talvo::test::PlugInCoreRig rig;
    ASSERT_TRUE(rig.Ready());
    ASSERT_TRUE(RouteCutoff(rig));

    vst2test::VstTestHost host;
    ASSERT_TRUE(host.load(rig.Binary())) << host.lastError();
    ASSERT_NE(rig.StartConnected(host), nullptr);

    constexpr int kSaved = 23, kLater = 99;
    CParameterInstance* cutoff = Instance(host, "Filter 1/Cutoff");
    ASSERT_NE(cutoff, nullptr);
    cutoff->setValue(kSaved, true);
    ASSERT_TRUE(rig.RunUntil([&] { return EditBufferCutoff(rig.Engine(), 0) == kSaved; }, kAnswerMs))
        << EditBufferCutoff(rig.Engine(), 0);
    const std::vector<uint8_t> saved = SaveState(host);
    const auto savedDump = PartDump(saved, 0);
    ASSERT_TRUE(savedDump) << "part 0's edit buffer in the state (" << saved.size() << " bytes)";
    EXPECT_EQ((*savedDump)[kCutoffDumpByte], kSaved);

    host.suspend();
    host.close();

    // A fresh plug-in takes the synthesizer's edit buffer as it finds it,
    // then both move on before the state is restored.
    ASSERT_NE(rig.StartConnected(host), nullptr);
    cutoff = Instance(host, "Filter 1/Cutoff");
    ASSERT_NE(cutoff, nullptr);
    EXPECT_TRUE(rig.RunUntil([&] { return cutoff->getValue() == EditBufferCutoff(rig.Engine(), 0); }, kAnswerMs))
        << "plug-in " << cutoff->getValue() << ", synthesizer " << EditBufferCutoff(rig.Engine(), 0);
    cutoff->setValue(kLater, true);
    ASSERT_TRUE(rig.RunUntil([&] { return EditBufferCutoff(rig.Engine(), 0) == kLater; }, kAnswerMs));

    std::vector<uint8_t> restore = saved;
    EXPECT_EQ(host.dispatch(effSetChunk, 0, VstIntPtr(restore.size()), restore.data()), VstIntPtr(restore.size()));
    EXPECT_TRUE(rig.RunUntil(
        [&] { return EditBufferCutoff(rig.Engine(), 0) == kSaved && cutoff->getValue() == kSaved; }, kAnswerMs))
        << "synthesizer " << EditBufferCutoff(rig.Engine(), 0) << ", plug-in " << cutoff->getValue();
    const auto again = PartDump(SaveState(host), 0);
    ASSERT_TRUE(again);
    EXPECT_EQ((*again)[kCutoffDumpByte], kSaved) << "saved again as restored";

    host.suspend();
    host.close();
    EXPECT_EQ(host.effect(), nullptr);
}

// A state the host loads while the synthesizer is connected, on a thread
// other than the plug-in's main thread: every value reads back as loaded on
// that thread when the call returns, and all through the recall that then
// carries the state to the synthesizer over the idle steps; a value the
// host sets right after the load stays, in the plug-in and in the
// synthesizer, though the recall sends that part's patch later; a careful
// host flags nothing.
TEST(TalvoControlOnRig, AStateLoadedOnAnyThreadReadsBackAtOnceAndAHostValueDuringItsRecallStays)
{
    platform::test::TempRoot root;
    talvo::test::PlugInCoreRig rig;
    ASSERT_TRUE(rig.Ready());
    ASSERT_TRUE(RouteCutoff(rig));
    vst2test::VstTestHost host;
    ASSERT_TRUE(host.load(rig.Binary())) << host.lastError();
    CRemoteDevice* remote = rig.StartConnected(host);
    ASSERT_NE(remote, nullptr);

    constexpr int kSaved = 23, kLastPart = 15;
    CParameterInstance* first = Instance(host, "Filter 1/Cutoff", 0);
    CParameterInstance* last = Instance(host, "Filter 1/Cutoff", kLastPart);
    ASSERT_NE(first, nullptr);
    ASSERT_NE(last, nullptr);
    first->setValue(kSaved, true);
    last->setValue(kSaved, true);
    ASSERT_TRUE(rig.RunUntil([&] { return EditBufferCutoff(rig.Engine(), kLastPart) == kSaved; }, kAnswerMs));
    const std::vector<float> saved = host.readParameters();
    const std::vector<uint8_t> state = SaveState(host);
    ASSERT_FALSE(state.empty());

    // Every value moved on; the slots the state carries (cutoff, resonance,
    // volume of each part) read back as saved after the load, the others
    // as they were.
    const VstInt32 count = host.effect()->numParams;
    for (VstInt32 i = 0; i < count; ++i)
        host.setParameter(i, 1.0f - saved[size_t(i)]);
    ASSERT_TRUE(rig.RunUntil([&] { return EditBufferCutoff(rig.Engine(), 0) != kSaved; }, kAnswerMs));
    std::vector<float> expected = host.readParameters();
    for (size_t i = 0; i < expected.size() && i < 16 * 6; ++i)
        if (i % 6 < 3)
            expected[i] = saved[i];
    host.clearRequests();

    std::vector<float> readBack;
    std::thread([&] {
        host.loadState(state);
        readBack = host.readParameters();
    }).join();
    EXPECT_EQ(readBack, expected) << "read back on the loading thread when its call returns";
    ASSERT_GT(remote->initDumpQueue().size(), 0) << "the recall to the synthesizer is still to come";

    // The host moves the last part's cutoff before the recall sends its patch.
    const VstInt32 lastSlot = last->getAutomationIndex();
    ASSERT_GE(lastSlot, 0);
    host.setParameter(lastSlot, 0.75f);
    const int hostValue = last->getValue();
    ASSERT_NE(hostValue, kSaved);
    expected[size_t(lastSlot)] = host.getParameter(lastSlot);

    bool readBackAsLoaded = true;
    EXPECT_TRUE(rig.RunUntil(
        [&] {
            readBackAsLoaded = readBackAsLoaded && host.readParameters() == expected;
            return remote->initDumpQueue().size() == 0 && EditBufferCutoff(rig.Engine(), 0) == kSaved;
        },
        kAnswerMs));
    EXPECT_TRUE(readBackAsLoaded) << "read back during the recall";
    EXPECT_TRUE(rig.RunUntil([&] { return EditBufferCutoff(rig.Engine(), kLastPart) == hostValue; }, kAnswerMs))
        << "the synthesizer ends on the host's value, not the recall's older one: "
        << EditBufferCutoff(rig.Engine(), kLastPart);
    EXPECT_EQ(last->getValue(), hostValue) << "and so does the plug-in";
    EXPECT_EQ(host.readParameters(), expected);
    EXPECT_TRUE(host.flaggedRequests().empty());

    host.suspend();
    host.close();
}

// The plug-in's delay follows the Plugin Latency parameter (1024 samples a
// step) while Live Mode is off; Live Mode drops the extra delay, and leaving
// it applies the parameter's current value. The host at the device's rate,
// so a step is 1024 samples of the host.
TEST(TalvoControlOnRig, PluginLatencyAddsStepsOf1024SamplesOutsideLiveMode)
{
    platform::test::TempRoot root;
    talvo::test::PlugInCoreRig rig;
    ASSERT_TRUE(rig.Ready());
    vst2test::HostScript script;
    script.sampleRate = 48000.0;
    vst2test::VstTestHost host(script);
    ASSERT_TRUE(host.load(rig.Binary())) << host.lastError();
    CRemoteDevice* remote = rig.StartConnected(host);
    ASSERT_NE(remote, nullptr) << "the model connected the synthesizer";
    AEffect* effect = host.effect();
    CParameterInstance* latency = Instance(host, "TalvoControl/Plugin Latency");
    CParameterInstance* liveMode = Instance(host, "TalvoControl/Live Mode");
    ASSERT_NE(latency, nullptr);
    ASSERT_NE(liveMode, nullptr);

    latency->setListIndex(1, true);
    const VstInt32 oneStep = effect->initialDelay;
    EXPECT_GE(oneStep, 1024) << "one step and the device link's own delay";
    host.clearRequests();
    latency->setListIndex(3, true);
    EXPECT_EQ(effect->initialDelay, oneStep + 2 * 1024);
    EXPECT_EQ(host.count(audioMasterIOChanged), 1u) << "the host hears of the new delay";

    liveMode->setListIndex(1, true);
    EXPECT_EQ(effect->initialDelay, 2 * remote->getUSBBlockSize()) << "no extra delay in Live Mode";
    latency->setListIndex(5, true);
    EXPECT_EQ(effect->initialDelay, 2 * remote->getUSBBlockSize()) << "Plugin Latency waits while Live Mode is on";

    liveMode->setListIndex(0, true);
    EXPECT_EQ(effect->initialDelay, oneStep + 4 * 1024) << "leaving Live Mode applies the current Plugin Latency";

    host.suspend();
    host.close();
}

namespace alerts = platform::cocoa::script;

// Every part's edit buffer as the synthesizer holds it.
auto EditBuffers(sim::SysExEngine& engine)
{
    return engine.WithMemory([](sim::PatchMemory& memory) {
        std::vector<decltype(memory.Read(sim::PatchMemory::kEditBuffers, 0))> buffers;
        for (int part = 0; part < 16; ++part)
            buffers.push_back(memory.Read(sim::PatchMemory::kEditBuffers, part));
        return buffers;
    });
}

// The device link's delay (its virtual operation: the model's own calls are
// the loaded core's).
long DeviceDelay(CRemoteDevice& model)
{
    TalvoDeviceObject* link = model.deviceObject();
    return link ? static_cast<CHardwareInterface*>(link)->getInitialDelay() : 0;
}

// Pulls the synthesizer and waits until the model let it go.
bool Unplug(talvo::test::PlugInCoreRig& rig, CRemoteDevice& model)
{
    sim::rig::FullStackRig& bus = rig.Rig();
    return bus.Unplug(bus.SynthId()) && rig.RunUntil([&] { return !model.isHardwareConnected(); }, kAnswerMs);
}

// The plug-in used one synthesizer; another one (the synthesizer at another
// place on the bus) appears. The plug-in's own message box asks, on its main
// thread, whether to use it; answered "no", nothing is sent to it: its edit
// buffers stay as they were, and the model shows that it has no device.
TEST(TalvoControlOnRig, AnotherSynthesizerIsAskedForAndANoLeavesItsEditBuffersAlone)
{
    platform::test::TempRoot root;
    talvo::test::PlugInCoreRig rig;
    ASSERT_TRUE(rig.Ready());
    alerts::ResetAlerts();
    vst2test::VstTestHost host;
    ASSERT_TRUE(host.load(rig.Binary())) << host.lastError();
    CRemoteDevice* model = rig.StartConnected(host);
    ASSERT_NE(model, nullptr);
    CParameterInstance* cutoff = Instance(host, "Filter 1/Cutoff");
    ASSERT_NE(cutoff, nullptr);
    cutoff->setValue(cutoff->getValue() == 11 ? 12 : 11, true); // the plug-in's part 0 differs from now on
    ASSERT_TRUE(Unplug(rig, *model));

    const auto buffers = EditBuffers(rig.Engine());
    const uint32_t taken = rig.Engine().Counters().taken;
    alerts::QueueAlertAnswer({NSAlertSecondButtonReturn});
    ASSERT_NE(rig.Rig().PlugSynthesizer(2), 0u);
    ASSERT_TRUE(rig.RunUntil([] { return !alerts::ShownAlerts().empty(); }, kAnswerMs)) << "the question was asked";
    rig.RunUntil([] { return false; }, 2000);

    ASSERT_EQ(alerts::ShownAlerts().size(), 1u) << "asked once";
    const alerts::ShownAlert& question = alerts::ShownAlerts()[0];
    EXPECT_NE(question.messageText.find("This is not the Talvo ZN you were using before. Do you want to use this "
                                        "device instead?"),
              std::string::npos)
        << question.messageText;
    EXPECT_EQ(question.buttons, (std::vector<std::string>{"Yes", "No"}));
    EXPECT_FALSE(model->isHardwareConnected());
    EXPECT_EQ(rig.Engine().Counters().taken, taken) << "nothing reached the other synthesizer";
    EXPECT_TRUE(EditBuffers(rig.Engine()) == buffers) << "its edit buffers are untouched";
    CParameterInstance* status = Instance(host, "SystemStatus/Error");
    ASSERT_NE(status, nullptr);
    EXPECT_EQ(status->getListIndex(), 3) << "no device: the user declined the one found";
    host.suspend();
    host.close();
}

// A synthesizer that answers none of the synchronisation's requests: after
// the repeated bank CRC requests the model's communication error reaches
// the plug-in's message box.
TEST(TalvoControlOnRig, ASynthesizerThatDoesNotAnswerIsReportedInAMessageBox)
{
    platform::test::TempRoot root;
    talvo::test::PlugInCoreRig rig;
    ASSERT_TRUE(rig.Ready());
    alerts::ResetAlerts();
    rig.Engine().SetAnswering(false);
    vst2test::VstTestHost host;
    ASSERT_TRUE(host.load(rig.Binary())) << host.lastError();
    ASSERT_NE(host.create(), nullptr);
    host.start();
    const char* const text = "A communication error has occurred. The Talvo ZN does not respond to request messages "
                             "or the transmitted data is corrupt.";
    const auto shown = [&] {
        const auto& all = alerts::ShownAlerts();
        return std::find_if(all.begin(), all.end(), [&](const alerts::ShownAlert& a) { return a.messageText == text; });
    };
    ASSERT_TRUE(rig.RunUntil([&] { return shown() != alerts::ShownAlerts().end(); }, 60'000));
    EXPECT_EQ(shown()->windowTitle, "Talvo Control Warning");
    EXPECT_EQ(shown()->informativeText.rfind("Please be aware that the RAM banks in the browser window", 0), 0u);
    EXPECT_EQ(shown()->style, NSWarningAlertStyle);
    host.suspend();
    host.close();
}

// Live Mode and the Plugin Latency are the model's settings: a synthesizer
// that comes back (unplugged and plugged again) gets the offset they give,
// so the device link's delay stays what the plug-in reported.
TEST(TalvoControlOnRig, LiveModeAndPluginLatencyHoldWhenTheSynthesizerComesBack)
{
    platform::test::TempRoot root;
    talvo::test::PlugInCoreRig rig;
    ASSERT_TRUE(rig.Ready());
    vst2test::HostScript script;
    script.sampleRate = 48000.0;
    vst2test::VstTestHost host(script);
    ASSERT_TRUE(host.load(rig.Binary())) << host.lastError();
    CRemoteDevice* remote = rig.StartConnected(host);
    ASSERT_NE(remote, nullptr);
    AEffect* effect = host.effect();
    CParameterInstance* latency = Instance(host, "TalvoControl/Plugin Latency");
    CParameterInstance* liveMode = Instance(host, "TalvoControl/Live Mode");
    ASSERT_NE(latency, nullptr);
    ASSERT_NE(liveMode, nullptr);

    struct Case {
        const char* what;
        int liveMode;
        int latencySteps;
    };
    for (const Case& c : {Case {"one step of Plugin Latency", 0, 1}, Case {"Live Mode", 1, 1}}) {
        SCOPED_TRACE(c.what);
        latency->setListIndex(c.latencySteps, true);
        liveMode->setListIndex(c.liveMode, true);
        const VstInt32 reported = effect->initialDelay;
        ASSERT_EQ(DeviceDelay(*remote), reported);
        ASSERT_TRUE(Unplug(rig, *remote));
        ASSERT_NE(rig.Rig().PlugSynthesizer(1), 0u);
        ASSERT_TRUE(rig.RunUntil([&] { return remote->isHardwareConnected(); }, kAnswerMs));
        EXPECT_EQ(DeviceDelay(*remote), reported) << "the device link's delay after the synthesizer came back";
        EXPECT_EQ(effect->initialDelay, reported);
    }
    host.suspend();
    host.close();
}

// Ableton Live hears the device delay and twice the block size after a
// resume, from the next idle (nothing inside the host's call).
TEST(TalvoControlOnRig, LiveIsToldTheDelayAndTwiceTheBlockSizeAtTheIdleAfterResume)
{
    platform::test::TempRoot root;
    talvo::test::PlugInCoreRig rig;
    ASSERT_TRUE(rig.Ready());
    std::vector<AbletonLiveRecord> latencies;
    vst2test::HostScript script;
    script.vendor = "Ableton";
    script.product = "Live";
    script.vendorVersion = 9000;
    script.blockSize = 512;
    script.vendorSpecificHook = [&](VstInt32 index, VstIntPtr value, void* ptr) -> std::optional<VstIntPtr> {
        if (index != 0 || value != 0 || !ptr)
            return std::nullopt;
        AbletonLiveRecord record;
        std::memcpy(&record, ptr, sizeof record);
        if (record.kind == 6)
            latencies.push_back(record);
        return 1;
    };
    vst2test::VstTestHost host(script);
    ASSERT_TRUE(host.load(rig.Binary())) << host.lastError();
    CRemoteDevice* remote = rig.StartConnected(host);
    ASSERT_NE(remote, nullptr);
    latencies.clear();
    host.suspend();
    host.resume();
    EXPECT_TRUE(latencies.empty()) << "nothing inside the host's resume";
    host.dispatch(effIdle);
    ASSERT_EQ(latencies.size(), 1u) << "at the next idle";
    EXPECT_EQ(latencies[0].tag, kAbletonLiveTag);
    EXPECT_EQ(latencies[0].first, DeviceDelay(*remote));
    EXPECT_EQ(latencies[0].second, 1024) << "twice the block of 512";
    host.suspend();
    host.close();
}

} // namespace
