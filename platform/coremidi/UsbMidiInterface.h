#pragma once
// One USB MIDI streaming interface served by the MIDI driver as a user-space
// client: opened on a start request, it keeps one bulk read pending on its
// IN pipe (every packet read goes to the sink) and writes the packets it is
// given to its OUT pipe, one transfer at a time, in order. Completions run on
// the run loop of the thread that opened it. Closing aborts both pipes.
#include "platform/usb/user/IOUSBInterfaceInterface.h"

#include <array>
#include <cstdint>
#include <deque>
#include <functional>
#include <vector>

namespace platform::coremidi {

class UsbMidiInterface {
public:
    using PacketSink = std::function<void(uint32_t packet)>;

    // Takes over one reference of `itf`.
    UsbMidiInterface(IOUSBInterfaceInterface** itf, PacketSink sink);
    ~UsbMidiInterface();
    UsbMidiInterface(const UsbMidiInterface&) = delete;
    UsbMidiInterface& operator=(const UsbMidiInterface&) = delete;

    // Opens the interface, finds its bulk pipes and starts reading; false
    // (logged) when the interface cannot be had.
    [[nodiscard]] bool Open();
    void Close();
    bool IsOpen() const { return mOpen; }

    // Queues packets for the OUT pipe (nothing while closed).
    void Write(const std::vector<uint32_t>& packets);
    // Packets queued or in flight towards the device.
    size_t PendingOut() const { return mPending.size() + mInFlight.size() / 4; }

private:
    static constexpr size_t kTransferBytes = 64; // one full-speed bulk packet
    static void ReadDone(void* refcon, IOReturn result, void* arg0);
    static void WriteDone(void* refcon, IOReturn result, void* arg0);
    void Read();
    void Kick();

    IOUSBInterfaceInterface** mItf;
    PacketSink mSink;
    uint8_t mInPipe = 0;
    uint8_t mOutPipe = 0;
    bool mOpen = false;
    bool mReading = false; // a read is in flight (or its completion not yet delivered)
    std::array<uint8_t, kTransferBytes> mIn{};
    std::vector<uint8_t> mInFlight; // the write in flight
    std::deque<uint32_t> mPending;
};

} // namespace platform::coremidi
