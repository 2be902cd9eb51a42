/*
 * Puts a simulated synthesizer and audio server around the installed bundle, then offers waits in
 * rig time, counts of received MIDI and measurements of recorded audio. The constructor goes from
 * bundle to rig, tone, synthesizer, audio server, driver and plug, and returns at the first
 * failure with mReady still false. The caller then loads the bundle, and StartConnected waits
 * until the model has accepted the synthesizer and finished its sync. ProcessPaced holds the
 * host's blocks to the clock through BlockPacer, and CarriesTone judges a recording by PeakLevel
 * and MeasuredFrequency.
 */
#include "plugin/core/testing/PlugInCoreRig.h"
#include "platform/system/testing/SetupStep.h"

#include "platform/system/HostClock.h"
#include "platform/system/Sleep.h"
#include "plugin/core/testing/InstalledBundle.h"
#include "plugin/shell/VSTPlugIn.h"
#include "device/registry/TalvoDeviceDefinitions.h"
#include "plugin/remote/RemoteDevice.h"
#include "plugin/remote/RequiredVersion.h"
#include "plugin/remote/testing/RigSynthesizer.h"

#include <algorithm>
#include <cmath>
#include <numbers>

namespace talvo::test {

namespace {

namespace clk = platform::clock;

// What the audio server's activation asks of the kernel device: 48 kHz,
// six outputs and two inputs of 24 bits.
const JvChannelSettings kServerSettings{48000, 6, 24, 2, 24, 0};
constexpr uint32_t kListedTimeoutMs = 5000;
constexpr uint32_t kUnplugSettleMs = 500;

// The process's audio server activation, made on the first rig's (main)
// thread before any core is loaded, and kept for the process.
sim::rig::AudioServerActivation& ProcessAudioServer()
{
    // Held by a pointer that is not deleted, so no static destructor ends the activation at
    // process exit.
    static auto* server = new sim::rig::AudioServerActivation(kServerSettings);
    return *server;
}

} // namespace

PlugInCoreRig::PlugInCoreRig(double frequency, double amplitude)
    : PlugInCoreRig(PlugInCoreRigOptions{frequency, amplitude})
{
}

PlugInCoreRig::PlugInCoreRig(const PlugInCoreRigOptions& options)
{
    mBinary = InstallTalvoControlBundle();
    if (mBinary.empty())
        return;
    mRig = std::make_unique<sim::rig::FullStackRig>(remotetest::RigForPreparedSynthesizer());
    sim::Synthesizer& synth = mRig->Synth();
    if (options.pairFrequencies) {
        const double frequency = options.frequency;
        // Amplitude 1.0 is the full scale of a signed 32-bit sample; 0.5 peaks near half of it.
        const double scale = options.amplitude * 2147483647.0;
        // Called on the bus thread, which also sets the stream's rate.
        const sim::IsochronousStream& stream = synth.ToHost();
        synth.ToHost().Source().SetScript([frequency, scale, &stream](uint64_t frame, uint32_t channel) {
            // The integer division gives both channels of a pair one frequency: from 440 Hz,
            // channels 0 and 1 get 440, 2 and 3 get 880, 4 and 5 get 1320.
            const double hz = frequency * double(channel / 2 + 1);
            // While the stream has no rate yet, 48000 stands in, which keeps the division below
            // from a zero.
            const double rate = stream.Rate() ? double(stream.Rate()) : double(kServerSettings.iFrequency);
            return int32_t(std::lround(scale * std::sin(2.0 * std::numbers::pi * hz * double(frame) / rate)));
        });
    } else {
        synth.ToHost().Source().SetSine(options.frequency, options.amplitude);
    }

    // The model of the product variant, with the firmware it requires
    // (else the model refuses the device).
    const TalvoDeviceDefinition& model = kTalvoDeviceDefinitions[options.product];
    remotetest::RigSynthesizerOptions prepared;
    prepared.ramBanks = int(model.mNumRAMBanks);
    prepared.romBanks = int(model.mNumROMBanks);
    prepared.parts = int(model.mNumParts);
    prepared.firmwareVersion = requiredFirmwareVersion();
    prepared.product = options.product;
    prepared.seedBankCaches = options.seedBankCaches;
    mEngine = remotetest::PrepareRigSynthesizer(*mRig, prepared);
    if (!mEngine)
        return;
    sim::rig::AudioServerActivation& server = ProcessAudioServer();
    // Counted before the plug, because the server is shared by every rig of the process: after
    // three earlier configurations, only a fourth shows that this synthesizer was configured.
    const int configured = server.configurations();
    if (!mRig->StartMidiDriver() || !mRig->PlugSynthesizer(1))
        return;
    mReady = mRig->RunUntil([&] { return server.configurations() > configured; }, kListedTimeoutMs) &&
             server.lastResult() == kIOReturnSuccess;
}

PlugInCoreRig::~PlugInCoreRig()
{
    // The synthesizer leaves while rig time still moves, so that every
    // client still holding it (the loaded core's registry stays for the
    // process) handles the removal, waits included, before the rig stops
    // its clock. The audio server closes its connection on the removal.
    if (mRig && mRig->SynthId() != 0) {
        platform::test::RequireStep(mRig->Unplug(mRig->SynthId()), "unplugging the synthesizer");
        (void)mRig->RunUntil([] { return false; }, kUnplugSettleMs); // runs for the settling time: the condition never holds
    }
}

bool PlugInCoreRig::RunUntil(const std::function<bool()>& done, uint32_t timeoutMs)
{
    // Without a rig, as when the bundle could not be installed, this is false at once.
    return mRig && mRig->RunUntil(done, timeoutMs);
}

CRemoteDevice* PlugInCoreRig::RemoteModel(AEffect* effect)
{
    if (!effect || !effect->object)
        return nullptr;
    // The effect carries its object as an untyped pointer to AudioEffect, so the cast goes to that
    // type first and only then down to the plug-in's class. The effect must come from this bundle.
    return static_cast<CVSTPlugIn*>(static_cast<AudioEffect*>(effect->object))->getRemoteDevice();
}

bool PlugInCoreRig::WaitForSynthesizer(CRemoteDevice& model, uint32_t connectMs, uint32_t syncMs)
{
    // The sync is looked at only after the connection, since a sync that has not begun would also
    // read as ended. Each wait has its own timeout.
    return RunUntil([&] { return model.isHardwareConnected() && model.isDeviceAccepted(); }, connectMs) &&
           RunUntil([&] { return !model.isInitialSyncActive(); }, syncMs);
}

CRemoteDevice* PlugInCoreRig::StartConnected(vst2test::VstTestHost& host)
{
    if (!host.create())
        return nullptr;
    host.start();
    CRemoteDevice* model = RemoteModel(host.effect());
    return model && WaitForSynthesizer(*model) ? model : nullptr;
}

void PlugInCoreRig::ProcessPaced(vst2test::VstTestHost& host, int count, int32_t frames, double sampleRate,
                                 const std::function<void(int, vst2test::EventBlock&)>& beforeBlock)
{
    // Made before the audio thread starts, so block 0 finds its time already reached. The callback
    // runs after the wait, and so at its block's own time.
    const BlockPacer pacer(frames, sampleRate);
    host.processOnAudioThread(count, frames, [&](int block, vst2test::EventBlock& events) {
        pacer.WaitForBlock(block);
        if (beforeBlock)
            beforeBlock(block, events);
    });
}

std::vector<sim::MidiPort::Logged> PlugInCoreRig::MidiReceived() const
{
    // The two logs are joined end to end, not merged by time, so the result serves for counting
    // but not for the order between ports and engine.
    std::vector<sim::MidiPort::Logged> messages = mRig->Synth().MidiPorts().Messages();
    const std::vector<sim::MidiPort::Logged> engine = mRig->Synth().EngineMidi().Messages();
    messages.insert(messages.end(), engine.begin(), engine.end());
    return messages;
}

size_t PlugInCoreRig::CountReceived(const std::function<bool(const std::vector<uint8_t>&)>& match) const
{
    const auto messages = MidiReceived();
    return size_t(std::count_if(messages.begin(), messages.end(), [&](const auto& m) { return match(m.bytes); }));
}

size_t PlugInCoreRig::NoteOnsReceived(uint8_t key) const
{
    return CountReceived([key](const std::vector<uint8_t>& bytes) {
        // The mask drops the channel: 0x93 counts as 0x90. Velocity 0 is left to the note-offs.
        return bytes.size() == 3 && (bytes[0] & 0xF0) == 0x90 && bytes[1] == key && bytes[2] > 0;
    });
}

size_t PlugInCoreRig::NoteOffsReceived(uint8_t key) const
{
    return CountReceived([key](const std::vector<uint8_t>& bytes) {
        // For key 60, both 83 3C 40 and 90 3C 00 count.
        return bytes.size() == 3 && bytes[1] == key &&
               ((bytes[0] & 0xF0) == 0x80 || ((bytes[0] & 0xF0) == 0x90 && bytes[2] == 0));
    });
}

// For example, 64 frames at 48000 Hz make a block of 1333333 ns.
BlockPacer::BlockPacer(int32_t frames, double sampleRate)
    : mStart(clk::Now()), mBlockNs(uint64_t(std::llround(double(frames) * 1e9 / sampleRate)))
{
}

void BlockPacer::WaitForBlock(int block) const
{
    // Each deadline is reckoned from the start, not from the block before, so one late block does
    // not delay those after it.
    platform::SleepUntil(mStart + uint64_t(block) * mBlockNs);
}

double OutputPairFrequency(const PlugInCoreRigOptions& options, int outputPair)
{
    // With a base of 440 Hz, output pairs 0, 1 and 2 carry 880, 1320 and 440 Hz. An index outside
    // the three is taken as the main pair.
    constexpr int kSynthPairOfOutputPair[] = {1, 2, 0};
    const int pair = outputPair >= 0 && outputPair < 3 ? kSynthPairOfOutputPair[outputPair] : 0;
    return options.pairFrequencies ? options.frequency * double(pair + 1) : options.frequency;
}

bool CarriesTone(const std::vector<float>& recording, double sampleRate, double hz, std::string* why)
{
    // The first half is left out, so silence before the tone begins does not disturb the
    // measurement. An empty recording gives an empty tail, whose level 0 fails below.
    const std::vector<float> tail(recording.end() - ptrdiff_t(recording.size() / 2), recording.end());
    const double level = PeakLevel(tail);
    const double measured = MeasuredFrequency(tail, sampleRate);
    // For 440 Hz, anything from 435.6 to 444.4 passes.
    const bool carries = level > 0.25 && std::fabs(measured - hz) <= hz / 100;
    if (why && !carries)
        *why = "level " + std::to_string(level) + ", " + std::to_string(measured) + " Hz instead of " +
               std::to_string(hz) + " Hz";
    return carries;
}

double MeasuredFrequency(const std::vector<float>& samples, double sampleRate)
{
    // Rising crossings, placed between samples by linear interpolation.
    double first = -1, last = -1;
    int crossings = 0;
    for (size_t i = 1; i < samples.size(); ++i) {
        if (samples[i - 1] < 0 && samples[i] >= 0) {
            // With -1 at index 9 and 3 at index 10 the crossing lies at 9.25. The divisor is above
            // zero, as the earlier sample is negative and the later one is not.
            const double at = double(i - 1) + double(-samples[i - 1]) / double(samples[i] - samples[i - 1]);
            if (first < 0)
                first = at;
            last = at;
            ++crossings;
        }
    }
    // The crossings enclose one period fewer than their number: three of them from 10 to 210 at
    // 48000 Hz are two periods in 200 samples, or 480 Hz.
    return crossings < 2 ? 0.0 : double(crossings - 1) * sampleRate / (last - first);
}

double PeakLevel(const std::vector<float>& samples)
{
    double peak = 0;
    for (float sample : samples)
        peak = std::max(peak, double(std::fabs(sample)));
    return peak;
}

} // namespace talvo::test
