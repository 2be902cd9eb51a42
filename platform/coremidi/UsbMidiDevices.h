#pragma once
// The MIDI driver's device side: through IOKit's user-side notifications it
// finds the USB MIDI streaming interfaces that kernel drivers publish. The
// sound engine's interface of a device gets the driver's slot keyed by the
// device's location ID; a start request on the slot's port opens the
// interface as a user-space client, 'stop' closes it, and the slot goes when
// the interface is terminated. Packets the clients write into the slot's
// ring go to the OUT pipe at each Step; packets from the IN pipe go into the
// ring towards the clients. Other MIDI interfaces (the synthesizer's MIDI
// ports) are recorded and left unserved.
//
// Everything runs on the run loop of the thread that called Start.
#include "platform/coremidi/UsbMidiInterface.h"
#include "platform/iokit/user/IOKitLib.h"

#include <cstdint>
#include <memory>
#include <vector>

namespace platform::coremidi {

class MidiDriver;

class UsbMidiDevices {
public:
    struct Unserved {
        uint32_t locationID;
        uint8_t interfaceNumber;
        bool operator==(const Unserved&) const = default;
    };

    UsbMidiDevices(MidiDriver& driver, uint8_t servedInterface);
    ~UsbMidiDevices();
    UsbMidiDevices(const UsbMidiDevices&) = delete;
    UsbMidiDevices& operator=(const UsbMidiDevices&) = delete;

    // Arms the notifications on the calling thread's run loop and serves
    // the interfaces published already.
    [[nodiscard]] bool Start();
    // A request that arrived on the port of the slot of `locationID`.
    void OnRequest(uint32_t locationID, int32_t msgid);
    // Moves what the clients wrote into the rings to the OUT pipes.
    void Step();

    bool IsOpen(uint32_t locationID) const;
    const std::vector<Unserved>& UnservedInterfaces() const { return mUnserved; }

private:
    struct Served {
        io_service_t service = 0;
        uint32_t locationID = 0;
        std::unique_ptr<UsbMidiInterface> link;
    };

    static void Published(void* refcon, io_iterator_t iterator);
    static void Terminated(void* refcon, io_iterator_t iterator);
    void Serve(io_service_t service);
    void Drop(io_service_t service);
    Served* Find(uint32_t locationID);
    const Served* Find(uint32_t locationID) const;

    MidiDriver& mDriver;
    uint8_t mServedInterface;
    IONotificationPortRef mPort = nullptr;
    io_iterator_t mPublished = 0;
    io_iterator_t mTerminated = 0;
    std::vector<Served> mServed;
    std::vector<Unserved> mUnserved;
};

} // namespace platform::coremidi
