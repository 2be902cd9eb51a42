#pragma once
// What the device link asks of the object that owns it (the remote model).

class CHardwareInterfaceOwner {
public:
    // The link wants to be closed and opened again (after a system wake-up).
    virtual void setReopenRequested() = 0;
    // Send held-back controller events within `budget` bytes of packets.
    virtual void ProcessFilteredEventsQueue(long budget) = 0;
    // The flush's: send every held-back controller event now, whatever its
    // pacing, within `budget` bytes of packets; answers the bytes sent, 0
    // once nothing is held back (an owner that holds nothing back).
    virtual long ReleaseFilteredEvents(long) { return 0; }

protected:
    ~CHardwareInterfaceOwner() = default;
};
