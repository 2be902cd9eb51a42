/*
 * Plays the part of the audio server for a driver plug-in: loads it, waits for its device, streams
 * about one second in both directions and then queries and changes the device through its property
 * calls. The rig runs its services on threads, so state changes are awaited with bounded waits
 * instead of being expected at once. The device reference taken after loading is held through
 * streaming and the property display, and is released before the driver is unloaded. One result
 * structure collects the findings of both stages, while its verdict comes from the streaming stage
 * alone.
 */
#include "tools/demo/ServerDemo.h"

#include "drivers/audioserver/Plug-In/JvASPlugInDevice.h"
#include "drivers/audioserver/Plug-In/JvASPlugInDriverInterface.h"
#include "drivers/audioserver/Plug-In/JvASPlugInObjectMap.h"
#include "drivers/audioserver/Plug-In/testing/DriverUnload.h"
#include "platform/coreaudio/AudioDeviceProperties.h"
#include "platform/coreaudio/CADispatchQueue.h"
#include "platform/coreaudio/testing/PlugInHost.h"
#include "platform/corefoundation/CFObject.h"
#include "sim/rig/FullStackRig.h"

#include <cmath>
#include <cstdio>
#include <string>
#include <vector>
#include "platform/system/Log.h"

namespace demo {

namespace {

constexpr uint32_t kFrames = 256;

// A null string gets a placeholder, so callers can print a missing property without a test of
// their own.
std::string Text(CFStringRef string)
{
    return string ? platform::cf::Utf8(string) : std::string("(none)");
}

using platform::coreaudio::test::PlugInHost;

// One property read as an application's process makes it.
template <class T>
[[nodiscard]] bool Read(const PlugInHost& host, AudioObjectID id, AudioObjectPropertySelector selector, T& value,
          AudioObjectPropertyScope scope = kAudioObjectPropertyScopeGlobal)
{
    // Only the selector and scope vary between reads; the element is always the master one.
    const AudioObjectPropertyAddress address{selector, scope, kAudioObjectPropertyElementMaster};
    UInt32 size = 0;
    // Succeeds only when the call returns 0 and the driver filled exactly the size of the value,
    // so an answer of another type's size is not taken for a good one.
    return host.Calls().GetPropertyData(host.Driver(), id, 0, &address, 0, nullptr, sizeof value, &size, &value) ==
               0 &&
           size == sizeof value;
}

// The string read from the property belongs to the caller, so it is converted first and released
// afterwards; the returned text is an independent copy.
std::string ReadText(const PlugInHost& host, AudioObjectID id, AudioObjectPropertySelector selector)
{
    CFStringRef text = nullptr;
    if (!Read(host, id, selector, text))
        return "(none)";
    std::string value = Text(text);
    CFRelease(text);
    return value;
}

std::string FourCC(UInt32 code)
{
    // The fifth character ends the C string the result is built from.
    const char text[5] = {char(code >> 24), char(code >> 16), char(code >> 8), char(code), 0};
    return text;
}

// The device as an application sees it, then a new rate set through
// SetPropertyData and performed by the host.
void ShowProperties(sim::rig::FullStackRig& rig, PlugInHost& host, JvASPlugInDevice& device,
                    ServerDemoResult& result)
{
    const AudioObjectID id = result.deviceID;
    result.name = ReadText(host, id, kAudioObjectPropertyName);
    std::printf("  name:         %s\n", result.name.c_str());
    std::printf("  maker:        %s\n", ReadText(host, id, kAudioObjectPropertyManufacturer).c_str());
    std::printf("  UID:          %s\n", ReadText(host, id, kAudioDevicePropertyDeviceUID).c_str());
    UInt32 transport = 0;
    platform::log::LogIfFailed(Read(host, id, kAudioDevicePropertyTransportType, transport), "Read");
    std::printf("  transport:    '%s'\n", FourCC(transport).c_str());
    platform::log::LogIfFailed(Read(host, id, kAudioDevicePropertyNominalSampleRate, result.rateBefore), "Read");
    // There is room for eight ranges. The driver reports the bytes it filled, and the loop below
    // divides them by the size of one range: 32 bytes mean two 16-byte ranges. The size starts at
    // 0, so nothing is listed if the call leaves it untouched.
    AudioValueRange rates[8] = {};
    const AudioObjectPropertyAddress ratesAddress{kAudioDevicePropertyAvailableNominalSampleRates,
                                                  kAudioObjectPropertyScopeGlobal, 0};
    UInt32 size = 0;
    host.Calls().GetPropertyData(host.Driver(), id, 0, &ratesAddress, 0, nullptr, sizeof rates, &size, rates);
    std::printf("  rate:         %.0f Hz of", result.rateBefore);
    // Prints the lower bound of each range, which is the rate itself where a range covers a single
    // value.
    for (UInt32 i = 0; i < size / sizeof(AudioValueRange); ++i)
        std::printf(" %.0f", rates[i].mMinimum);
    std::printf("\n");
    UInt32 inLatency = 0, outLatency = 0;
    platform::log::LogIfFailed(Read(host, id, kAudioDevicePropertyLatency, inLatency, kAudioObjectPropertyScopeInput), "Read");
    platform::log::LogIfFailed(Read(host, id, kAudioDevicePropertyLatency, outLatency, kAudioObjectPropertyScopeOutput), "Read");
    std::printf("  latencies:    input %u, output %u frames\n", unsigned(inLatency), unsigned(outLatency));
    for (AudioObjectID stream : {device.InputStreamID(), device.OutputStreamID()}) {
        AudioStreamBasicDescription format{};
        platform::log::LogIfFailed(Read(host, stream, kAudioStreamPropertyPhysicalFormat, format), "Read");
        std::printf("  stream %u:    %s, %u channels of %u bits at %.0f Hz\n", unsigned(stream),
                    stream == device.InputStreamID() ? "input " : "output", unsigned(format.mChannelsPerFrame),
                    unsigned(format.mBitsPerChannel), format.mSampleRate);
    }
    std::printf("  controls:    ");
    // Relies on the device's six controls having the object IDs that directly follow the output
    // stream's: with the output stream at 5, it reads objects 6 to 11.
    for (AudioObjectID control = device.OutputStreamID() + 1; control <= device.OutputStreamID() + 6; ++control) {
        UInt32 classID = 0, scope = 0;
        platform::log::LogIfFailed(Read(host, control, kAudioObjectPropertyClass, classID), "Read");
        platform::log::LogIfFailed(Read(host, control, kAudioControlPropertyScope, scope), "Read");
        std::printf(" '%s' %s", FourCC(classID).c_str(), FourCC(scope).c_str());
    }
    std::printf("\n");
    // Stays null if the read does not deliver a string; the printing copes with that and the
    // release below is guarded against it.
    CFStringRef version = nullptr;
    platform::log::LogIfFailed(Read(host, id, CoreAudioFourCC("JvDV"), version), "Read");
    std::printf("  driver:       %s\n", Text(version).c_str());
    if (version)
        CFRelease(version);

    const Float64 rate = 48000;
    const AudioObjectPropertyAddress rateAddress{kAudioDevicePropertyNominalSampleRate,
                                                 kAudioObjectPropertyScopeGlobal, 0};
    // The returned status says only how the request was received. The change itself is carried
    // through by the steps below, and the rates are read back after them.
    const OSStatus status = host.Calls().SetPropertyData(host.Driver(), id, 0, &rateAddress, 0, nullptr,
                                                         sizeof rate, &rate);
    // An empty task run synchronously on the serial queue returns only after the tasks queued
    // before it have finished, so work the request put there is done before the host settles.
    CADispatchQueue::GetGlobalSerialQueue().Dispatch(true, [] {});
    host.Settle();
    // Waits for the device's channel settings to show the new rate before reading it back, since a
    // read made earlier could still see the old one.
    platform::log::LogIfFailed(rig.RunUntil([&] { return device.ChannelSettings().iFrequency == 48000; }, 3000), "RunUntil");
    platform::log::LogIfFailed(Read(host, id, kAudioDevicePropertyNominalSampleRate, result.rateAfter), "Read");
    // Taken from the synthesizer's own endpoint, so the report shows whether the rate reached the
    // hardware side and not just the driver's property.
    result.synthesizerRate = rig.Synth().ToHost().Rate();
    std::printf("  set rate:     48000 Hz (status %d): device %.0f Hz, synthesizer endpoints %u Hz\n", int(status),
                result.rateAfter, unsigned(result.synthesizerRate));
}

} // namespace

ServerDemoResult ShowAudioServer()
{
    ServerDemoResult result;
    std::printf("\nCore Audio server driver on the full stack\n");
    sim::rig::RigOptions options;
    options.mode = sim::rig::ServiceMode::Threads;
    sim::rig::FullStackRig rig(options);
    // The tone is set before the driver is loaded, so the input has a signal from the start.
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
    // The lookup hands out a reference that this function has to give back, on the failure path as
    // well as at the end.
    JvASPlugInDevice* device =
        JvASPlugInObjectMap::CopyObjectOfClassByObjectID<JvASPlugInDevice>(result.deviceID);
    // Being listed does not yet mean being ready: initialisation may still be running on another
    // thread, hence the bounded wait.
    if (!device || !rig.RunUntil([&] { return device->IsInitialized(); }, 2000)) {
        std::printf("  device:  not activated\n");
        JvASPlugInObjectMap::ReleaseObject(device);
        audioserver::test::UnloadDriver(host);
        return result;
    }
    CFStringRef uid = device->CopyDeviceUID();
    // A reference, not a copy: it is valid only while the device is held, and the rate used for
    // streaming is read through it.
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
    // The output lead is the safety offset plus two buffers, 512 frames at this buffer size.
    const UInt32 outputLead = device->getSafetyOffset(false) + 2 * kFrames;
    if (host.StartIO(result.deviceID, settings.iFrequency, kFrames, inputLead, outputLead) == 0) {
        std::vector<int32_t> input(kFrames * in), output(kFrames * out);
        // Rounds up so that the cycles cover at least a full second: 44100 Hz gives 173 cycles or
        // 44288 frames, and 48000 Hz gives 188 cycles or 48128 frames.
        const uint64_t cycles = (uint64_t(settings.iFrequency) + kFrames - 1) / kFrames; // one second
        uint64_t done = 0;
        platform::coreaudio::test::PlugInHost::IOCycle cycle{};
        platform::log::LogIfFailed(rig.RunUntil(
            [&] {
                // One call may find several cycles due, so it works through them all before
                // letting the rig go on; otherwise the host would fall behind the device.
                while (done < cycles && host.NextCycleDue(result.deviceID, cycle)) {
                    for (uint32_t f = 0; f < kFrames; ++f) {
                        // Time comes from the cycle's output position and not from a local
                        // counter, so the sine keeps its phase from one buffer to the next.
                        const double t = (cycle.outputTime + f) / double(settings.iFrequency);
                        // A quarter of the 24-bit full scale, a peak of about 2097151. The shift
                        // by 8 below moves the sample to the top of its 32-bit word.
                        const int32_t sample = int32_t(0.25 * 8388607.0 * std::sin(2 * M_PI * 880.0 * t));
                        for (unsigned c = 0; c < out; ++c)
                            output[f * out + c] = sample << 8;
                    }
                    if (host.RunCycle(result.deviceID, cycle, input.data(), output.data()) == 0) {
                        result.framesIn += kFrames;
                        result.framesOut += kFrames;
                    }
                    // A failed cycle still counts as done, so the wait can end, but its frames are
                    // left out of the totals.
                    ++done;
                }
                return done == cycles;
            },
            3000), "RunUntil");
        host.StopIO(result.deviceID);
        result.underruns = device->InputUnderruns() + device->OutputUnderruns();
        std::printf("  IO:      %llu cycles of %u frames: %llu frames in, %llu frames out, %u underruns\n",
                    (unsigned long long)done, kFrames, (unsigned long long)result.framesIn,
                    (unsigned long long)result.framesOut, unsigned(result.underruns));
        // Tells that every planned cycle was taken up within the time limit; underruns are
        // reported separately and do not change it.
        result.ok = done == cycles;
    } else {
        std::printf("  IO:      StartIO failed\n");
    }
    // Runs even when streaming could not start, and after it has stopped, so the rate change does
    // not fall into a running stream.
    ShowProperties(rig, host, *device, result);
    // The reference goes back before the unload, while the object map and the driver are still in
    // place.
    JvASPlugInObjectMap::ReleaseObject(device);
    audioserver::test::UnloadDriver(host);
    return result;
}

} // namespace demo
