#include "tools/demo/DeviceLinkDemo.h"

#include "plugin/devicelink/DeviceLinkHooks.h"
#include "plugin/devicelink/TalvoDeviceObject.h"
#include "sim/rig/AudioServerActivation.h"
#include "sim/rig/FullStackRig.h"

#include <algorithm>
#include <cmath>
#include <memory>
#include <vector>

// The demo program's process-wide lock of its device objects: it has one.
void LockGlobalSemaphore() {}
void UnLockGlobalSemaphore() {}

namespace demo {

namespace {

constexpr double kHz = 1000.0;
constexpr float kHostRate = 96000.0f;
constexpr long kBlock = 512;
constexpr int kBlocks = 150;
constexpr int kMeasuredBlocks = 40;

double Peak(const std::vector<float>& samples)
{
    double peak = 0;
    for (float s : samples)
        peak = std::max(peak, double(std::fabs(s)));
    return peak;
}

double Frequency(const std::vector<float>& samples, double rate)
{
    int crossings = 0;
    for (size_t k = 1; k < samples.size(); ++k)
        crossings += (samples[k - 1] < 0) != (samples[k] < 0);
    return samples.empty() ? 0 : crossings / 2.0 / (double(samples.size()) / rate);
}

} // namespace

DeviceLinkResult ShowDeviceLink(std::FILE* out)
{
    DeviceLinkResult result;
    sim::rig::RigOptions options;
    options.mode = sim::rig::ServiceMode::Threads;
    sim::rig::FullStackRig rig(options);
    rig.Synth().ToHost().Source().SetSine(kHz, 0.5);
    sim::rig::AudioServerActivation activation({48000, 6, 24, 2, 24, 0});

    auto link = std::make_unique<TalvoDeviceObject>();
    link->setNumOutputs(6);
    link->setNumInputs(2);
    link->setSampleRate(kHostRate);
    link->setBlockSize(kBlock);
    link->setUseSampleRateConverter(true);
    TalvoDeviceInstanceInfo record;
    TC_DeviceInfo info{};
    if (!link->initialize() || !rig.RunUntil([&] { return link->tc_getNumDevices() > 0; }, 2000) ||
        !link->tc_getDeviceInfo(0, info)) {
        std::fprintf(out, "device link: the synthesizer was not found\n");
        link->terminate();
        return result;
    }
    record.mLocationID = info.uniqueLocationID;
    link->isConnected(&record);
    link->resume();
    result.streaming = !link->getHardwareStatus(TalvoDeviceObject::kStatusAudio);
    result.deviceRate = link->getDeviceSampleRate();

    std::vector<std::vector<float>> host(6, std::vector<float>(kBlock));
    std::vector<float> toSynth(kBlock, 0.25f);
    float* outputs[6];
    for (int i = 0; i < 6; ++i)
        outputs[i] = host[size_t(i)].data();
    float* inputs[2] = {toSynth.data(), toSynth.data()};
    std::vector<float> measured;
    for (int block = 0; block < kBlocks; ++block) {
        rig.Run(block % 3 == 2 ? 6 : 5); // 512 frames at 96 kHz: 5.33 ms
        link->prepareProcessing(false);
        link->audioProcessing(inputs, outputs, kBlock, false, false);
        if (block >= kBlocks - kMeasuredBlocks) {
            measured.insert(measured.end(), host[0].begin(), host[0].end());
            result.mainPairLevel = std::max(result.mainPairLevel, Peak(host[4]));
        }
    }
    result.ioCycles = link->getIOCallbackCount();
    result.level = Peak(measured);
    result.hz = Frequency(measured, kHostRate);
    result.converterFill = link->getOutputConverterFill(0);
    result.clockOffset = link->getClockOffset();
    const std::vector<int32_t>& received = rig.Synth().FromHost().Sink().Samples();
    result.synthesizerSilent =
        !received.empty() && std::all_of(received.begin(), received.end(), [](int32_t s) { return s == 0; });

    link->closeDevice();
    link->terminate();
    result.ok = result.streaming && result.level > 0.1 && std::fabs(result.hz - kHz) < 50;
    std::fprintf(out,
                 "device link: host 96000 Hz, device %lu Hz, %ld IO cycles, output 0 level %.2f at %.1f Hz, "
                 "converter fill %.0f samples, clock offset %.0f (not synchronised: no MIDI path to the "
                 "synthesizer yet)\n",
                 result.deviceRate, result.ioCycles, result.level, result.hz, result.converterFill,
                 result.clockOffset);
    return result;
}

} // namespace demo
