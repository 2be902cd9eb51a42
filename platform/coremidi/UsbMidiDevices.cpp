/*
 * Turns IOKit notifications about USB MIDI interfaces into driver slots and carries packets
 * between a slot's rings and the interface's pipes. Start arms two notifications: a published
 * interface goes through Serve, which claims a slot and then builds the link, and a terminated one
 * goes through Drop, which undoes both. OnRequest opens or closes the link, and Step hands it what
 * clients wrote, while incoming packets reach the driver through the link's sink. The list of
 * served interfaces joins these paths and owns the IOKit reference and the link. Teardown takes
 * the link first, then the slot, because the sink sends into that slot's ring.
 */
#include "platform/coremidi/UsbMidiDevices.h"

#include "platform/coremidi/MidiDriver.h"
#include "platform/system/Log.h"

#include <algorithm>
#include <syslog.h>

namespace platform::coremidi {

namespace {

constexpr SInt32 kAudioClass = 1;
constexpr SInt32 kMidiStreamingSubClass = 3;

// Puts the first character in the top byte, so "st01" becomes 0x73743031 on any byte order and
// ASCII codes compare as numbers in the order of their text.
constexpr int32_t FourCC(const char (&code)[5])
{
    return int32_t(uint32_t(uint8_t(code[0])) << 24 | uint32_t(uint8_t(code[1])) << 16 |
                   uint32_t(uint8_t(code[2])) << 8 | uint32_t(uint8_t(code[3])));
}

// The range covers only the last digit, 0x73743031 to 0x73743039. "stop" is 0x73746f70 and lies
// above it, so it never counts as a start.
bool IsStart(int32_t msgid) { return msgid >= FourCC("st01") && msgid <= FourCC("st09"); }

// {"IOProviderClass": "IOUSBInterface", class 1, subclass 3}.
CFMutableDictionaryRef MidiStreamingMatching()
{
    CFMutableDictionaryRef matching = IOServiceMatching("IOUSBInterface");
    for (auto [key, value] : {std::pair{CFSTR("bInterfaceClass"), kAudioClass},
                              std::pair{CFSTR("bInterfaceSubClass"), kMidiStreamingSubClass}}) {
        CFNumberRef number = CFNumberCreate(nullptr, kCFNumberSInt32Type, &value);
        // The dictionary retains the number, so the reference created here can be given back at
        // once.
        CFDictionarySetValue(matching, key, number);
        CFRelease(number);
    }
    return matching;
}

// The interface interface of a published interface (one reference), or null.
IOUSBInterfaceInterface** InterfaceOf(io_service_t service)
{
    IOCFPlugInInterface** plugIn = nullptr;
    SInt32 score = 0;
    if (IOCreatePlugInInterfaceForService(service, kIOUSBInterfaceUserClientTypeID, kIOCFPlugInInterfaceID, &plugIn,
                                          &score) != kIOReturnSuccess ||
        !plugIn)
        return nullptr;
    // Stays null when the query fails, and the caller has to check for that.
    IOUSBInterfaceInterface** itf = nullptr;
    (*plugIn)->QueryInterface(plugIn, CFUUIDGetUUIDBytes(kIOUSBInterfaceInterfaceID),
                              reinterpret_cast<LPVOID*>(&itf));
    (void)IODestroyPlugInInterface(plugIn); // the interface asked for holds its own reference
    return itf;
}

// Gives back a reference this list holds: refused only for a name that is no
// object, past undoing where the list lets go.
void Release(io_object_t object) { (void)IOObjectRelease(object); }

} // namespace

UsbMidiDevices::UsbMidiDevices(MidiDriver& driver, uint8_t servedInterface)
    : mDriver(driver), mServedInterface(servedInterface)
{
}

// Undoes each served interface in the same order as Drop, then gives up the iterators and the
// notification port they came from.
UsbMidiDevices::~UsbMidiDevices()
{
    for (Served& served : mServed) {
        served.link.reset();
        mDriver.RemoveDevice(served.locationID);
        Release(served.service);
    }
    // An iterator is still 0 when Start did not run or failed before filling it in.
    for (io_iterator_t it : {mPublished, mTerminated})
        if (it)
            Release(it);
    if (mPort)
        IONotificationPortDestroy(mPort);
}

bool UsbMidiDevices::Start()
{
    if (mPort)
        return true;
    mPort = IONotificationPortCreate(kIOMasterPortDefault);
    if (!mPort)
        return false;
    CFRunLoopAddSource(CFRunLoopGetCurrent(), IONotificationPortGetRunLoopSource(mPort), kCFRunLoopDefaultMode);
    // Each registration consumes one reference to its matching dictionary, so both calls build
    // their own.
    if (IOServiceAddMatchingNotification(mPort, kIOPublishNotification, MidiStreamingMatching(), &Published, this,
                                         &mPublished) != kIOReturnSuccess ||
        IOServiceAddMatchingNotification(mPort, kIOTerminatedNotification, MidiStreamingMatching(), &Terminated,
                                         this, &mTerminated) != kIOReturnSuccess) {
        log::Writef(log::Channel::System, LOG_ERR, "MIDI driver: no notifications of USB MIDI interfaces");
        return false;
    }
    // IOKit reports nothing further until an iterator has been emptied. Draining both here arms
    // the notifications, and the first drain also serves interfaces published before Start.
    Published(this, mPublished);
    Terminated(this, mTerminated);
    return true;
}

void UsbMidiDevices::Published(void* refcon, io_iterator_t iterator)
{
    auto* self = static_cast<UsbMidiDevices*>(refcon);
    // The reference that IOIteratorNext returns passes to Serve, so it is not released here.
    while (io_service_t service = IOIteratorNext(iterator))
        self->Serve(service);
}

void UsbMidiDevices::Terminated(void* refcon, io_iterator_t iterator)
{
    auto* self = static_cast<UsbMidiDevices*>(refcon);
    // This reference belongs to the iterator's result and is separate from the one kept in the
    // served list, which Drop gives back.
    while (io_service_t service = IOIteratorNext(iterator)) {
        self->Drop(service);
        Release(service);
    }
}

// Owns the reference to the service from here on: each early return releases it along with the
// interface, and success stores it in the served list.
void UsbMidiDevices::Serve(io_service_t service)
{
    IOUSBInterfaceInterface** itf = InterfaceOf(service);
    UInt8 number = 0;
    UInt32 location = 0;
    if (!itf || (*itf)->GetInterfaceNumber(itf, &number) != kIOReturnSuccess ||
        (*itf)->GetLocationID(itf, &location) != kIOReturnSuccess) {
        if (itf)
            (*itf)->Release(itf);
        Release(service);
        return;
    }
    if (number != mServedInterface) {
        log::Writef(log::Channel::System, LOG_INFO, "MIDI driver: interface %u of 0x%08x is not served",
                    unsigned(number), unsigned(location));
        mUnserved.push_back({location, number});
        (*itf)->Release(itf);
        Release(service);
        return;
    }
    // The lookup comes first, so a location already served does not reach AddDevice. The slot must
    // exist before the link, whose sink writes into the slot's ring.
    if (Find(location) || !mDriver.AddDevice(location)) {
        log::Writef(log::Channel::System, LOG_ERR, "MIDI driver: no slot for the MIDI interface of 0x%08x",
                    unsigned(location));
        (*itf)->Release(itf);
        Release(service);
        return;
    }
    // The sink captures the driver and the location rather than a list entry, because entries move
    // when the vector grows or erases.
    MidiDriver& driver = mDriver;
    auto link = std::make_unique<UsbMidiInterface>(
        itf, [&driver, location](uint32_t packet) {
            if (!driver.SendEvent(location, packet))
                log::Writef(log::Channel::System, LOG_ERR, "MIDI driver: ring of 0x%08x full, packet dropped",
                            unsigned(location));
        });
    // The link sits behind a unique_ptr, so its address, which pending USB completions carry,
    // stays the same when the vector moves its entries.
    mServed.push_back({service, location, std::move(link)});
}

void UsbMidiDevices::Drop(io_service_t service)
{
    // Compares the kernel objects behind the handles instead of relying on equal handle values.
    auto it = std::find_if(mServed.begin(), mServed.end(),
                           [service](const Served& s) { return IOObjectIsEqualTo(s.service, service); });
    // Termination is also reported for interfaces that were left unserved, and these have no
    // entry.
    if (it == mServed.end())
        return;
    it->link.reset();
    mDriver.RemoveDevice(it->locationID);
    Release(it->service);
    mServed.erase(it);
}

UsbMidiDevices::Served* UsbMidiDevices::Find(uint32_t locationID)
{
    auto it = std::find_if(mServed.begin(), mServed.end(),
                           [locationID](const Served& s) { return s.locationID == locationID; });
    return it == mServed.end() ? nullptr : &*it;
}

const UsbMidiDevices::Served* UsbMidiDevices::Find(uint32_t locationID) const
{
    // Reuses the non-const search, which changes nothing, and hands the result out as const again.
    return const_cast<UsbMidiDevices*>(this)->Find(locationID);
}

bool UsbMidiDevices::IsOpen(uint32_t locationID) const
{
    const Served* served = Find(locationID);
    return served && served->link->IsOpen();
}

// Requests for an unknown location and codes other than start and stop are ignored. A repeated
// start is harmless, since Open returns true at once when already open.
void UsbMidiDevices::OnRequest(uint32_t locationID, int32_t msgid)
{
    Served* served = Find(locationID);
    if (!served)
        return;
    if (IsStart(msgid))
        platform::log::LogIfFailed(served->link->Open(), "opening a served MIDI interface");
    else if (msgid == FourCC("stop"))
        served->link->Close();
}

void UsbMidiDevices::Step()
{
    // Closed links are skipped before TakeEvents empties the ring, so packets written before a
    // start wait there and leave once the interface is open.
    for (Served& served : mServed)
        if (served.link->IsOpen())
            served.link->Write(mDriver.TakeEvents(served.locationID));
}

} // namespace platform::coremidi
