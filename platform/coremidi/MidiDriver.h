#pragma once
// The synthesizer's MIDI driver as its clients see it: it publishes the slot
// table in named shared memory, and for each device it serves a message
// port and two event rings (one towards it, one from it). Tests plug
// devices in and out, play the synthesizer's side of the rings, read the
// requests the driver received and damage the shared records on purpose.
//
// With ServeUsbDevices it also is the driver's device side: the devices are
// the USB MIDI interfaces that kernel drivers publish, and their rings are
// bridged to the interfaces' pipes (UsbMidiDevices.h). A process holds one
// driver.
#include "platform/coremidi/MidiDriverLayout.h"
#include "platform/coremidi/UsbMidiDevices.h"
#include "platform/corefoundation/CFMessagePort.h"

#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace platform::coremidi {

class MidiDriver {
public:
    // Creates the slot table with the given version; Running() tells whether
    // that worked.
    explicit MidiDriver(uint16_t tableVersion = 2);
    // The driver going away: ports invalidated, every shared memory unlinked.
    ~MidiDriver();
    MidiDriver(const MidiDriver&) = delete;
    MidiDriver& operator=(const MidiDriver&) = delete;

    bool Running() const { return mTable != nullptr; }

    // Serves a device: its rings (sizes in bytes) and its port, whose
    // requests arrive on the calling thread's run loop; then its slot.
    [[nodiscard]] bool AddDevice(uint32_t locationID, size_t toDriverBytes = 0x4000, size_t fromDriverBytes = 0x4000);
    // Serves the global port "TalvoZNWritePort" and rings "TalvoZNSharedMem"
    // (4096 bytes, from the driver) and "TalvoZNWriteSharedMem" (0x4000
    // bytes, towards it); the operations below reach them with location 0.
    [[nodiscard]] bool ServeGlobal();
    // Stops serving a device: its slot is cleared, port and rings go.
    void RemoveDevice(uint32_t locationID);

    // The device side: from now on the USB MIDI interface `servedInterface`
    // (the sound engine's) of every device is served, found through IOKit
    // notifications on the calling thread's run loop, which also moves the
    // rings' packets every millisecond. Step does that move at once.
    [[nodiscard]] bool ServeUsbDevices(uint8_t servedInterface = 4);
    void Step();
    // Whether the interface of the device at `locationID` is open (started).
    bool UsbInterfaceOpen(uint32_t locationID) const;
    // The MIDI interfaces found and left unserved.
    std::vector<UsbMidiDevices::Unserved> UnservedInterfaces() const;

    // The synthesizer's side: puts an event into the ring towards the
    // client (false when full), takes every event the client wrote.
    [[nodiscard]] bool SendEvent(uint32_t locationID, uint32_t packet);
    std::vector<uint32_t> TakeEvents(uint32_t locationID);

    // Requests received on a device's port, oldest first.
    std::vector<int32_t> Requests(uint32_t locationID) const;
    // Runs the calling thread's run loop until the device received `count`
    // requests in total (real-time bound only against a hung caller).
    [[nodiscard]] bool WaitForRequests(uint32_t locationID, size_t count);

    // The shared records, for tests that damage them.
    SlotTableHeader* Table() { return reinterpret_cast<SlotTableHeader*>(mTable); }
    DriverSlot* Slot(size_t index);
    RingHeader* ToDriverRing(uint32_t locationID);
    RingHeader* FromDriverRing(uint32_t locationID);

private:
    struct Ring {
        std::string name;
        void* memory = nullptr;
        size_t bytes = 0;
        RingHeader* header() const { return static_cast<RingHeader*>(memory); }
        uint32_t* events() const { return reinterpret_cast<uint32_t*>(header() + 1); }
    };
    struct Device {
        MidiDriver* owner = nullptr;
        uint32_t locationID = 0;
        bool hasSlot = false;
        size_t slot = 0;
        Ring toDriver;
        Ring fromDriver;
        CFMessagePortRef port = nullptr;
        CFRunLoopSourceRef source = nullptr;
        std::vector<int32_t> requests;
    };

    static CFDataRef Received(CFMessagePortRef port, SInt32 msgid, CFDataRef data, void* info);
    [[nodiscard]] static bool MakeRing(Ring& ring, const std::string& name, size_t bytes);
    // Rings and port of a device record; false (nothing left) on failure.
    [[nodiscard]] bool Serve(Device& device, const std::string& portName, const std::string& toDriverName, size_t toDriverBytes,
               const std::string& fromDriverName, size_t fromDriverBytes);
    static void DropRing(Ring& ring);
    void Drop(Device& device);
    Device* Find(uint32_t locationID);

    static void Tick(CFRunLoopTimerRef timer, void* info);

    void* mTable = nullptr;
    mutable std::mutex mMutex; // guards the request lists
    std::map<uint32_t, std::unique_ptr<Device>> mDevices;
    std::unique_ptr<UsbMidiDevices> mUsb;
    CFRunLoopTimerRef mTimer = nullptr;
};

} // namespace platform::coremidi
