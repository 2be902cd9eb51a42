#include "drivers/audioserver/Plug-In/JvASIODeviceSlots.h"

#include "drivers/audioserver/Plug-In/JvASPlugInDevice.h"
#include "platform/system/Sleep.h"

namespace {
// The deleter's wait between looks (an IO operation takes microseconds; one
// waiting for late frames, a few hundred).
constexpr uint64_t kReaderWaitNs = 20'000;
} // namespace

bool JvASIODeviceSlots::Publish(AudioObjectID objectID, JvASPlugInDevice* device)
{
    if (objectID == kAudioObjectUnknown || !device)
        return false;
    for (Slot& slot : mSlots) {
        if (slot.device.load() != nullptr || slot.readers.count.load() != 0)
            continue;
        // Free, or withdrawn with no reader left: an entry that comes now
        // finds no device, or this one under the new ID only.
        slot.id.store(kAudioObjectUnknown);
        // The device's closers wait for this slot's readers from now on (kept
        // after a withdrawal: an entry may still hold the slot), and the
        // previous device's closers no more.
        slot.readers.gate.store(&device->IOGate());
        device->IOGate().SetHeldReaders(&slot.readers);
        slot.device.store(device);
        slot.id.store(objectID);
        return true;
    }
    return false;
}

void JvASIODeviceSlots::WithdrawID(AudioObjectID objectID)
{
    if (objectID == kAudioObjectUnknown)
        return;
    for (Slot& slot : mSlots)
        if (slot.id.load() == objectID)
            slot.device.store(nullptr);
}

void JvASIODeviceSlots::WithdrawDevice(const JvASPlugInDevice* device)
{
    if (!device)
        return;
    for (Slot& slot : mSlots)
        if (slot.device.load() == device)
            slot.device.store(nullptr);
}

void JvASIODeviceSlots::WaitForReaders()
{
    for (Slot& slot : mSlots)
        while (slot.device.load() == nullptr && slot.readers.count.load() != 0)
            platform::SleepFor(kReaderWaitNs);
}

JvASIODeviceSlots::Hold::Hold(JvASIODeviceSlots& slots, AudioObjectID objectID)
{
    if (objectID == kAudioObjectUnknown)
        return;
    for (Slot& slot : slots.mSlots) {
        if (slot.id.load(std::memory_order_relaxed) != objectID)
            continue;
        slot.readers.count.fetch_add(1);
        JvASPlugInDevice* device = slot.device.load();
        if (device && slot.id.load() == objectID) {
            mSlot = &slot;
            mDevice = device;
            return;
        }
        slot.readers.count.fetch_sub(1, std::memory_order_release);
    }
}
