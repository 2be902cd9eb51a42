#pragma once
// The devices the IO entries find without the object map's lock. The map
// publishes a device here under the ID it is first mapped to and withdraws it
// in the same step that takes that ID (or the device) out of the map, so a
// published device is exactly what the map's look-up would give. An IO entry
// holds a slot for its call: one atomic add, two loads and one subtract, no
// lock, no allocation. The map deletes an object only after WaitForReaders,
// which waits on the clock (outside the real-time path) until no entry holds a
// withdrawn slot any more.
//
// The hold (add to the slot's readers, then load the device and the ID) and
// the withdrawal (clear the device, then the deleter's load of the readers)
// are sequentially consistent: either the entry sees the slot cleared, or the
// deleter sees the entry and waits for it. A slot is reused only when it has
// no reader, and its ID is cleared before its new device is stored, so an
// entry never takes another ID's device.
//
// A published device's IO gate counts the slot's readers as operations inside
// (JvASIOCycleGate.h): an entry holding the slot and admitted by the gate
// runs its call without entering the gate again. The slot names that gate,
// and a reuse names the new device's: a withdrawn device's closers stop
// counting the slot then (no entry holds it for them any more), and never
// wait on the new device's IO.
//
// Publish and Withdraw run under the map's lock (one at a time).
#include "drivers/audioserver/Plug-In/JvASIOCycleGate.h"
#include "platform/coreaudio/AudioHardwareBase.h"

#include <atomic>

class JvASPlugInDevice;

class JvASIODeviceSlots {
    struct Slot {
        std::atomic<AudioObjectID> id{kAudioObjectUnknown};
        std::atomic<JvASPlugInDevice*> device{nullptr};
        JvASIOSlotReaders readers;
    };

public:
    static constexpr int kSlots = 8;

    JvASIODeviceSlots() = default;
    JvASIODeviceSlots(const JvASIODeviceSlots&) = delete;
    JvASIODeviceSlots& operator=(const JvASIODeviceSlots&) = delete;

    // Publishes the device under the ID; false (the entries go through the
    // map) when every slot is taken.
    [[nodiscard]] bool Publish(AudioObjectID objectID, JvASPlugInDevice* device);
    // Clears the slot of the ID, or every slot of the device; no wait.
    void WithdrawID(AudioObjectID objectID);
    void WithdrawDevice(const JvASPlugInDevice* device);
    // Returns once no entry holds a withdrawn slot. Not on the real-time path.
    void WaitForReaders();

    // An IO entry's hold on the device published under an ID, for its call.
    class Hold {
    public:
        Hold(JvASIODeviceSlots& slots, AudioObjectID objectID);
        ~Hold()
        {
            if (mSlot)
                mSlot->readers.count.fetch_sub(1, std::memory_order_release);
        }
        Hold(const Hold&) = delete;
        Hold& operator=(const Hold&) = delete;

        // Null when no device is published under the ID.
        JvASPlugInDevice* Device() const { return mDevice; }

    private:
        Slot* mSlot = nullptr;
        JvASPlugInDevice* mDevice = nullptr;
    };

private:
    Slot mSlots[kSlots];
};
