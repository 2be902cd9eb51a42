#pragma once
// What the device link asks of the object that owns it (the remote model).
#include <cstdint>

class CHardwareInterfaceOwner {
public:
    // The link wants to be closed and opened again (after a system wake-up).
    virtual void setReopenRequested() = 0;
    // Send held-back controller events within `budget` bytes of packets.
    virtual void ProcessFilteredEventsQueue(long budget) = 0;
    // The flush's mark: a count of the controller events handed to the
    // owner so far (an owner that holds nothing back: 0).
    virtual uint32_t FilteredEventsMark() { return 0; }
    // The flush's: send the held-back controller events now, whatever their
    // pacing, within `budget` bytes of packets; answers how many of those
    // handed over up to `mark` are still held (none of them, nor a newer
    // value of their slots, went out). 0 once none is: newer ones are not
    // waited for.
    [[nodiscard]] virtual long ReleaseFilteredEvents(long /*budget*/, uint32_t /*mark*/) { return 0; }

protected:
    ~CHardwareInterfaceOwner() = default;
};
