#pragma once
// One isochronous audio endpoint of a simulated device: its format (from the
// alternate setting in force), its sample rate (set by the audio class
// request) and its clock. IN streams send what the source gives at the
// clock's count per interval; OUT streams decode into the sink.
#include "sim/audio/AudioSink.h"
#include "sim/audio/AudioSource.h"
#include "sim/audio/SampleClock.h"

#include "platform/usb/DeviceModel.h"

#include <cstdint>
#include <span>

namespace sim {

class IsochronousStream {
public:
    explicit IsochronousStream(uint8_t address) : mAddress(address) {}

    uint8_t Address() const { return mAddress; }
    bool IsIn() const { return (mAddress & 0x80) != 0; }

    // Alternate with this endpoint selected: the format and how many service
    // intervals a second has (1000 per frame, 8000 per microframe).
    void Start(const PcmFormat& format, uint32_t intervalsPerSecond);
    void Stop();
    bool Active() const { return mActive; }
    const PcmFormat& Format() const { return mFormat; }

    // False for a rate the format does not offer.
    [[nodiscard]] bool SetRate(uint32_t rate);
    uint32_t Rate() const { return mRate; }
    // The audio class sampling-frequency request addressed to this endpoint
    // (SET_CUR or GET_CUR, 3 bytes little-endian); other requests stall.
    platform::usb::ControlReply SamplingFrequencyRequest(const platform::usb::SetupPacket& setup,
                                                         std::span<uint8_t> data);

    // A service interval begins: the clock moves on whether or not the host
    // polls this interval.
    void Tick();
    // The sample frames of the current interval.
    uint32_t CurrentFrames() const { return mCount; }
    uint64_t Position() const { return mPosition; }

    size_t In(std::span<uint8_t> packet);
    void Out(std::span<const uint8_t> packet, uint64_t usbFrame);

    AudioSource& Source() { return mSource; }
    AudioSink& Sink() { return mSink; }

private:
    uint8_t mAddress;
    bool mActive = false;
    PcmFormat mFormat;
    uint32_t mIntervals = 1000;
    uint32_t mRate = 0;
    SampleClock mClock;
    uint64_t mPosition = 0; // first sample frame of the current interval
    uint32_t mCount = 0;
    AudioSource mSource;
    AudioSink mSink;
};

} // namespace sim
