/*
 * Registers and removes the driver's personalities, finds the driver's service on a USB nub and
 * steps its service thread. The variants that carry a behaviour record all pass through one
 * file-local helper. Manual mode has to be chosen before a driver creates its service thread,
 * because StepService refuses a thread that is not manual.
 */
#include "sim/rig/KernelDriverAccess.h"

#include "drivers/common/DeviceIdentities.h"

#include "drivers/kernel/driver/QvDevice.h"
#include "drivers/kernel/driver/QvKernelDeviceTalvo.h"
#include "drivers/kernel/driver/TalvoPersonality.h"
#include "drivers/kernel/support/KeThread.h"
#include "platform/iokit/kernel/IOService.h"
#include "platform/usb/IOUSBDevice.h"

#include <cstring>

namespace sim::rig::kernel {

void SetManualServiceThreads(bool manual) { KeThread::setManualStep(manual); }

void InstallPersonalities() { installTalvoPersonalities(); }

void RemovePersonalities() { removeDriverPersonalities(); }

void AddPersonality(uint16_t vendor, uint16_t product)
{
    OSDictionary* personality = createDriverPersonality(vendor, product, false);
    platform::iokit::AddPersonality(personality);
    // The dictionary is released once it has been handed over, so this function keeps no reference
    // of its own.
    personality->release();
}

namespace {

void addPersonality(uint16_t vendor, uint16_t product, const APISpecificFeatures& record)
{
    OSDictionary* personality = createDriverPersonality(vendor, product, record);
    platform::iokit::AddPersonality(personality);
    personality->release();
}

} // namespace

void AddBulkPersonality(uint16_t vendor, uint16_t product, uint8_t inputs, uint8_t outputs)
{
    addPersonality(vendor, product, bulkStreamingRecord(inputs, outputs));
}

void AddThirtySeriesPersonality(bool rawMidi)
{
    addPersonality(kVantrelVendorID, kKRN30ProductID, thirtySeriesRecord(rawMidi));
}

void AddRawMidiPersonality(uint16_t vendor, uint16_t product) { addPersonality(vendor, product, rawMidiRecord()); }

void AddKarnStereoPersonality(uint16_t vendor, uint16_t product)
{
    APISpecificFeatures record = karnStereoRecord();
    // The flag goes into a local copy of the record, so it reaches this personality alone.
    record.setFeature(kSpecFeatureUSB1ModeInStatus);
    addPersonality(vendor, product, record);
}

void AddPersonality(uint16_t vendor, uint16_t product, const void* bytes, size_t size)
{
    APISpecificFeatures record{};
    // A shorter input leaves the rest of the record at its initial values, and a longer one is cut
    // at the record's size.
    std::memcpy(&record, bytes, size < sizeof record ? size : sizeof record);
    addPersonality(vendor, product, record);
}

IOService* ServiceOn(IOUSBDevice* nub)
{
    // A client of another class also gives null, as the cast checks the type. The result is not
    // retained for the caller.
    return nub ? OSDynamicCast(QvKernelDeviceTalvo, nub->getClient()) : nullptr;
}

bool StepService(IOService* service)
{
    auto* driver = OSDynamicCast(QvKernelDeviceTalvo, service);
    QvDevice* device = driver ? driver->getDevice() : nullptr;
    if (!device || !device->mRTThread.isManual())
        return false;
    return device->mRTThread.step();
}

} // namespace sim::rig::kernel
