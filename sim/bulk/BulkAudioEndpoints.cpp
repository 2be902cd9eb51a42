/*
 * Builds the profile texts of the simulated bulk devices and runs their audio endpoints on a
 * credit scheme. StartOfFrame turns the sample clock into frame credit for each direction;
 * PacketIn and PacketOut spend one packet's worth of it or refuse the transfer. Input audio is
 * computed from the source by frame number, output audio is decoded and appended to a growing
 * record, and side-band MIDI bytes from the output can return through the echo endpoint. One mutex
 * guards the changing state, so the getters return copies taken under it. A rate request restarts
 * the clock, and a new configuration changes the packet sizes and clears the credit.
 */
#include "sim/bulk/BulkAudioEndpoints.h"

#include "sim/bulk/BitSlicer.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <iterator>
#include <utility>

namespace sim {

namespace {
constexpr size_t kMidiEchoPacket = 9;

// The clock is asked once per StartOfFrame call, so that call has to come once per microframe for
// the rate to be right.
constexpr uint32_t kMicroframesPerSecond = 8000;
constexpr uint32_t kMidiSlot = 480;
constexpr uint32_t kControlSlot = 481;
// Filler values that mean an empty side-band slot; a slot holding its filler is not recorded.
constexpr uint8_t kNoMidi = 0xFD;
constexpr uint8_t kNoControl = 0xFF;
constexpr uint32_t kSentinelHigh = 0xDEADBEEF;
constexpr uint32_t kSentinelLow = 0xBAADF00D;
// Frames the device holds at most (its FIFO): more are lost while the host
// does not read.
constexpr uint32_t kFifoPackets = 4;
// The rates the family's clocks run at.
constexpr uint32_t kRates[] = {32000, 44100, 48000, 88200, 96000, 176400, 192000};

// A 24-bit sample in a 4-byte subframe, matching the left-aligned 32-bit samples used here.
PcmFormat Format24(uint32_t channels)
{
    PcmFormat f;
    f.channels = uint8_t(channels);
    f.subframeBytes = 4;
    f.bits = 24;
    return f;
}

} // namespace

namespace {

// The interfaces of a bulk device's configuration with its packet sizes.
std::string BulkConfiguration(uint8_t value, const BulkAudioShape& s, uint32_t inPacket, uint32_t outPacket)
{
    // Without output channels this stays empty and interface 0 keeps only its first setting, which
    // has no endpoints.
    char output[512] = "";
    if (s.outChannels)
        std::snprintf(output, sizeof output,
                      "interface number=0 alternate=1 class=1 subclass=2\n"
                      "format channels=%u bits=24 subframe=4 rates=44100,48000\n"
                      "endpoint address=0x%02X type=%s size=%u\n"
                      "endpoint address=0x01 type=iso sync=async size=8 interval=1\n",
                      unsigned(s.outChannels), unsigned(s.outAddress), s.interruptOut ? "interrupt interval=1" : "bulk",
                      unsigned(outPacket));
    char text[1536];
    std::snprintf(text, sizeof text,
                  "configuration value=%u power=100\n"
                  "interface number=0 class=1 subclass=2\n"
                  "%s"
                  "interface number=1 class=1 subclass=2\n"
                  "interface number=1 alternate=1 class=1 subclass=2\n"
                  "format channels=%u bits=24 subframe=4 rates=44100,48000\n"
                  "endpoint address=0x%02X type=%s size=%u\n",
                  unsigned(value), output, unsigned(s.inChannels), unsigned(s.inAddress),
                  s.interruptIn ? "interrupt interval=1" : "bulk", unsigned(inPacket));
    std::string configuration = text;
    // Address 0 means there is no echo endpoint, so interface 2 is left out.
    if (s.midiEchoAddress) {
        // The vendor interface of the device's MIDI.
        char midi[160];
        std::snprintf(midi, sizeof midi,
                      "interface number=2 class=255 subclass=0\n"
                      "endpoint address=0x%02X type=interrupt size=9 interval=1\n",
                      unsigned(s.midiEchoAddress));
        configuration += midi;
    }
    return configuration;
}

} // namespace

std::string BulkDeviceProfile(uint16_t vendor, uint16_t product, const BulkAudioShape& s)
{
    char device[256];
    std::snprintf(device, sizeof device,
                  "device vendor=0x%04X product=0x%04X release=0x0100 speed=high manufacturer=\"Vantrel\" "
                  "name=\"Bulk\"\n",
                  unsigned(vendor), unsigned(product));
    // The endpoints answer the sampling-frequency requests themselves.
    std::string profile = device + BulkConfiguration(1, s, s.inPacket, s.outPacket) +
                          "register request=0x49 index=0 value=0x00\n"
                          "register request=0x49 index=1 value=0x00\n";
    // One second size is enough to add configuration 2; a size left at 0 takes the first
    // configuration's value. With secondInPacket = 1024 and secondOutPacket = 0, only the input
    // endpoint differs.
    if (s.secondInPacket || s.secondOutPacket)
        profile += BulkConfiguration(2, s, s.secondInPacket ? s.secondInPacket : s.inPacket,
                                     s.secondOutPacket ? s.secondOutPacket : s.outPacket);
    return profile;
}

std::string ThirtySeriesProfile(uint32_t midiPacket)
{
    std::string text = "device vendor=0x7E56 product=0xA300 release=0x0100 speed=high manufacturer=\"Vantrel\" "
                       "name=\"KRN30\"\n"
                       "configuration value=1 power=100\n"
                       "interface number=0 class=255 subclass=1\n";
    // Pairs each interface number with its single endpoint: output on 1, input on 2. Both get the
    // same eight alternates, which carry no format lines.
    for (const auto& [number, endpoint] : {std::pair<const char*, const char*>{"1", "0x01"}, {"2", "0x82"}}) {
        text += std::string("interface number=") + number + " class=255 subclass=2\n";
        for (int alternate = 1; alternate <= 8; ++alternate)
            text += std::string("interface number=") + number + " alternate=" + std::to_string(alternate) +
                    " class=255 subclass=2\nendpoint address=" + endpoint + " type=interrupt size=64 interval=1\n";
    }
    if (midiPacket) {
        const std::string size = std::to_string(midiPacket);
        text += "interface number=3 class=1 subclass=3\n"
                "endpoint address=0x83 type=bulk size=" + size + "\n"
                "endpoint address=0x03 type=bulk size=" + size + "\n";
    }
    // The endpoints answer the sampling-frequency requests themselves.
    return text;
}

BulkAudioShape ThirtySeriesShape()
{
    BulkAudioShape shape;
    shape.plain = true;
    shape.inAddress = 0x82;
    shape.outAddress = 0x01;
    // With the default 2 channels of 4 bytes, a 64-byte packet holds 8 whole frames.
    shape.inPacket = shape.outPacket = 64;
    shape.rate = 48000;
    return shape;
}

// The input channel count is capped at the 16 lanes here, and PacketIn relies on that for the size
// of its frame buffer. The packet sizes start from the shape and may later be replaced by
// ConfigurationChanged.
BulkAudioEndpoints::BulkAudioEndpoints(const BulkAudioShape& shape)
    : mShape(shape), mFormat(Format24(std::min(shape.inChannels, kBitSlicedMaxChannels))), mInPacket(shape.inPacket),
      mOutPacket(shape.outPacket), mRate(shape.rate)
{
    mClock.Set(shape.rate, kMicroframesPerSecond);
}

uint32_t BulkAudioEndpoints::Rate() const
{
    std::lock_guard<std::mutex> g(mLock);
    return mRate;
}

// Answers the sampling-frequency request for either audio endpoint; both share one clock, so the
// endpoint named in the request is not looked at. An empty result means the request is not handled
// here, while a stall means it was understood but the rate is not in kRates.
std::optional<platform::usb::ControlReply> BulkAudioEndpoints::EndpointRequest(const platform::usb::SetupPacket& setup,
                                                                               std::span<uint8_t> data)
{
    using namespace platform::usb;
    if (setup.wValue != request::kSamplingFrequencyControl || data.size() < 3)
        return std::nullopt;
    std::lock_guard<std::mutex> g(mLock);
    if (setup.bRequest == request::kSetCur && !setup.IsIn()) {
        // Three bytes, lowest first: 0x80 0xBB 0x00 gives 0x00BB80, which is 48000.
        const uint32_t rate = data[0] | (data[1] << 8) | (data[2] << 16);
        if (std::find(std::begin(kRates), std::end(kRates), rate) == std::end(kRates))
            return ControlReply::Stall();
        // Setting the clock restarts its interval count, so repeating the current rate must leave
        // it alone or the pattern of interval sizes would start over.
        if (rate != mRate) {
            // The clock runs at the new rate from here on.
            mRate = rate;
            mClock.Set(rate, kMicroframesPerSecond);
        }
        return ControlReply::Ok(3);
    }
    if (setup.bRequest == request::kGetCur && setup.IsIn()) {
        data[0] = uint8_t(mRate);
        data[1] = uint8_t(mRate >> 8);
        data[2] = uint8_t(mRate >> 16);
        return ControlReply::Ok(3);
    }
    return std::nullopt;
}

void BulkAudioEndpoints::SetSine(double hz, double amplitude)
{
    std::lock_guard<std::mutex> g(mLock);
    mSource.SetSine(hz, amplitude);
}

void BulkAudioEndpoints::SetCounter()
{
    std::lock_guard<std::mutex> g(mLock);
    mSource.SetCounter();
}

void BulkAudioEndpoints::SetSentinelLookalike(bool on)
{
    std::lock_guard<std::mutex> g(mLock);
    mLookalike = on;
}

uint64_t BulkAudioEndpoints::FramesSent() const
{
    std::lock_guard<std::mutex> g(mLock);
    return mSent;
}

// Computes the sample again instead of looking it up, so the answer follows the source and the
// rate in force at the time of the call. It does not check that the frame has been sent yet;
// compare with FramesSent first.
int32_t BulkAudioEndpoints::SentSample(uint64_t frame, uint32_t channel) const
{
    std::lock_guard<std::mutex> g(mLock);
    return mSource.Sample(frame, channel, mFormat, mRate);
}

std::vector<int32_t> BulkAudioEndpoints::Received() const
{
    std::lock_guard<std::mutex> g(mLock);
    return mReceived;
}

uint64_t BulkAudioEndpoints::PacketsReceived() const
{
    std::lock_guard<std::mutex> g(mLock);
    return mPackets;
}

std::vector<uint8_t> BulkAudioEndpoints::MidiBytes() const
{
    std::lock_guard<std::mutex> g(mLock);
    return mMidi;
}

std::vector<uint8_t> BulkAudioEndpoints::ControlBytes() const
{
    std::lock_guard<std::mutex> g(mLock);
    return mControl;
}

std::pair<uint8_t, uint8_t> BulkAudioEndpoints::LastSideBand() const
{
    std::lock_guard<std::mutex> g(mLock);
    return mLastSideBand;
}

// Reads only the constant shape, so it needs no lock. The echo address is tested for 0 first, as
// otherwise a device without an echo endpoint would claim address 0.
bool BulkAudioEndpoints::Handles(uint8_t address) const
{
    return address == mShape.inAddress || address == mShape.outAddress ||
           (mShape.midiEchoAddress && address == mShape.midiEchoAddress);
}

size_t BulkAudioEndpoints::MidiEchoed() const
{
    std::lock_guard<std::mutex> g(mLock);
    return mMidiEchoed;
}

// The caller must already hold mLock, since mInPacket changes with the configuration; locking here
// again would deadlock.
uint32_t BulkAudioEndpoints::InFramesPerPacket() const
{
    // Rounds down to whole frames: 64 bytes with 2 channels give 64 / 8 = 8. The lower bound of 1
    // avoids dividing by zero when there are no channels.
    if (mShape.plain)
        return mInPacket / (std::max<uint32_t>(1, mFormat.channels) * 4);
    // A 1024-byte packet gives two blocks, or 16 frames. A size below 512 still counts as one
    // block here, and PacketIn refuses it later.
    return kBitSlicedInputFrames * std::max<uint32_t>(1, mInPacket / kBitSlicedInputBlock);
}

// Like InFramesPerPacket, this needs mLock held by the caller. In the bit-sliced format the count
// depends only on whether the packet is large, not on its exact size.
uint32_t BulkAudioEndpoints::OutFramesPerPacket() const
{
    if (mShape.plain)
        return mOutPacket / (std::max<uint32_t>(1, mShape.outChannels) * 4);
    return LargeOutput() ? kBitSlicedLargeOutputFrames : kBitSlicedOutputFrames;
}

bool BulkAudioEndpoints::LargeOutput() const { return mOutPacket > kBitSlicedSmallPacketLimit; }

// Takes over the packet sizes of the configuration now in force. A null layout changes nothing,
// and an endpoint the layout does not name keeps its earlier size. If an address occurs more than
// once, the last one counts.
void BulkAudioEndpoints::ConfigurationChanged(const platform::usb::ConfigurationLayout* layout)
{
    if (!layout)
        return;
    std::lock_guard<std::mutex> g(mLock);
    for (const platform::usb::InterfaceLayout& interface : layout->interfaces)
        for (const platform::usb::EndpointLayout& endpoint : interface.endpoints) {
            if (endpoint.address == mShape.inAddress)
                mInPacket = endpoint.PacketSize();
            else if (endpoint.address == mShape.outAddress)
                mOutPacket = endpoint.PacketSize();
        }
    // The old credit was gathered and capped for the old packet sizes, so both directions start
    // again from nothing. The clock itself keeps running.
    mInCredit = mOutCredit = 0;
}

void BulkAudioEndpoints::StartOfFrame(uint64_t, uint32_t)
{
    std::lock_guard<std::mutex> g(mLock);
    // At 44,100 Hz the first two microframes yield 5 and 6 frames. An 8-frame input block is
    // therefore ready in the second one, with 3 frames left over.
    const uint32_t frames = mClock.Next();
    // The cap models the FIFO: with 512-byte bit-sliced packets at most 32 input and 40 output
    // frames pile up, so a host that pauses cannot then catch up in one long burst.
    mInCredit = std::min(mInCredit + frames, kFifoPackets * InFramesPerPacket());
    mOutCredit = std::min(mOutCredit + frames, kFifoPackets * OutFramesPerPacket());
}

// Returns the number of bytes written, or -1 when there is nothing to send yet. A refused poll
// leaves the credit, the frame position and the echo position as they were, so the host can simply
// ask again.
int BulkAudioEndpoints::PacketIn(uint8_t address, std::span<uint8_t> packet)
{
    std::lock_guard<std::mutex> g(mLock);
    if (mShape.midiEchoAddress && address == mShape.midiEchoAddress) {
        // mMidi only grows and mMidiEchoed never passes its size, so the subtraction cannot wrap.
        // Six waiting bytes leave as four in one packet and two in the next.
        const size_t n = std::min<size_t>(4, mMidi.size() - mMidiEchoed);
        if (n == 0 || packet.size() < kMidiEchoPacket)
            return -1; // NAK: nothing to echo
        // The whole packet is filled first because the MIDI bytes then overwrite just the first n
        // places.
        std::memset(packet.data(), kNoMidi, kMidiEchoPacket);
        std::memcpy(packet.data(), mMidi.data() + mMidiEchoed, n);
        mMidiEchoed += n;
        return int(kMidiEchoPacket);
    }
    const uint32_t perPacket = InFramesPerPacket();
    if (mInCredit < perPacket || packet.size() < mInPacket)
        return -1;
    mInCredit -= perPacket;
    const uint32_t channels = mFormat.channels;
    if (mShape.plain) {
        // mSent advances only for frames really sent, so the frame numbers asked of the source
        // have no gap even when credit was lost at the cap.
        for (uint32_t f = 0; f < perPacket; ++f, ++mSent)
            for (uint32_t c = 0; c < channels; ++c) {
                const int32_t v = mSource.Sample(mSent, c, mFormat, mRate);
                std::memcpy(packet.data() + (f * channels + c) * 4, &v, 4);
            }
        return int(perPacket * channels * 4);
    }
    // Room for one block at the full 16 channels; it is reused for each block of the packet.
    int32_t frames[kBitSlicedInputFrames * kBitSlicedMaxChannels];
    // Whole blocks only: a packet smaller than a block carries none.
    const uint32_t blocks = mInPacket / kBitSlicedInputBlock;
    if (blocks == 0) {
        // Gives back the frames taken above, so this refusal costs no credit.
        mInCredit += perPacket;
        return -1;
    }
    for (uint32_t block = 0; block < blocks; ++block) {
        for (uint32_t f = 0; f < kBitSlicedInputFrames; ++f)
            for (uint32_t c = 0; c < channels; ++c)
                frames[f * channels + c] = mSource.Sample(mSent + f, c, mFormat, mRate);
        uint8_t* at = packet.data() + block * kBitSlicedInputBlock;
        SliceInputBlock(frames, channels, at);
        // The last 8 bytes of a block are bytes 24-31 of the second half of frame 8, which carry
        // no sample bits, so the audio is unchanged. This must come after SliceInputBlock, which
        // clears the block.
        if (mLookalike) {
            std::memcpy(at + kBitSlicedInputBlock - 8, &kSentinelHigh, 4);
            std::memcpy(at + kBitSlicedInputBlock - 4, &kSentinelLow, 4);
        }
        mSent += kBitSlicedInputFrames;
    }
    return int(blocks * kBitSlicedInputBlock);
}

// Returns false, with nothing changed, until the clock has made room for a whole packet. Once
// accepted, a packet costs its full credit and is counted, even if it is too short to decode.
bool BulkAudioEndpoints::PacketOut(uint8_t, std::span<const uint8_t> packet)
{
    std::lock_guard<std::mutex> g(mLock);
    const uint32_t perPacket = OutFramesPerPacket();
    if (mOutCredit < perPacket)
        return false;
    mOutCredit -= perPacket;
    ++mPackets;
    if (mShape.plain) {
        // Limits the copy to whole samples and to one packet's worth of frames, so extra bytes at
        // the end are ignored.
        const size_t samples = std::min<size_t>(packet.size() / 4, size_t(perPacket) * mShape.outChannels);
        const size_t at = mReceived.size();
        mReceived.resize(at + samples);
        std::memcpy(mReceived.data() + at, packet.data(), samples * 4);
        return true;
    }
    const uint32_t channels = std::min(mShape.outChannels, kBitSlicedMaxChannels);
    // The old size is kept as an index, not a pointer, because the resize may move the storage.
    const size_t at = mReceived.size();
    if (LargeOutput()) {
        // 20 frames around the two MIDI slots; no control byte.
        if (packet.size() < kBitSlicedLargeOutputBytes)
            return true;
        mReceived.resize(at + size_t(kBitSlicedLargeOutputFrames) * channels);
        UnsliceLargeOutputPacket(packet.data(), channels, mReceived.data() + at);
        const auto [first, second] = kBitSlicedLargeGaps;
        mLastSideBand = {packet[first], packet[second]};
        // Either slot may hold a MIDI byte, and they are appended in packet order. Only the first
        // byte of each 2-byte gap is read.
        for (uint32_t slot : kBitSlicedLargeGaps)
            if (packet[slot] != kNoMidi)
                mMidi.push_back(packet[slot]);
        return true;
    }
    if (packet.size() < kBitSlicedOutputBytes)
        return true;
    mReceived.resize(at + size_t(kBitSlicedOutputFrames) * channels);
    UnsliceOutputPacket(packet.data(), channels, mReceived.data() + at);
    // Both side-band bytes must be present, so the packet needs at least 482 bytes. A packet of
    // just 480 is decoded as audio and leaves the last side band unchanged.
    if (packet.size() > kControlSlot) {
        mLastSideBand = {packet[kMidiSlot], packet[kControlSlot]};
        if (packet[kMidiSlot] != kNoMidi)
            mMidi.push_back(packet[kMidiSlot]);
        if (packet[kControlSlot] != kNoControl)
            mControl.push_back(packet[kControlSlot]);
    }
    return true;
}

} // namespace sim
