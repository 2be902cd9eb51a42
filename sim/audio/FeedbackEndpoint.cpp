/*
 * Answers each poll with a frame count, from the device clock or from a scripted phase. Script
 * replaces the pending phases and PacketIn uses them up, both under one lock. With no phase left,
 * the defaults of Phase give a normal packet.
 */
#include "sim/audio/FeedbackEndpoint.h"

#include <algorithm>
#include <cstring>

namespace sim {

FeedbackEndpoint::FeedbackEndpoint(uint8_t address, uint32_t rate, uint32_t intervalsPerSecond) : mAddress(address)
{
    mClock.Set(rate, intervalsPerSecond);
}

void FeedbackEndpoint::Script(std::initializer_list<Phase> phases)
{
    std::lock_guard<std::mutex> g(mLock);
    mPhases.assign(phases.begin(), phases.end());
}

uint64_t FeedbackEndpoint::PacketsSent() const
{
    std::lock_guard<std::mutex> g(mLock);
    return mSent;
}

int FeedbackEndpoint::PacketIn(uint8_t, std::span<uint8_t> packet)
{
    std::lock_guard<std::mutex> g(mLock);
    // Used-up phases go first, including any scripted with 0 packets, which would otherwise wrap
    // when decremented.
    while (!mPhases.empty() && mPhases.front().packets == 0)
        mPhases.pop_front();
    Phase phase;
    if (!mPhases.empty()) {
        phase = mPhases.front();
        mPhases.front().packets -= 1;
    }
    // The clock runs on whatever the packet reports.
    const uint32_t frames = mClock.Next();
    const size_t bytes = std::min<size_t>(phase.bytes, packet.size());
    std::memset(packet.data(), 0, bytes);
    // A zero-byte phase sends an empty packet, so there is no first byte to write.
    if (bytes > 0)
        packet[0] = uint8_t(phase.count == kClockCount ? frames : uint32_t(phase.count));
    ++mSent;
    return int(bytes);
}

} // namespace sim
