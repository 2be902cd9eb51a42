#pragma once
// The isochronous feedback IN endpoint of a device with an asynchronous
// output: every polled packet reports the sample frames of one service
// interval of the device's clock in its first byte (3 bytes a packet). A
// script of phases makes the device misbehave for a number of packets:
// packets of another size, or a fixed count in place of the clock's.
#include "sim/audio/SampleClock.h"
#include "sim/profile/DeviceProfile.h"

#include <cstdint>
#include <deque>
#include <mutex>

namespace sim {

class FeedbackEndpoint final : public EndpointBehaviour {
public:
    static constexpr uint32_t kPacketBytes = 3;
    static constexpr int kClockCount = -1;

    struct Phase {
        uint32_t packets = 0;
        uint32_t bytes = kPacketBytes;
        int count = kClockCount; // the first byte; kClockCount: the clock's
    };

    FeedbackEndpoint(uint8_t address, uint32_t rate, uint32_t intervalsPerSecond);

    // Phases run in order from the next polled packet; afterwards the
    // endpoint reports its clock again.
    void Script(std::initializer_list<Phase> phases);
    uint64_t PacketsSent() const;

    // EndpointBehaviour
    bool Handles(uint8_t address) const override { return address == mAddress; }
    void StartOfFrame(uint64_t, uint32_t) override {}
    int PacketIn(uint8_t address, std::span<uint8_t> packet) override;
    [[nodiscard]] bool PacketOut(uint8_t, std::span<const uint8_t>) override { return false; }

private:
    const uint8_t mAddress;
    mutable std::mutex mLock;
    SampleClock mClock;
    std::deque<Phase> mPhases;
    uint64_t mSent = 0;
};

} // namespace sim
