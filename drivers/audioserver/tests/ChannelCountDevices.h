#pragma once
// Test support of the server's rig tests over devices of many channel
// counts: the profile of a plain audio-class device with the input and
// output widths asked for, and the host's buffers with guard bytes after
// their end, as wide as a stream reports.
#include "drivers/audioserver/Plug-In/JvASPlugInDriverInterface.h"
#include "drivers/audioserver/Plug-In/testing/DeviceRef.h"
#include "drivers/common/SharedRecords.h"
#include "platform/coreaudio/AudioDeviceProperties.h"
#include "platform/coreaudio/testing/PlugInHost.h"
#include "sim/profile/DeviceProfile.h"
#include "sim/rig/FullStackRig.h"

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

namespace audioserver::test {

// One streaming interface's alternates: the channel counts it offers, each
// of `bits` at 44.1 and 48 kHz; none, no interface. (The kernel's own search
// starts from 16 bits and falls back to 44.1 kHz before it tries other
// depths: without a record, a device of 24 bits runs 44.1 kHz only.)
struct StreamShape {
    std::vector<unsigned> widths;
    unsigned bits = 24;
};

// A high-speed audio-class device of another maker: audio control on
// interface 0, output on interface 1 (endpoint 0x01), input on interface 2
// (endpoint 0x82), one alternate per width, in the order given, then the
// `extra` lines.
inline std::string ChannelCountProfile(uint16_t vendor, uint16_t product, const StreamShape& output,
                                       const StreamShape& input, const std::string& extra = "")
{
    char head[200];
    std::snprintf(head, sizeof head,
                  "device vendor=0x%04X product=0x%04X release=0x0100 speed=high manufacturer=\"Maker\" "
                  "name=\"Wide\"\nconfiguration value=1 power=100\ninterface number=0 class=1 subclass=1\n",
                  unsigned(vendor), unsigned(product));
    std::string text = head;
    auto stream = [&](const StreamShape& shape, unsigned number, const char* endpoint, const char* sync) {
        if (shape.widths.empty())
            return;
        text += "interface number=" + std::to_string(number) + " class=1 subclass=2\n";
        unsigned alternate = 1;
        for (unsigned width : shape.widths) {
            // Seven frames of 48 kHz per microframe at most.
            const unsigned size = std::max(7 * width * (shape.bits / 8), 64u);
            text += "interface number=" + std::to_string(number) + " alternate=" + std::to_string(alternate++) +
                    " class=1 subclass=2\nformat channels=" + std::to_string(width) +
                    " bits=" + std::to_string(shape.bits) + " rates=44100,48000\nendpoint address=" + endpoint +
                    " type=iso sync=" + sync +
                    " size=" + std::to_string(size) + " interval=1\n";
        }
    };
    stream(output, 1, "0x01", "adaptive");
    stream(input, 2, "0x82", "async");
    return text + extra;
}

// The driver personality's record of such a device that fixes the widths
// the kernel runs (24 bits, the first alternate of each interface): the
// kernel's own search takes even widths up to 8 only, a record any width.
inline APISpecificFeatures ChannelCountRecord(unsigned outputs, unsigned inputs)
{
    APISpecificFeatures record{};
    record.setEveryFormat(2, 24, {44100, 48000}, 44100);
    for (APIStreamingInfo* f : {&record.fullSpeedInput, &record.highSpeedInput})
        f->bNrChannels = uint8_t(inputs);
    for (APIStreamingInfo* f : {&record.fullSpeedOutput, &record.highSpeedOutput})
        f->bNrChannels = uint8_t(outputs);
    record.inputInterface = 2;
    record.inputAlternate = 1;
    record.outputInterface = 1;
    record.outputAlternate = 1;
    record.mFlags[kSpecFeatureValid] = 1;
    return record;
}

// Plugs a device of these widths into the rig (with the record in its
// personality when `record`, else left to the kernel's own search), loads
// the server driver into the host and waits for the device's activation:
// its object ID, 0 when a step failed.
inline AudioObjectID PlugAndLoad(sim::rig::FullStackRig& rig, platform::coreaudio::test::PlugInHost& host,
                                 uint16_t vendor, uint16_t product, unsigned inputs, unsigned outputs, bool record)
{
    auto model = sim::ProfileDevice::Load(ChannelCountProfile(vendor, product, {{outputs}}, {{inputs}}));
    if (!model)
        return 0;
    const platform::usb::DeviceId plugged =
        record ? rig.Plug(model, vendor, product, 2, ChannelCountRecord(outputs, inputs))
               : rig.Plug(model, vendor, product, 2);
    if (plugged == 0 || host.Load(&JvASPlugInCreate) != 0)
        return 0;
    AudioObjectID device = 0;
    const bool active = rig.RunUntil(
        [&] {
            const std::vector<AudioObjectID> devices = host.DeviceList();
            device = devices.empty() ? 0 : devices[0];
            return DeviceInitialized(device);
        },
        3000);
    return active ? device : 0;
}

// A host buffer of `frames` frames of `channels` 32-bit samples, followed by
// guard samples that nothing may write.
class GuardedHostBuffer {
public:
    static constexpr size_t kGuardSamples = 4096;
    static constexpr int32_t kGuard = int32_t(0x5AA5C33C);

    void Size(UInt32 frames, UInt32 channels, int32_t fill = 0)
    {
        mSamples = size_t(frames) * channels;
        mData.assign(mSamples + kGuardSamples, kGuard);
        std::fill(mData.begin(), mData.begin() + std::ptrdiff_t(mSamples), fill);
    }
    int32_t* Data() { return mData.data(); }
    size_t Samples() const { return mSamples; }
    const int32_t* Begin() const { return mData.data(); }
    // Samples written past the buffer's end (0: none).
    size_t WrittenPast() const
    {
        size_t last = 0;
        for (size_t i = mSamples; i < mData.size(); ++i)
            if (mData[i] != kGuard)
                last = i - mSamples + 1;
        return last;
    }

private:
    size_t mSamples = 0;
    std::vector<int32_t> mData;
};

// The channels of a stream's physical format as the host reads it; -1 when
// the read is refused.
inline int StreamChannels(const platform::coreaudio::test::PlugInHost& host, AudioObjectID stream)
{
    AudioStreamBasicDescription format{};
    if (host.Get(stream, kAudioStreamPropertyPhysicalFormat, sizeof format, &format) != 0)
        return -1;
    return int(format.mChannelsPerFrame);
}

} // namespace audioserver::test
