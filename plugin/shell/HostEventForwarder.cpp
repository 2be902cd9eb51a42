#include "plugin/shell/HostEventForwarder.h"

#include "plugin/util/MidiShape.h"

#include <algorithm>
#include <cstring>

CHostEventForwarder::CHostEventForwarder(HostMidiTarget& target, CMidiClockGenerator& clock, int32_t partCount)
    : mTarget(target), mClock(clock), mPartCount(std::clamp(partCount, 0, 16))
{
}

void CHostEventForwarder::clearChannelPressure() { std::memset(mChannelPressure, 0, sizeof mChannelPressure); }

void CHostEventForwarder::forward(const VstEvents* events, bool onAudioThread, uint32_t now, int32_t blockFrames)
{
    // An event's offset is held inside the block the host declared: one past
    // it goes at the block's last frame, one before it at frame 0. The offset
    // sets how far the clock runs before the event and where the device link
    // places it; unheld, a deltaFrames near INT32_MAX (a faulty host) sent a
    // clock for every spacing up to it on this thread (millions) and left the
    // next clock billions of frames ahead (no clock for hours), and a
    // negative one reached the device link as a time before the block (-1
    // there means "at once"). The wrappers hold their offsets themselves; a
    // VST 2 host meets this directly. A block size below 1 holds at frame 0.
    const VstInt32 lastFrame = std::max<int32_t>(blockFrames, 1) - 1;
    if (events == nullptr || events->numEvents == 0) {
        return;
    }
    if (events->numEvents < 0) {
        mMalformed.fetch_add(1, std::memory_order_relaxed);
        return;
    }
    bool pressureChanged[16] = {};

    // The host's list runs past the two events the record declares.
    VstEvent* const* list = events->events;
    for (VstInt32 i = 0; i < events->numEvents; ++i) {
        const VstEvent* event = list[i];
        if (event == nullptr) {
            mMalformed.fetch_add(1, std::memory_order_relaxed);
            continue;
        }
        if (event->type != kVstMidiType && event->type != kVstSysExType) {
            continue;
        }
        const bool sysEx = event->type == kVstSysExType;
        const auto* midi = reinterpret_cast<const VstMidiEvent*>(event);
        const auto* dump = reinterpret_cast<const VstMidiSysexEvent*>(event);
        if (sysEx && (dump->sysexDump == nullptr || dump->dumpBytes <= 0)) {
            mMalformed.fetch_add(1, std::memory_order_relaxed);
            continue;
        }
        // Only a whole message goes on, as it was sent: a channel message
        // with its data bytes, or a SysEx from F0 to F7. A data byte with the
        // status bit, a system byte or a dump without its end would reach
        // the synthesizer as another message; it is refused and counted.
        const auto* bytes = reinterpret_cast<const uint8_t*>(sysEx ? dump->sysexDump : midi->midiData);
        if (sysEx ? !midishape::IsSysEx(bytes, static_cast<unsigned long>(dump->dumpBytes))
                  : !midishape::IsChannelMessage(bytes, 1 + unsigned(midishape::ChannelDataBytes(bytes[0])))) {
            mMalformed.fetch_add(1, std::memory_order_relaxed);
            continue;
        }
        // A SysEx record carries its channel in its reserved field (0).
        const uint8_t status = static_cast<uint8_t>(midi->midiData[0]);
        const uint64_t channel = sysEx ? static_cast<uint64_t>(dump->resvd1) : (status & 0x0F);
        if (channel >= static_cast<uint64_t>(mPartCount)) {
            continue;
        }
        const int64_t position = static_cast<int64_t>(mClock.eventOffsetCompensation()) +
                                 std::clamp<VstInt32>(event->deltaFrames, 0, lastFrame);
        mLatestEventPos = std::max(mLatestEventPos, position);

        const int32_t length = sysEx ? 0 : 1 + midishape::ChannelDataBytes(status);
        bool pressure = false;
        if (!sysEx) {
            const uint8_t kind = status & 0xF0;
            if (kind == 0xD0) {
                pressure = true;
                const uint8_t value = static_cast<uint8_t>(midi->midiData[1]);
                if (value != mChannelPressure[channel]) {
                    mChannelPressure[channel] = value;
                    pressureChanged[channel] = true;
                }
            }
        }

        mClock.sendClocksBefore(position + 1, now);

        const bool realtime = (event->flags & kVstMidiEventIsRealtime) != 0;
        if (sysEx) {
            mTarget.sendToDevice(reinterpret_cast<const uint8_t*>(dump->sysexDump), dump->dumpBytes,
                                 realtime ? -1 : position);
            continue;
        }
        if (pressure) {
            continue;
        }
        if (!mRealtimeMidiEvents && realtime) {
            mRealtimeMidiEvents = true;
            mTarget.setRealtimeHeuristic(false);
        }
        mTarget.sendToDevice(reinterpret_cast<const uint8_t*>(midi->midiData), length,
                             !realtime && onAudioThread ? position : -1);
    }

    for (int32_t channel = 0; channel < mPartCount; ++channel) {
        if (pressureChanged[channel]) {
            const uint8_t message[2] = {static_cast<uint8_t>(0xD0 + channel), mChannelPressure[channel]};
            mTarget.sendToDevice(message, 2, mLatestEventPos);
        }
    }
}
