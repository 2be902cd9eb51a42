#include "plugin/core/testing/PlugInCoreRig.h"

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

namespace talvo::test {

namespace {

namespace clk = platform::clock;

// What the audio server's activation asks of the kernel device: 48 kHz,
// six outputs and two inputs of 24 bits.
const JvChannelSettings kServerSettings{48000, 6, 24, 2, 24, 0};
constexpr uint32_t kListedTimeoutMs = 5000;

} // namespace

PlugInCoreRig::PlugInCoreRig(double frequency, double amplitude)
{
    mBinary = InstallTalvoControlBundle();
    if (mBinary.empty())
        return;
    mRig = std::make_unique<sim::rig::FullStackRig>(remotetest::RigForPreparedSynthesizer());
    sim::Synthesizer& synth = mRig->Synth();
    synth.ToHost().Source().SetSine(frequency, amplitude);

    // The model the plain entry point makes, with the firmware it requires
    // (else the model refuses the device).
    const TalvoDeviceDefinition& model = kTalvoDeviceDefinitions[0];
    remotetest::RigSynthesizerOptions prepared;
    prepared.romBanks = int(model.mNumROMBanks);
    prepared.parts = int(model.mNumParts);
    prepared.firmwareVersion = requiredFirmwareVersion();
    mEngine = remotetest::PrepareRigSynthesizer(*mRig, prepared);
    if (!mEngine)
        return;
    if (!mRig->StartMidiDriver() || !mRig->PlugSynthesizer(1))
        return;
    mActivation = std::make_unique<sim::rig::AudioServerActivation>(kServerSettings);
    mReady = mRig->RunUntil([&] { return mActivation->configurations() > 0; }, kListedTimeoutMs) &&
             mActivation->lastResult() == kIOReturnSuccess;
}

PlugInCoreRig::~PlugInCoreRig()
{
    mActivation.reset();
}

bool PlugInCoreRig::RunUntil(const std::function<bool()>& done, uint32_t timeoutMs)
{
    return mRig && mRig->RunUntil(done, timeoutMs);
}

CRemoteDevice* PlugInCoreRig::RemoteModel(AEffect* effect)
{
    if (!effect || !effect->object)
        return nullptr;
    return static_cast<CVSTPlugIn*>(static_cast<AudioEffect*>(effect->object))->getRemoteDevice();
}

bool PlugInCoreRig::WaitForSynthesizer(CRemoteDevice& model, uint32_t connectMs, uint32_t syncMs)
{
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
    const uint64_t blockNs = uint64_t(std::llround(double(frames) * 1e9 / sampleRate));
    const uint64_t start = clk::Now();
    host.processOnAudioThread(count, frames, [&](int block, vst2test::EventBlock& events) {
        platform::SleepUntil(start + uint64_t(block) * blockNs);
        if (beforeBlock)
            beforeBlock(block, events);
    });
}

std::vector<sim::MidiPort::Logged> PlugInCoreRig::MidiReceived() const
{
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

double MeasuredFrequency(const std::vector<float>& samples, double sampleRate)
{
    // Rising crossings, placed between samples by linear interpolation.
    double first = -1, last = -1;
    int crossings = 0;
    for (size_t i = 1; i < samples.size(); ++i) {
        if (samples[i - 1] < 0 && samples[i] >= 0) {
            const double at = double(i - 1) + double(-samples[i - 1]) / double(samples[i] - samples[i - 1]);
            if (first < 0)
                first = at;
            last = at;
            ++crossings;
        }
    }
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
