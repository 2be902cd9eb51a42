#pragma once
// Ties the synthesizer's MIDI time-stamp clock to positions in its audio
// stream. A reset message restarts the synthesizer's clock, and it marks
// that moment with a short pulse on its USB channels 4 and 5; the pulse's
// position in the output converters' rings becomes the clock offset that
// MIDI time stamps are measured from.
//
// Cycle: scheduled (a countdown that signal on channels 2-5 postpones) ->
// waiting (marker search) -> synchronised (watch); any anomaly schedules a
// new reset. The IO thread runs the cycle; the MIDI thread may restart the
// countdown or schedule a reset, so every field is atomic.
#include "device/sysex/SysExHeader.h"

#include <atomic>

class CTimeStampSync {
public:
    static constexpr int kChannels = 6;             // USB channels of the synthesizer
    static constexpr long kSignalLevel = 0x80000;   // signal that postpones or breaks sync
    static constexpr long kMarkerLevel = 0x300000;  // the marker pulse
    static constexpr long kPostpone = 44100;        // countdown after signal or a note
    // The reset message, sent on the normal cable.
    static constexpr unsigned char kResetMessage[11] = {
        talvo::sysex::kStart, talvo::sysex::kManufacturer[0], talvo::sysex::kManufacturer[1],
        talvo::sysex::kManufacturer[2], 0x01, talvo::sysex::kDeviceId, 0x73, 0x00, 0x22, 0x00, talvo::sysex::kEnd};

    // Reset after `ms`, then wait up to `waitMs` for the marker (host rate).
    void schedule(double hostRate, long ms, long waitMs);
    // Unschedules and stops waiting (the link closes).
    void cancel();
    // A note or transport activity: the reset waits another kPostpone samples.
    void postpone();
    void setHostRate(double hostRate) { mHostRate.store(hostRate, std::memory_order_relaxed); }

    // One IO cycle over the de-interleaved USB channels (kChannels of them,
    // `frames` samples each). `writePosition` is output converter 0's write
    // position before the block. Marker samples are zeroed in place.
    // Answers true when the reset message is due now.
    bool process(int* const* usb, long frames, long writePosition, long usbBlockSize);

    bool isScheduled() const { return mScheduled.load(std::memory_order_relaxed); }
    bool isWaiting() const { return mWaiting.load(std::memory_order_relaxed); }
    long countdown() const { return mCountdown.load(std::memory_order_relaxed); }
    long waitLimit() const { return mWaitLimit.load(std::memory_order_relaxed); }
    long samplesSinceReset() const { return mSinceReset.load(std::memory_order_relaxed); }
    double clockOffset() const { return mClockOffset.load(std::memory_order_relaxed); }

private:
    bool count(int* const* usb, long frames);
    void search(int* const* usb, long frames, long writePosition, long usbBlockSize);
    void watch(int* const* usb);

    std::atomic<double> mHostRate{44100.0};
    std::atomic<bool> mScheduled{false};
    std::atomic<bool> mWaiting{false};
    std::atomic<long> mCountdown{0};
    std::atomic<long> mSinceReset{0};
    std::atomic<long> mWaitLimit{0};
    std::atomic<double> mClockOffset{0.0};
};
