/*
 * Brings a simulated synthesizer sounding a 440 Hz sine up on a simulated bus and checks that one
 * second of its isochronous input arrives complete. Control requests come first: they read the
 * identity, then select the configuration, alternate setting and sampling rate the stream runs
 * with. After that two blocks take turns, each submitted again from its own completion, while the
 * main loop only steps the bus. The completions write their counts, time stamps and peak into
 * locals of the function, which the closing lines print and judge.
 */
#include "tools/demo/UsbDemo.h"

#include "platform/system/HostClock.h"
#include "platform/usb/Bus.h"
#include "sim/audio/PcmCodec.h"
#include "sim/talvo/Synthesizer.h"

#include <algorithm>
#include <cstdio>
#include <functional>
#include <map>
#include <string>
#include <vector>

namespace demo {

using namespace platform::usb;

namespace {

// Index 0 means the device has no such string, so nothing is requested and the answer is "(none)",
// as it is when the request fails. Bytes 0 and 1 hold length and type; UTF-16 text follows, of
// which only the low bytes are kept, enough for ASCII. With n = 10 the loop takes bytes 2, 4, 6
// and 8: four characters.
std::string ReadString(Bus& bus, DeviceId id, uint8_t index)
{
    uint8_t d[255] = {};
    uint32_t n = 0;
    SetupPacket get{0x80, request::kGetDescriptor, uint16_t(descriptor::kString << 8 | index), kLanguageEnglishUS, 255};
    if (!index || bus.DeviceRequest(id, get, d, &n, 100, 500) != status::kSuccess)
        return "(none)";
    std::string text;
    for (uint32_t i = 2; i + 1 < n; i += 2)
        text += char(d[i]);
    return text;
}

bool Ok(Status s, const char* what)
{
    if (s != status::kSuccess)
        std::printf("  %s failed: %s\n", what, StatusName(s));
    return s == status::kSuccess;
}

} // namespace

bool ShowUsbSynthesizer()
{
    platform::clock::ScopedVirtual virtualTime;
    Bus bus;
    auto synth = std::make_shared<sim::Synthesizer>();
    synth->ToHost().Source().SetSine(440.0, 0.5);
    DeviceId id = bus.Plug(synth, bus.RootHub(), 1);
    std::printf("\nSimulated USB bus\n");
    if (!id) {
        std::printf("  the synthesizer did not enumerate\n");
        return false;
    }

    uint8_t device[18] = {};
    if (!Ok(bus.DeviceRequest(id, {0x80, request::kGetDescriptor, descriptor::kDevice << 8, 0, 18}, device, nullptr,
                              100, 500),
            "GET_DESCRIPTOR"))
        return false;
    auto info = bus.Info(id);
    std::printf("  device:         %04X:%04X release %X.%02X, %s speed\n", device[8] | device[9] << 8,
                device[10] | device[11] << 8, device[13], device[12], info->speed >= Speed::High ? "high" : "full");
    std::printf("  manufacturer:   %s\n", ReadString(bus, id, device[14]).c_str());
    std::printf("  product:        %s\n", ReadString(bus, id, device[15]).c_str());
    std::printf("  serial number:  %s\n", ReadString(bus, id, device[16]).c_str());
    std::printf("  locationID:     0x%08X, address %u\n", info->locationID, unsigned(info->address));

    // Configuration 1, the six-channel input at 44,100 Hz.
    const uint32_t rate = 44100;
    // The rate travels as three bytes, lowest first: 44100 is 0xAC44, so 44 AC 00.
    uint8_t r[3] = {uint8_t(rate), uint8_t(rate >> 8), uint8_t(rate >> 16)};
    // The order matters, and || stops at the first refusal: an interface can be set only in a
    // configured device, and the rate goes to an endpoint of the interface just set.
    if (!Ok(bus.DeviceRequest(id, {0, request::kSetConfiguration, 1, 0, 0}, nullptr), "SET_CONFIGURATION") ||
        !Ok(bus.DeviceRequest(id, {0x01, request::kSetInterface, 1, sim::Synthesizer::kToHostInterface, 0}, nullptr),
            "SET_INTERFACE") ||
        !Ok(bus.DeviceRequest(id, {0x22, request::kSetCur, request::kSamplingFrequencyControl,
                                   sim::Synthesizer::kToHostEndpoint, 3},
                              r),
            "SET_CUR sampling frequency"))
        return false;
    const sim::PcmFormat& format = sim::Synthesizer::ToHostFormats()[0];
    std::printf("  input stream:   %u channels, %u bits, %u Hz\n", unsigned(format.channels), unsigned(format.bits),
                rate);

    // One second of input: blocks of 10 frames, two kept queued, each
    // re-queued from its completion as a driver does.
    constexpr uint32_t kBlockFrames = 10;
    // Room for 50 sample frames, above the 44 or 45 that 44,100 Hz yields per millisecond. Six
    // channels of 3 bytes make 18 bytes a frame, so a packet gets 900 bytes.
    const uint16_t packet = uint16_t(format.FrameBytes() * 50);
    // The bus receives raw pointers into a block, so its storage must stay put until the transfer
    // completes.
    struct Block {
        std::vector<uint8_t> buffer;
        IOUSBLowLatencyIsocFrame frames[kBlockFrames];
    };
    Block blocks[2];
    std::map<uint32_t, uint32_t> packetSizes; // sample frames per packet -> count
    uint64_t sampleFrames = 0, firstStamp = 0, lastStamp = 0, nextStart = bus.CurrentFrame() + 2;
    uint32_t blocksDone = 0, errors = 0;
    int32_t peak = 0;
    // Held in a std::function so that the completion can call it again by name.
    std::function<void(Block&)> queue = [&](Block& b) {
        b.buffer.assign(size_t(packet) * kBlockFrames, 0);
        for (auto& f : b.frames)
            f = {0, packet, 0, 0};
        Status s = bus.SubmitIsoch(id, sim::Synthesizer::kToHostEndpoint, b.buffer.data(), nextStart, kBlockFrames,
                                   b.frames, 1, [&](Status st) {
                                       // An underrun is no error here: packets ask for 50 sample
                                       // frames and normally bring fewer.
                                       if (st != status::kSuccess && st != status::kUnderrun)
                                           ++errors;
                                       for (uint32_t i = 0; i < kBlockFrames; ++i) {
                                           uint32_t n = b.frames[i].frActCount / format.FrameBytes();
                                           ++packetSizes[n];
                                           sampleFrames += n;
                                           // Packet i starts at i * packet however short the
                                           // packets before it were; sample 5 of packet 2 lies at
                                           // 1800 + 15.
                                           for (uint32_t k = 0; k < n * format.channels; ++k)
                                               peak = std::max(peak, sim::DecodeSample(&b.buffer[i * packet + k * 3],
                                                                                       3, 24));
                                           if (!firstStamp)
                                               firstStamp = b.frames[i].frTimeStamp;
                                           lastStamp = b.frames[i].frTimeStamp;
                                       }
                                       // The completion of block 98 queues the last one; 99 and
                                       // 100 queue nothing. With the two queued at the start that
                                       // makes exactly 100 blocks, or 1000 packets.
                                       if (++blocksDone + 2 <= 100)
                                           queue(b);
                                   });
        if (s != status::kSuccess)
            ++errors;
        // Moved on at submission, not at completion, so the two queued blocks adjoin: starting
        // from frame 2 they cover 2 to 11 and 12 to 21.
        nextStart += kBlockFrames;
    };
    queue(blocks[0]);
    queue(blocks[1]);
    // The error test also ends the loop when a refused submission would leave blocksDone short of
    // 100.
    while (blocksDone < 100 && !errors)
        bus.Step(1);

    // The stamps of 1000 packets span 999 intervals, so one frame is added for the last packet's
    // own duration.
    std::printf("  capture:        %llu sample frames in %u packets over %.3f s of host time\n",
                (unsigned long long)sampleFrames, blocksDone * kBlockFrames,
                double(lastStamp - firstStamp + kFrameNs) / 1e9);
    std::printf("  packet sizes:  ");
    for (auto [frames, count] : packetSizes)
        std::printf(" %u frames x %u", frames, count);
    std::printf("\n  signal peak:    %.3f of full scale (440 Hz sine at half scale)\n", double(peak) / 2147483648.0);
    return errors == 0 && sampleFrames == rate;
}

} // namespace demo
