/*
 * Loads a HAL plug-in library into a test host, describes each device it publishes and measures
 * one second of input from the first. The simulated synthesizer plays a sine, so the recorded
 * samples have a known pitch. The source and the stream setup come before the library is loaded,
 * and the host is then polled until a device appears. The IOProc is stopped and destroyed before
 * its recording is evaluated, and the library is unloaded last.
 */
#include "tools/demo/HALDemo.h"

#include "platform/coreaudio/testing/HALTestHost.h"
#include "sim/rig/AudioServerActivation.h"
#include "sim/rig/FullStackRig.h"

namespace demo {

namespace {

using platform::coreaudio::test::HALTestHost;

constexpr double kHz = 440.0;
// Used both to configure the synthesizer and to turn frames into Hz; if the two uses differed, the
// measured pitch would be wrong by their ratio.
constexpr unsigned long kRate = 44100;

// Upward zero crossings of channel 0 per second.
double Frequency(const std::vector<int32_t>& samples, unsigned channels, double rate)
{
    // first and last are frame numbers, and n crossings span n - 1 periods. Crossings at frames
    // 100, 200 and 300 at 44100 Hz give 2 * 44100 / 200 = 441 Hz. With fewer than two crossings
    // the result is 0.
    unsigned long ups = 0, first = 0, last = 0;
    // Starting at the second frame lets each sample be compared with the one before it. channels
    // is also the stride, so it must not be 0.
    for (size_t i = channels; i < samples.size(); i += channels) {
        if (samples[i - channels] < 0 && samples[i] >= 0) {
            if (ups++ == 0)
                first = i / channels;
            last = i / channels;
        }
    }
    return ups > 1 ? double(ups - 1) * rate / double(last - first) : 0.0;
}

// The channels of a stream's current format.
unsigned StreamChannels(const HALTestHost& host, AudioStreamID stream)
{
    AudioStreamBasicDescription format{};
    UInt32 size = sizeof format;
    if (host.Calls().StreamGetProperty(host.Ref(), stream, 0, kAudioDevicePropertyStreamFormat, &size, &format) != 0)
        return 0;
    return format.mChannelsPerFrame;
}

std::string DeviceLine(const HALTestHost& host, const HALTestHost::Device& device)
{
    double rate = 0;
    UInt32 size = sizeof rate;
    host.DeviceGet(device.id, 0, false, kAudioDevicePropertyNominalSampleRate, &size, &rate);
    char line[512];
    int n = std::snprintf(line, sizeof line, "HAL device: 0x%X, UID \"%s\", name \"%s\", %.0f Hz, streams", device.id,
                          host.DeviceGetText(device.id, kAudioDevicePropertyDeviceUID).c_str(),
                          host.DeviceGetText(device.id, kAudioDevicePropertyDeviceNameCFString).c_str(), rate);
    for (AudioStreamID stream : device.streams) {
        UInt32 direction = 0;
        // The size is both input and output of a property call, so it is set again for each
        // stream.
        size = sizeof direction;
        host.Calls().StreamGetProperty(host.Ref(), stream, 0, kAudioStreamPropertyDirection, &size, &direction);
        n += std::snprintf(line + n, sizeof line - size_t(n), " 0x%X %s %u ch", stream, direction ? "in" : "out",
                           StreamChannels(host, stream));
    }
    return line;
}

} // namespace

HALDemoResult ShowHALDevices(const char* libraryPath, std::FILE* out)
{
    HALDemoResult result;
    sim::rig::RigOptions options;
    options.mode = sim::rig::ServiceMode::Threads;
    sim::rig::FullStackRig rig(options);
    rig.Synth().ToHost().Source().SetSine(kHz, 0.5);
    // What the audio server's activation does: configure the synthesizer.
    sim::rig::AudioServerActivation activation({kRate, 6, 24, 2, 24, 0});

    HALTestHost host;
    // A successful load does not yet mean a published device, so the rig runs until the list is
    // non-empty or the limit of 3000 is reached. devices.front() below relies on this.
    if (host.LoadLibrary(libraryPath) != 0 || !rig.RunUntil([&] { return !host.Devices().empty(); }, 3000)) {
        std::fprintf(out, "HAL device: none published by %s\n", libraryPath);
        return result;
    }
    const auto devices = host.Devices();
    for (const HALTestHost::Device& device : devices) {
        result.deviceLines.push_back(DeviceLine(host, device));
        std::fprintf(out, "%s\n", result.deviceLines.back().c_str());
    }

    // One second of an IOProc of this HAL on the first device.
    const AudioDeviceID id = devices.front().id;
    HALTestHost::Recorder recorder;
    AudioDeviceIOProcID procID = nullptr;
    const auto& calls = host.Calls();
    // Starting is tried only with a created IOProc. If either call fails, nothing is recorded, the
    // counts stay 0 and ok ends up false.
    if (calls.DeviceCreateIOProcID(host.Ref(), id, &HALTestHost::Recorder::Proc, &recorder, &procID) == 0 &&
        calls.DeviceStart(host.Ref(), id, procID) == 0) {
        rig.Run(1000);
        calls.DeviceStop(host.Ref(), id, procID);
    }
    calls.DeviceDestroyIOProcID(host.Ref(), id, procID);
    const auto cycles = recorder.Cycles();
    result.cycles = cycles.size();
    for (const HALTestHost::Cycle& cycle : cycles)
        result.frames += cycle.frames;
    result.inChannels = cycles.empty() ? 0 : cycles.back().inputChannels;
    // Without any cycle the channel count is 0; the 1 put in its place keeps the stride valid.
    result.inputHz = Frequency(recorder.Input(), result.inChannels ? result.inChannels : 1, double(kRate));
    std::fprintf(out, "HAL IOProc: %lu cycles, %lu frames of %u input channels, input at %.1f Hz\n", result.cycles,
                 result.frames, result.inChannels, result.inputHz);
    // The function table in calls belongs to the loaded library, so this follows the last call
    // through it.
    host.Unload();
    // The pitch is reported but does not decide success.
    result.ok = !result.deviceLines.empty() && result.frames > 0;
    return result;
}

} // namespace demo
