/*
 * Finds synthesizers through IOKit and sends them control requests. tzn_init registers for
 * arrivals and removals, and scanServices then drains both iterators, which lists the devices
 * already present and arms later notices. Each arrival gets a device interface, is filtered by
 * identity, has its descriptor and strings read, and is offered to the virtual AddDevice; each
 * removal goes to RemoveDevice. Later notices arrive only while the thread that called tzn_init
 * runs its run loop in the default mode. References are counted by hand, so every early exit has
 * to give back what was taken.
 */
#include "installer/usbclient/TZN.h"

#include "drivers/common/DeviceIdentities.h"
#include "platform/system/Log.h"
#include "platform/system/Sleep.h"

#include <syslog.h>

#include <algorithm>
#include <cstring>

namespace installer {

using platform::log::Channel;
using platform::log::Writef;

namespace {

constexpr uint64_t kArrivalSettleMs = 100; // before every arrival is looked at
constexpr uint64_t kPlugInRetryMs = 100;
constexpr UInt32 kRequestTimeoutMs = 50;   // no-data and completion time-out of tzn_request
constexpr uint8_t kDescriptorDevice = 1;
constexpr uint8_t kDescriptorString = 3;
constexpr uint8_t kHubClass = 9;
constexpr size_t kDeviceDescriptorSize = 18;
constexpr size_t kStringBufferSize = 258;

// USB words are little-endian: the bytes 00 01 give 0x0100.
uint16_t Word(const uint8_t* bytes) { return uint16_t(bytes[0] | bytes[1] << 8); }

} // namespace

// Derived parts are already gone here, which is harmless because tzn_term calls no virtual method
// and returns at once if it has already run.
TZN::~TZN() { tzn_term(); }

bool TZN::AddDevice(const KTZN_DeviceInfo&) { return false; }

void TZN::RemoveDevice(io_service_t) {}

void TZN::tzn_init()
{
    if (mInitialized)
        return;
    // Set before the setup can fail, so tzn_term also cleans up a partial start. After a failure,
    // another tzn_init does nothing until tzn_term has run.
    mInitialized = true;
    mRunLoop = CFRunLoopGetCurrent();
    mHaveMasterPort = IOMasterPort(bootstrap_port, &mMasterPort) == kIOReturnSuccess;
    if (!mHaveMasterPort)
        return;
    mMatching = IOServiceMatching("IOUSBDevice");
    if (mMatching && mRunLoop) {
        mNotifyPort = IONotificationPortCreate(mMasterPort);
        mRunLoopSource = mNotifyPort ? IONotificationPortGetRunLoopSource(mNotifyPort) : nullptr;
        if (mRunLoopSource)
            CFRunLoopAddSource(mRunLoop, mRunLoopSource, kCFRunLoopDefaultMode);
        // IOServiceAddMatchingNotification consumes one reference to the dictionary. The retain
        // before each call keeps mMatching's own reference for scanServices and for the release in
        // tzn_term.
        CFRetain(mMatching);
        kern_return_t published = IOServiceAddMatchingNotification(mNotifyPort, kIOPublishNotification, mMatching,
                                                                   ServicePublishCallback, this, &mArrivalIterator);
        CFRetain(mMatching);
        kern_return_t terminated = IOServiceAddMatchingNotification(
            mNotifyPort, kIOTerminatedNotification, mMatching, ServiceTerminateCallback, this, &mRemovalIterator);
        // Both registrations must succeed; otherwise scanServices falls back to a single
        // enumeration.
        mArmed = published == kIOReturnSuccess && terminated == kIOReturnSuccess;
    }
    scanServices();
}

void TZN::tzn_term()
{
    if (!mInitialized)
        return;
    // The source leaves the run loop before the port that owns it is destroyed.
    if (mRunLoop && mRunLoopSource)
        CFRunLoopRemoveSource(mRunLoop, mRunLoopSource, kCFRunLoopDefaultMode);
    mRunLoopSource = nullptr; // owned by the notification port
    if (mNotifyPort)
        IONotificationPortDestroy(mNotifyPort);
    mNotifyPort = nullptr;
    if (mArrivalIterator)
        platform::log::LogIfRefused(IOObjectRelease(mArrivalIterator), "IOObjectRelease");
    if (mRemovalIterator)
        platform::log::LogIfRefused(IOObjectRelease(mRemovalIterator), "IOObjectRelease");
    mArrivalIterator = mRemovalIterator = 0;
    mHaveMasterPort = false;
    // Gives back the reference from IOServiceMatching; the retained ones went to the IOKit calls.
    if (mMatching)
        CFRelease(mMatching);
    mMatching = nullptr;
    mRunLoop = nullptr;
    mArmed = false;
    mInitialized = false;
}

void TZN::scanServices()
{
    if (mArmed) {
        // The first drain does two jobs: it reports devices that were present before registration,
        // and it arms the notifications, which do not fire until their iterators have been
        // emptied. With the flag cleared, a further scan would enumerate instead.
        mArmed = false;
        ServicesPublished(mArrivalIterator);
        ServicesTerminated(mRemovalIterator);
        return;
    }
    if (!mMatching)
        return;
    io_iterator_t existing = 0;
    // This lookup consumes a dictionary reference too.
    CFRetain(mMatching);
    if (IOServiceGetMatchingServices(mMasterPort, mMatching, &existing) != kIOReturnSuccess)
        return;
    ServicesPublished(existing);
    platform::log::LogIfRefused(IOObjectRelease(existing), "IOObjectRelease");
}

void TZN::ServicePublishCallback(void* refcon, io_iterator_t iterator)
{
    static_cast<TZN*>(refcon)->ServicesPublished(iterator);
}

void TZN::ServiceTerminateCallback(void* refcon, io_iterator_t iterator)
{
    static_cast<TZN*>(refcon)->ServicesTerminated(iterator);
}

void TZN::ServicesPublished(io_iterator_t iterator)
{
    // Waits once per batch, not per device, and blocks the run loop's thread meanwhile. Changes on
    // the bus during the wait can therefore show up in the same drain.
    platform::SleepMs(kArrivalSettleMs);
    BetweenNotices();
    // The loop must run until the iterator returns 0, or the notification is not armed again. Each
    // service comes with a reference that is released below, so ServicePublished takes its own.
    while (io_service_t service = IOIteratorNext(iterator)) {
        BetweenNotices();
        ServicePublished(service);
        platform::log::LogIfRefused(IOObjectRelease(service), "IOObjectRelease");
    }
}

void TZN::ServicesTerminated(io_iterator_t iterator)
{
    while (io_service_t service = IOIteratorNext(iterator)) {
        BetweenNotices();
        ServiceTerminated(service);
        platform::log::LogIfRefused(IOObjectRelease(service), "IOObjectRelease");
    }
}

void TZN::ServiceTerminated(io_service_t service) { RemoveDevice(service); }

void TZN::ServicePublished(io_service_t service)
{
    // This retain covers the whole method and is released on both ways out.
    platform::log::LogIfRefused(IOObjectRetain(service), "IOObjectRetain");
    IOCFPlugInInterface** plugIn = nullptr;
    SInt32 score = 0;
    if (IOCreatePlugInInterfaceForService(service, kIOUSBDeviceUserClientTypeID, kIOCFPlugInInterfaceID, &plugIn,
                                          &score) != kIOReturnSuccess) {
        // One more try after a pause; if that fails too, plugIn stays null and the device is
        // skipped.
        platform::SleepMs(kPlugInRetryMs);
        plugIn = nullptr;
        platform::log::LogIfRefused(IOCreatePlugInInterfaceForService(service, kIOUSBDeviceUserClientTypeID, kIOCFPlugInInterfaceID, &plugIn,
                                          &score), "IOCreatePlugInInterfaceForService");
    }
    IOUSBDeviceInterface245** device = nullptr;
    if (plugIn) {
        // QueryInterface returns a reference of its own, so the plug-in can be destroyed right
        // after it.
        HRESULT found = (*plugIn)->QueryInterface(plugIn, CFUUIDGetUUIDBytes(kIOUSBDeviceInterfaceID245),
                                                  reinterpret_cast<LPVOID*>(&device));
        platform::log::LogIfRefused(IODestroyPlugInInterface(plugIn), "IODestroyPlugInInterface");
        if (found != S_OK)
            device = nullptr;
    }
    if (!device) {
        Writef(Channel::Console, LOG_INFO, "Scanning a NULL device\n");
        platform::log::LogIfRefused(IOObjectRelease(service), "IOObjectRelease");
        return;
    }

    UInt16 vendor = 0, product = 0;
    UInt32 location = 0;
    // The device is never opened here, so a kernel driver that has seized it does not keep it from
    // being found.
    if ((*device)->GetDeviceVendor(device, &vendor) == kIOReturnSuccess &&
        (*device)->GetDeviceProduct(device, &product) == kIOReturnSuccess &&
        (*device)->GetLocationID(device, &location) == kIOReturnSuccess && isTalvoSynthesizer(vendor, product)) {
        KTZN_DeviceInfo entry{};
        entry.service = service;
        entry.deviceInterface = device;
        entry.info.idVendor = vendor;
        entry.info.idProduct = product;
        entry.info.uniqueLocationID = location;
        UInt8 speed = 0;
        // Speed is optional: if the query fails it stays 0 and the device is still offered.
        if ((*device)->GetDeviceSpeed(device, &speed) == kIOReturnSuccess)
            entry.info.speed = speed;
        if (GetDeviceDescriptor(entry)) {
            // A second retain and reference are taken for the callee before AddDevice runs. If it
            // keeps the entry they belong to it; if it refuses, they are dropped here. The
            // method's own pair is released at the end either way.
            platform::log::LogIfRefused(IOObjectRetain(service), "IOObjectRetain");
            (*device)->AddRef(device);
            if (!AddDevice(entry)) {
                (*device)->Release(device);
                platform::log::LogIfRefused(IOObjectRelease(service), "IOObjectRelease");
            }
        }
    }
    (*device)->Release(device);
    platform::log::LogIfRefused(IOObjectRelease(service), "IOObjectRelease");
}

bool TZN::GetDeviceDescriptor(KTZN_DeviceInfo& entry)
{
    // A nonzero bLength means the entry was already filled.
    if (entry.deviceDescriptor[0] != 0)
        return false;
    IOUSBDeviceInterface245** device = entry.deviceInterface;
    UInt8 deviceClass = 0;
    if (!device || (*device)->GetDeviceClass(device, &deviceClass) != kIOReturnSuccess || deviceClass == kHubClass)
        return false;
    // The device's answer is outside input: only a whole device descriptor counts.
    uint8_t descriptor[kDeviceDescriptorSize] = {};
    // A short answer, a bLength under 18 or another descriptor type rejects the device.
    if (LoadDescriptor(device, kDescriptorDevice, 0, 0, descriptor, kDeviceDescriptorSize) !=
            int(kDeviceDescriptorSize) ||
        descriptor[0] < kDeviceDescriptorSize || descriptor[1] != kDescriptorDevice)
        return false;
    std::memcpy(entry.deviceDescriptor, descriptor, sizeof descriptor);
    TC_DeviceInfo& info = entry.info;
    // Both strings are required: a device whose manufacturer or product index is 0 is not offered
    // to AddDevice.
    if (!GetString(entry, descriptor[14], info.vendorName, sizeof info.vendorName) ||
        !GetString(entry, descriptor[15], info.productName, sizeof info.productName))
        return false;
    info.bcdDevice = Word(descriptor + 12);
    info.maxPacketSize0 = descriptor[7];
    info.iManufacturer = descriptor[14];
    info.iProduct = descriptor[15];
    info.iSerialNumber = descriptor[16];
    info.bNumConfigurations = descriptor[17];
    return true;
}

bool TZN::GetString(KTZN_DeviceInfo& entry, uint8_t stringIndex, char* buffer, size_t size)
{
    if (stringIndex == 0 || !buffer || size == 0)
        return false;
    uint8_t descriptor[kStringBufferSize] = {};
    // 255 is the most a one-byte bLength can declare, and it fits the buffer.
    int length = LoadDescriptor(entry.deviceInterface, kDescriptorString, stringIndex, 0, descriptor, 255);
    // Lengths below 2 must stop here, since length - 2 would wrap to a huge size_t. Exactly 2 is a
    // valid empty string.
    if (length <= 1)
        return false;
    // Only the bytes the device actually sent count, and only as many
    // characters as the buffer holds with its terminator.
    size_t characters = std::min(size_t(length - 2) / 2, size - 1);
    std::memset(buffer, 0, std::min(size_t(length), size));
    // Keeps the low byte of each UTF-16 unit after the two header bytes. "Talvo ZN" arrives as 18
    // bytes: (18 - 2) / 2 = 8 characters.
    for (size_t i = 0; i < characters; ++i)
        buffer[i] = char(descriptor[2 + 2 * i]);
    buffer[characters] = 0;
    return true;
}

int TZN::LoadDescriptor(IOUSBDeviceInterface245** device, uint8_t type, uint8_t index, uint16_t language,
                        void* buffer, uint16_t length)
{
    if (!device || !buffer)
        return -1;
    auto get = [&](uint16_t count, IOUSBDevRequest& request) {
        // A standard IN request to the device, GET_DESCRIPTOR. Type and index share wValue, so
        // string 2 gives 0x0302.
        request = IOUSBDevRequest{0x80, 6, uint16_t(type << 8 | index), language, count, buffer, 0};
        return (*device)->DeviceRequest(device, &request);
    };
    IOUSBDevRequest request{};
    if (type == kDescriptorString) {
        // Strings vary in length, so the first two bytes are read to learn the declared one. An
        // overrun is accepted because a device may send more than the two bytes asked for.
        IOReturn r = get(std::min<uint16_t>(2, length), request);
        if ((r != kIOReturnSuccess && r != kIOReturnOverrun) || request.wLenDone < 1)
            return -1;
        uint8_t declared = *static_cast<uint8_t*>(buffer);
        if (declared == 0)
            return 0;
        // The second read asks for no more than the string declares or the caller allows.
        length = std::min<uint16_t>(declared, length);
    }
    if (get(length, request) != kIOReturnSuccess)
        return -1;
    return int(request.wLenDone);
}

bool TZN::tzn_request(KTZN_DeviceInfo* entry, EReqDirection direction, EReqLevel level, EReqRecipient recipient,
                      EReqRequest request, uint16_t value, uint16_t index, void* buffer, uint16_t length,
                      uint16_t* lengthDone)
{
    // Cleared first, so every failure reports zero bytes moved.
    if (lengthDone)
        *lengthDone = 0;
    if (!entry || !entry->deviceInterface)
        return false;
    IOUSBDeviceInterface245** device = entry->deviceInterface;
    // The three parts occupy separate bits of the request type: IN, VENDOR and DEVICE give 128 |
    // 64 | 0 = 0xC0.
    IOUSBDevRequestTO r{uint8_t(unsigned(direction) | unsigned(level) | unsigned(recipient)), request, value, index, length, buffer, 0,
                        kRequestTimeoutMs, kRequestTimeoutMs};
    IOReturn result = (*device)->DeviceRequestTO(device, &r);
    if (result == kIOReturnSuccess) {
        if (lengthDone)
            *lengthDone = uint16_t(r.wLenDone);
        return true;
    }
    Writef(Channel::Console, LOG_ERR, "Device %p (%s): err %08x on %s %s %s %s %04x %04x\n", static_cast<void*>(entry),
           entry->info.productName, unsigned(result), DirectionLabel(direction), LevelLabel(level),
           RecipientLabel(recipient), RequestLabel(request), value, index);
    return false;
}

} // namespace installer
