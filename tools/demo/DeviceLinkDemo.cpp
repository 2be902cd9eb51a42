/*
 * Plays one note on a simulated synthesizer and checks that it arrives, at the right pitch, in the
 * buffers a 96 kHz host would receive from the plug-in's device object. The firmware handlers and
 * the MIDI driver are set up before the synthesizer is plugged in, and the link is configured
 * before it is initialised and resumed. A loop then alternates between advancing the rig and
 * processing one host block, sends the note part way through and measures the last blocks.
 */
#include "tools/demo/DeviceLinkDemo.h"

#include "plugin/devicelink/DeviceLinkHooks.h"
#include "plugin/devicelink/TalvoDeviceObject.h"
#include "plugin/devicelink/UsbMidiPacketizer.h"
#include "sim/rig/AudioServerActivation.h"
#include "sim/rig/FullStackRig.h"
#include "sim/talvo/SysExEngine.h"
#include "sim/talvo/TimeStampMarker.h"
#include "sim/talvo/VendorProtocol.h"

#include <algorithm>
#include <cmath>
#include <memory>
#include <vector>

// The demo program's process-wide lock of its device objects: it has one.
void LockGlobalSemaphore() {}
void UnLockGlobalSemaphore() {}

namespace demo {

namespace {

constexpr double kHz = 440.0; // A4, played by the synthesizer's note
constexpr uint8_t kNote = 69;
constexpr float kHostRate = 96000.0f;
constexpr long kBlock = 512;
// 150 blocks of 512 frames at 96 kHz last 0.8 s. The note goes out at block 100, about 533 ms in,
// and measuring starts at block 110, roughly 53 ms later, so the note has time to sound.
constexpr int kBlocks = 150;
constexpr int kNoteBlock = 100; // once synchronised (the reset goes out 250 ms after the start)
constexpr int kMeasuredBlocks = 40;
constexpr int kCheckEvery = 4; // the owner's connection check, about every 20 ms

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
    options.plugSynthesizer = false;
    sim::rig::FullStackRig rig(options);
    // The synthesizer's firmware: vendor requests, the SysEx engine, and the
    // time-stamp marker in front of it (it plays the notes).
    sim::SysExEngine::Install(rig.Synth(), sim::VendorProtocol::Install(rig.Synth()));
    sim::TimeStampMarker::Install(rig.Synth());
    platform::coremidi::MidiDriver* midi = rig.StartMidiDriver();
    rig.PlugSynthesizer(1);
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
    link->setInitMark(); // no remote model to initialise: bulk MIDI may go at once
    link->resume();
    // A status of zero counts as streaming.
    result.streaming = !link->getHardwareStatus(TalvoDeviceObject::kStatusAudio);
    result.deviceRate = link->getDeviceSampleRate();

    std::vector<std::vector<float>> host(6, std::vector<float>(kBlock));
    // A constant non-zero input, so that silence at the synthesizer shows the host audio was held
    // back and not that there was none to send.
    std::vector<float> toSynth(kBlock, 0.25f);
    float* outputs[6];
    // These pointers lead into the vectors in host, which must not be resized while the loop runs.
    for (int i = 0; i < 6; ++i)
        outputs[i] = host[size_t(i)].data();
    float* inputs[2] = {toSynth.data(), toSynth.data()};
    std::vector<float> measured;
    for (int block = 0; block < kBlocks; ++block) {
        // Steps of 5, 5 and 6 ms add up to 16 ms, exactly the length of three blocks, so the rig's
        // time does not drift away from the audio.
        rig.Run(block % 3 == 2 ? 6 : 5); // 512 frames at 96 kHz: 5.33 ms
        if (block % kCheckEvery == 0)
            link->isConnected(&record); // starts MIDI, reads what came back
        // Once seen open, the interface counts as started for the rest of the run. A null MIDI
        // driver leaves this false and fails the step.
        result.midiStarted = result.midiStarted || (midi && midi->UsbInterfaceOpen(uint32_t(record.mLocationID)));
        if (block == kNoteBlock) {
            result.synchronised = link->getClockOffset() > 0;
            const uint8_t noteOn[3] = {0x90, kNote, 100};
            link->SendMidiEvent(noteOn, 3, 0, kMidiCableNormal);
        }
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
    // An empty recording does not count as silence, because all_of would be true for it.
    result.synthesizerSilent =
        !received.empty() && std::all_of(received.begin(), received.end(), [](int32_t s) { return s == 0; });

    // The device is closed while the rig is still running; link is also declared after rig, so it
    // is destroyed first.
    link->closeDevice();
    link->terminate();
    // The level of outputs 4-5 and the synthesizer's silence are reported below but do not affect
    // ok.
    result.ok = result.streaming && result.midiStarted && result.synchronised && result.level > 0.1 &&
                std::fabs(result.hz - kHz) < 20;
    std::fprintf(out,
                 "device link: host 96000 Hz, device %lu Hz, %ld IO cycles, MIDI %s, %s, note A4: output 0 "
                 "level %.2f at %.1f Hz, converter fill %.0f samples, clock offset %.0f\n",
                 result.deviceRate, result.ioCycles,
                 result.midiStarted ? "started through the MIDI driver" : "not started",
                 result.synchronised ? "synchronised" : "not synchronised", result.level, result.hz,
                 result.converterFill, result.clockOffset);
    std::fprintf(out,
                 "device link: outputs 4-5 level %g (they play only with the all-outputs flag); the synthesizer "
                 "heard %s (host audio goes to it only with send-host-audio)\n",
                 result.mainPairLevel, result.synthesizerSilent ? "silence" : "sound");
    return result;
}

} // namespace demo
