#pragma once
// The audio endpoints of a high-speed bulk device of the framework's family
// (or, in the plain format, of the 30-series' interrupt endpoints):
// a bulk IN endpoint that sends bit-sliced blocks of its source's audio at
// its sample rate, packet by packet as the audio comes, and a bulk OUT
// endpoint that takes one output packet per 10 frames of its clock (20 when
// its packets are larger than 512 bytes), decodes it with the device's own
// bit-slicer and keeps the audio and the side-band bytes. Both NAK while their clock has not produced (or consumed) a
// packet's worth of frames.
#include "sim/audio/AudioSource.h"
#include "sim/audio/SampleClock.h"
#include "sim/profile/DeviceProfile.h"

#include <cstdint>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace sim {

struct BulkAudioShape {
    uint8_t inAddress = 0x86;
    uint8_t outAddress = 0x05;
    uint32_t inPacket = 512;   // 512: one block of 8 frames; 1024: two
    bool interruptIn = false;  // the input endpoint is an interrupt endpoint
    uint32_t outPacket = 512;  // the output endpoint's packet size
    bool interruptOut = false; // the output endpoint is an interrupt endpoint
    uint32_t rate = 44100; // the clock's rate until the host sets one
    uint32_t inChannels = 2;   // at most 16 (16 lanes)
    uint32_t outChannels = 2;  // at most 16
    // Plain interleaved 32-bit little-endian frames, whole frames per
    // packet, no side band (the framework's 30-series over interrupt pipes).
    bool plain = false;
    // An interrupt IN endpoint of the device's vendor interface (0: none)
    // that echoes the side band's MIDI bytes, four to a 9-byte packet
    // (port 0 at 0..3, filler elsewhere).
    uint8_t midiEchoAddress = 0;
    // A second configuration (value 2) with the same interfaces whose audio
    // endpoints have these packet sizes (both 0: one configuration only).
    // The endpoints take the packet sizes of the configuration in force.
    uint32_t secondInPacket = 0;
    uint32_t secondOutPacket = 0;
};

// The profile of such a device: output on interface 0 (bulk or interrupt OUT
// 0x05 of `outPacket` bytes and a keep-alive isochronous OUT 0x01; none when
// `outChannels` is 0), input on interface 1 (bulk or interrupt IN 0x86 of
// `inPacket` bytes), 24 bits at 44.1 and 48 kHz (the endpoints answer the
// sampling-frequency requests), and the input-select byte and the
// programmable-logic byte as vendor registers 0x49 at indexes 0 and 1. With
// the shape's second packet sizes, a second configuration of the same
// interfaces follows.
std::string BulkDeviceProfile(uint16_t vendor, uint16_t product, const BulkAudioShape& shape);

// The profile of the framework's 30-series (vendor, product: the KRN30):
// vendor-class interfaces, interrupt OUT 0x01 of 64 bytes on interface 1,
// interrupt IN 0x82 of 64 bytes on interface 2, alternates 1-8 each (the
// driver gives alternates 3-8 their formats; the endpoints answer the
// sampling-frequency requests); with `midiPacket`, raw MIDI on bulk pipes
// of that packet size on a MIDI interface 3 (IN 0x83, OUT 0x03). Its audio
// endpoints are `BulkAudioEndpoints` in the plain format.
std::string ThirtySeriesProfile(uint32_t midiPacket = 0);
// The endpoints of that profile: plain format, 64-byte packets, 48 kHz until
// the host sets another rate, IN 0x82 and OUT 0x01, 2 channels each way.
BulkAudioShape ThirtySeriesShape();

class BulkAudioEndpoints final : public EndpointBehaviour {
public:
    explicit BulkAudioEndpoints(const BulkAudioShape& shape);

    // What the device sends; a 24-bit counter by default.
    void SetSine(double hz, double amplitude);
    void SetCounter();
    // The unused tail of every block carries the words the host marks
    // queued packets with, as audio that happens to look like them would.
    void SetSentinelLookalike(bool on);

    uint64_t FramesSent() const;
    // The sample the device sent for a frame and channel (24-bit value,
    // left-aligned; a sine's at the rate in force).
    int32_t SentSample(uint64_t frame, uint32_t channel) const;
    // The rate of the device's clock: the shape's, or the last the host set
    // on either endpoint (the sampling-frequency request, which GET_CUR
    // answers).
    uint32_t Rate() const;
    // Decoded output frames, `outChannels` samples each.
    std::vector<int32_t> Received() const;
    uint64_t PacketsReceived() const;
    // Side-band bytes of the output packets that carried something.
    std::vector<uint8_t> MidiBytes() const;
    // Side-band MIDI bytes sent back on the echo endpoint.
    size_t MidiEchoed() const;
    std::vector<uint8_t> ControlBytes() const;
    // Side-band bytes of the last packet, as they came: its MIDI and control
    // bytes (480, 481), or the two MIDI slots of a large packet (432, 914).
    std::pair<uint8_t, uint8_t> LastSideBand() const;

    // EndpointBehaviour
    bool Handles(uint8_t address) const override;
    void StartOfFrame(uint64_t frame, uint32_t microframe) override;
    int PacketIn(uint8_t address, std::span<uint8_t> packet) override;
    [[nodiscard]] bool PacketOut(uint8_t address, std::span<const uint8_t> packet) override;
    void ConfigurationChanged(const platform::usb::ConfigurationLayout* layout) override;
    std::optional<platform::usb::ControlReply> EndpointRequest(const platform::usb::SetupPacket& setup,
                                                               std::span<uint8_t> data) override;

private:
    uint32_t InFramesPerPacket() const;
    uint32_t OutFramesPerPacket() const;
    // Output packets of more than 512 bytes: 20 frames around two MIDI slots.
    bool LargeOutput() const;

    const BulkAudioShape mShape;
    const PcmFormat mFormat;
    mutable std::mutex mLock;
    // The packet sizes of the configuration in force (the shape's until the
    // host sets one that names the endpoints).
    uint32_t mInPacket;
    uint32_t mOutPacket;
    AudioSource mSource;
    uint32_t mRate;
    SampleClock mClock;
    uint32_t mInCredit = 0;  // frames produced and not yet sent
    uint32_t mOutCredit = 0; // frames the output may take
    uint64_t mSent = 0;
    bool mLookalike = false;
    std::vector<int32_t> mReceived;
    uint64_t mPackets = 0;
    std::vector<uint8_t> mMidi;
    size_t mMidiEchoed = 0; // side-band MIDI bytes sent back
    std::vector<uint8_t> mControl;
    std::pair<uint8_t, uint8_t> mLastSideBand{0, 0};
};

} // namespace sim
