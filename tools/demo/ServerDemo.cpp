#include "tools/demo/ServerDemo.h"

#include "drivers/audioserver/Plug-In/JvASPlugInDevice.h"
#include "drivers/audioserver/Plug-In/JvASPlugInDriverInterface.h"
#include "drivers/audioserver/Plug-In/JvASPlugInObjectMap.h"
#include "drivers/audioserver/Plug-In/testing/DriverUnload.h"
#include "platform/coreaudio/testing/PlugInHost.h"
#include "platform/corefoundation/CFObject.h"
#include "sim/rig/FullStackRig.h"

#include <cmath>
#include <cstdio>
#include <string>
#include <vector>

namespace demo {

namespace {

constexpr uint32_t kFrames = 256;

std::string Text(CFStringRef string)
{
    return string ? platform::cf::Utf8(string) : std::string("(none)");
}

} // namespace

ServerDemoResult ShowAudioServer()
{
    ServerDemoResult result;
    std::printf("\nCore Audio server driver on the full stack\n");
    sim::rig::RigOptions options;
    options.mode = sim::rig::ServiceMode::Threads;
    sim::rig::FullStackRig rig(options);
    rig.Synth().ToHost().Source().SetSine(440.0, 0.5);
    platform::coreaudio::test::PlugInHost host;
    if (host.Load(&JvASPlugInCreate) != 0) {
        std::printf("  load:    failed\n");
        return result;
    }
    const std::vector<AudioObjectID> devices = host.DeviceList();
    if (devices.empty()) {
        std::printf("  devices: none\n");
        audioserver::test::UnloadDriver(host);
        return result;
    }
    result.deviceID = devices.front();
    JvASPlugInDevice* device =
        JvASPlugInObjectMap::CopyObjectOfClassByObjectID<JvASPlugInDevice>(result.deviceID);
    if (!device || !rig.RunUntil([&] { return device->IsInitialized(); }, 2000)) {
        std::printf("  device:  not activated\n");
        JvASPlugInObjectMap::ReleaseObject(device);
        audioserver::test::UnloadDriver(host);
        return result;
    }
    CFStringRef uid = device->CopyDeviceUID();
    const JvChannelSettings& settings = device->ChannelSettings();
    const unsigned in = device->ReportedChannelSettings().iInChannels;
    const unsigned out = device->ReportedChannelSettings().iOutChannels;
    std::printf("  device:  object %u, UID %s, \"%s\"\n", unsigned(result.deviceID), Text(uid).c_str(),
                device->DeviceName());
    std::printf("  streams: input %u (%u channels), output %u (%u channels), %u Hz\n",
                unsigned(device->InputStreamID()), in, unsigned(device->OutputStreamID()), out,
                unsigned(settings.iFrequency));
    if (uid)
        CFRelease(uid);

    // The host reads input one latency and one safety offset behind the
    // device's present and writes output that far ahead.
    const UInt32 inputLead = device->getSafetyOffset(true) + device->getLatency(true);
    const UInt32 outputLead = device->getSafetyOffset(false) + 2 * kFrames;
    if (host.StartIO(result.deviceID, settings.iFrequency, kFrames, inputLead, outputLead) == 0) {
        std::vector<int32_t> input(kFrames * in), output(kFrames * out);
        const uint64_t cycles = (uint64_t(settings.iFrequency) + kFrames - 1) / kFrames; // one second
        uint64_t done = 0;
        platform::coreaudio::test::PlugInHost::IOCycle cycle{};
        rig.RunUntil(
            [&] {
                while (done < cycles && host.NextCycleDue(result.deviceID, cycle)) {
                    for (uint32_t f = 0; f < kFrames; ++f) {
                        const double t = (cycle.outputTime + f) / double(settings.iFrequency);
                        const int32_t sample = int32_t(0.25 * 8388607.0 * std::sin(2 * M_PI * 880.0 * t));
                        for (unsigned c = 0; c < out; ++c)
                            output[f * out + c] = sample << 8;
                    }
                    if (host.RunCycle(result.deviceID, cycle, input.data(), output.data()) == 0) {
                        result.framesIn += kFrames;
                        result.framesOut += kFrames;
                    }
                    ++done;
                }
                return done == cycles;
            },
            3000);
        host.StopIO(result.deviceID);
        result.underruns = device->InputUnderruns() + device->OutputUnderruns();
        std::printf("  IO:      %llu cycles of %u frames: %llu frames in, %llu frames out, %u underruns\n",
                    (unsigned long long)done, kFrames, (unsigned long long)result.framesIn,
                    (unsigned long long)result.framesOut, unsigned(result.underruns));
        result.ok = done == cycles;
    } else {
        std::printf("  IO:      StartIO failed\n");
    }
    JvASPlugInObjectMap::ReleaseObject(device);
    audioserver::test::UnloadDriver(host);
    return result;
}

} // namespace demo
