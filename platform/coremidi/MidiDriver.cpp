/*
 * Plays the driver's side of a shared-memory protocol: a table of slots announces the devices, and
 * each device has a message port for requests and two rings of 32-bit packets, one for each
 * direction. AddDevice and ServeGlobal build these through Serve; requests then arrive in Received
 * by way of the run loop, while SendEvent and TakeEvents work on the rings directly. Ring indexes
 * and slot keys are accessed atomically because the other side maps the same memory. Requests are
 * seen only while the loop of the thread that called Serve is running.
 */
#include "platform/coremidi/MidiDriver.h"

#include "platform/system/Log.h"
#include "platform/system/SharedMemory.h"

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <sys/mman.h>
#include <syslog.h>
#include <thread>
#include <unistd.h>

namespace platform::coremidi {

namespace {

// Returns new zero-filled shared memory, or null with the name removed again. The caller has to
// unmap the memory and unlink the name.
[[nodiscard]] void* MapNew(const std::string& name, size_t bytes)
{
    ipc::ShmUnlink(name.c_str()); // a leftover of an earlier run
    // O_EXCL fails if the name has come back since the unlink, so an object made by someone else
    // is not reused.
    int fd = ipc::ShmOpen(name.c_str(), O_RDWR | O_CREAT | O_EXCL, 0600);
    if (fd < 0)
        return nullptr;
    // A new object has size zero, and touching a mapping beyond its end would raise a bus error,
    // so the size is set first. The mapping stays valid after the descriptor is closed.
    void* memory = nullptr;
    if (::ftruncate(fd, off_t(bytes)) == 0)
        memory = ::mmap(nullptr, bytes, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
    ::close(fd);
    // Null means the resize failed; mmap reports its own failure as MAP_FAILED.
    if (memory == MAP_FAILED || !memory) {
        ipc::ShmUnlink(name.c_str());
        return nullptr;
    }
    return memory;
}

// A 32-bit field of a shared record, for atomic access (the records are
// packed, their 32-bit fields lie on 4-byte boundaries).
template <class Record>
std::atomic_ref<uint32_t> Word(Record* record, size_t offset)
{
    return std::atomic_ref<uint32_t>(*reinterpret_cast<uint32_t*>(reinterpret_cast<char*>(record) + offset));
}

} // namespace

// Without a table the object still exists, but AddDevice and ServeUsbDevices refuse to work.
// ServeGlobal does not need the table.
MidiDriver::MidiDriver(uint16_t tableVersion)
{
    mTable = MapNew(kSlotTableName, kSlotTableBytes);
    if (!mTable) {
        log::Writef(log::Channel::System, LOG_ERR, "MIDI driver: cannot create %s", kSlotTableName);
        return;
    }
    Table()->version = tableVersion;
    Table()->slotCount = 0;
}

// The order matters: the timer goes first so that no tick comes in during the teardown, then mUsb,
// which was built on this object, then the devices. The table is unmapped last because Drop still
// clears keys in it.
MidiDriver::~MidiDriver()
{
    if (mTimer) {
        CFRunLoopTimerInvalidate(mTimer);
        CFRelease(mTimer);
    }
    mUsb.reset();
    for (auto& [key, device] : mDevices)
        Drop(*device);
    mDevices.clear();
    if (mTable) {
        ::munmap(mTable, kSlotTableBytes);
        ipc::ShmUnlink(kSlotTableName);
    }
}

// Slots follow the header without a gap. The bound is kMaxSlots, not slotCount, because AddDevice
// fills a new slot before counting it.
DriverSlot* MidiDriver::Slot(size_t index)
{
    if (!mTable || index >= kMaxSlots)
        return nullptr;
    return reinterpret_cast<DriverSlot*>(static_cast<char*>(mTable) + sizeof(SlotTableHeader)) + index;
}

// Equal indexes mean an empty ring. Name and size are kept for DropRing, which needs both.
bool MidiDriver::MakeRing(Ring& ring, const std::string& name, size_t bytes)
{
    ring.memory = MapNew(name, bytes);
    if (!ring.memory)
        return false;
    ring.name = name;
    ring.bytes = bytes;
    ring.header()->readIndex = 0;
    ring.header()->writeIndex = 0;
    ring.header()->capacity = RingCapacity(bytes);
    return true;
}

// Null memory marks a ring that was not made or is already gone, so a repeated call does nothing.
void MidiDriver::DropRing(Ring& ring)
{
    if (!ring.memory)
        return;
    ::munmap(ring.memory, ring.bytes);
    ipc::ShmUnlink(ring.name.c_str());
    ring.memory = nullptr;
}

// Also cleans up a half-built device when Serve fails. The key is cleared first, so a reader that
// goes by the key stops finding the slot before its port and rings disappear.
void MidiDriver::Drop(Device& device)
{
    if (DriverSlot* slot = device.hasSlot ? Slot(device.slot) : nullptr)
        Word(slot, offsetof(DriverSlot, key)).store(0, std::memory_order_release);
    if (device.port) {
        // The port holds a bare pointer to the device; invalidating it ends the callbacks before
        // the device is destroyed.
        CFMessagePortInvalidate(device.port);
        CFRelease(device.source);
        CFRelease(device.port);
        device.port = nullptr;
    }
    DropRing(device.toDriver);
    DropRing(device.fromDriver);
}

// Runs from the port's run loop source. The lock covers the list alone and is released before
// OnRequest, which can therefore call Requests without a deadlock. Null means that there is no
// reply data.
CFDataRef MidiDriver::Received(CFMessagePortRef, SInt32 msgid, CFDataRef, void* info)
{
    auto* device = static_cast<Device*>(info);
    MidiDriver* owner = device->owner;
    {
        std::lock_guard lock(owner->mMutex);
        device->requests.push_back(msgid);
    }
    if (owner->mUsb && device->locationID)
        owner->mUsb->OnRequest(device->locationID, msgid);
    return nullptr;
}

// Refuses a second start and needs the slot table. Call it on the thread whose loop will run,
// since the timer that calls Step every millisecond is added to that loop.
bool MidiDriver::ServeUsbDevices(uint8_t servedInterface)
{
    if (mUsb || !mTable)
        return false;
    mUsb = std::make_unique<UsbMidiDevices>(*this, servedInterface);
    if (!mUsb->Start()) {
        // A set mUsb counts as already serving, so it is cleared to let a later call try again.
        mUsb.reset();
        return false;
    }
    CFRunLoopTimerContext context{0, this, nullptr, nullptr, nullptr};
    constexpr CFTimeInterval kPeriod = 0.001;
    mTimer = CFRunLoopTimerCreate(nullptr, CFAbsoluteTimeGetCurrent() + kPeriod, kPeriod, 0, 0, &Tick, &context);
    CFRunLoopAddTimer(CFRunLoopGetCurrent(), mTimer, kCFRunLoopDefaultMode);
    return true;
}

void MidiDriver::Tick(CFRunLoopTimerRef, void* info) { static_cast<MidiDriver*>(info)->Step(); }

void MidiDriver::Step()
{
    if (mUsb)
        mUsb->Step();
}

bool MidiDriver::UsbInterfaceOpen(uint32_t locationID) const { return mUsb && mUsb->IsOpen(locationID); }

std::vector<UsbMidiDevices::Unserved> MidiDriver::UnservedInterfaces() const
{
    return mUsb ? mUsb->UnservedInterfaces() : std::vector<UsbMidiDevices::Unserved>{};
}

// Location 0 is refused because it marks a free slot in the table and is the key of the global
// device in mDevices.
bool MidiDriver::AddDevice(uint32_t locationID, size_t toDriverBytes, size_t fromDriverBytes)
{
    if (!mTable || !locationID || mDevices.count(locationID))
        return false;
    // A free slot: one cleared by a removed device, else a new one.
    size_t index = Table()->slotCount;
    // Takes the lowest free slot: with slotCount 3 and slot 1 cleared the index becomes 1, and
    // with none cleared it stays 3, a new slot at the end.
    for (size_t i = 0; i < Table()->slotCount && i < kMaxSlots; ++i)
        if (Slot(i)->key == 0)
            index = std::min(index, i);
    if (index >= kMaxSlots)
        return false;

    auto device = std::make_unique<Device>();
    char base[64];
    // Eight hex digits keep the names distinct for each location: 0x14100000 gives
    // TalvoZN.14100000.port and two ring names with the same base.
    std::snprintf(base, sizeof base, "TalvoZN.%08x", unsigned(locationID));
    std::string portName = std::string(base) + ".port";
    if (!Serve(*device, portName, std::string(base) + ".toDriver", toDriverBytes, std::string(base) + ".fromDriver",
               fromDriverBytes))
        return false;
    // Drop clears a slot only if this is set, so it waits until Serve has succeeded.
    device->hasSlot = true;
    device->slot = index;
    device->locationID = locationID;

    DriverSlot* slot = Slot(index);
    std::memset(slot, 0, sizeof *slot);
    std::snprintf(slot->portName, sizeof slot->portName, "%s", portName.c_str());
    std::snprintf(slot->writeRingName, sizeof slot->writeRingName, "%s", device->toDriver.name.c_str());
    slot->writeRingBytes = int32_t(toDriverBytes);
    std::snprintf(slot->readRingName, sizeof slot->readRingName, "%s", device->fromDriver.name.c_str());
    slot->readRingBytes = int32_t(fromDriverBytes);
    // Stored last and with release order: a reader that loads a non-zero key with acquire order
    // also sees the names and sizes written above.
    Word(slot, offsetof(DriverSlot, key)).store(locationID, std::memory_order_release);
    if (index == Table()->slotCount)
        Table()->slotCount = uint16_t(index + 1);
    mDevices[locationID] = std::move(device);
    return true;
}

// The device must already be at its final address, because the port's context points to it. The
// callers keep it in a unique_ptr, so moving that into the map does not move the device.
bool MidiDriver::Serve(Device& device, const std::string& portName, const std::string& toDriverName,
                       size_t toDriverBytes, const std::string& fromDriverName, size_t fromDriverBytes)
{
    device.owner = this;
    if (!MakeRing(device.toDriver, toDriverName, toDriverBytes) ||
        !MakeRing(device.fromDriver, fromDriverName, fromDriverBytes)) {
        Drop(device);
        return false;
    }
    CFStringRef name = CFStringCreateWithCString(nullptr, portName.c_str(), kCFStringEncodingMacRoman);
    CFMessagePortContext context{0, &device, nullptr, nullptr, nullptr};
    device.port = CFMessagePortCreateLocal(nullptr, name, Received, &context, nullptr);
    CFRelease(name);
    if (!device.port) {
        Drop(device);
        return false;
    }
    device.source = CFMessagePortCreateRunLoopSource(nullptr, device.port, 0);
    // Default mode on the calling thread's loop, the same mode that WaitForRequests runs.
    CFRunLoopAddSource(CFRunLoopGetCurrent(), device.source, kCFRunLoopDefaultMode);
    return true;
}

// Uses fixed names and takes no slot. Under key 0 the other methods reach it like a device at
// location 0.
bool MidiDriver::ServeGlobal()
{
    if (mDevices.count(0))
        return false;
    auto device = std::make_unique<Device>();
    if (!Serve(*device, "TalvoZNWritePort", "TalvoZNWriteSharedMem", 0x4000, "TalvoZNSharedMem", 4096))
        return false;
    mDevices[0] = std::move(device);
    return true;
}

void MidiDriver::RemoveDevice(uint32_t locationID)
{
    auto it = mDevices.find(locationID);
    if (it == mDevices.end())
        return;
    Drop(*it->second);
    mDevices.erase(it);
}

MidiDriver::Device* MidiDriver::Find(uint32_t locationID)
{
    auto it = mDevices.find(locationID);
    return it == mDevices.end() ? nullptr : it->second.get();
}

// False for an unknown device, a zero packet or a full ring. One entry stays unused so that full
// and empty differ: with capacity 4, write 3 and read 0, next is 0 and the ring is full with three
// packets.
bool MidiDriver::SendEvent(uint32_t locationID, uint32_t packet)
{
    Device* device = Find(locationID);
    if (!device || !packet)
        return false;
    RingHeader* h = device->fromDriver.header();
    const uint32_t capacity = RingCapacity(device->fromDriver.bytes);
    uint32_t write = Word(h, offsetof(RingHeader, writeIndex)).load(std::memory_order_relaxed) % capacity;
    uint32_t next = (write + 1) % capacity;
    if (next == Word(h, offsetof(RingHeader, readIndex)).load(std::memory_order_acquire))
        return false;
    Word(device->fromDriver.events() + write, 0).store(packet, std::memory_order_relaxed);
    // Release order makes the packet visible before the index that announces it.
    Word(h, offsetof(RingHeader, writeIndex)).store(next, std::memory_order_release);
    return true;
}

// Takes what was there when the write index was read; later packets wait for the next call. With
// capacity 4, read 3 and write 1 it takes entries 3 and 0.
std::vector<uint32_t> MidiDriver::TakeEvents(uint32_t locationID)
{
    std::vector<uint32_t> events;
    Device* device = Find(locationID);
    if (!device)
        return events;
    RingHeader* h = device->toDriver.header();
    const uint32_t capacity = RingCapacity(device->toDriver.bytes);
    uint32_t read = Word(h, offsetof(RingHeader, readIndex)).load(std::memory_order_relaxed) % capacity;
    const uint32_t write = Word(h, offsetof(RingHeader, writeIndex)).load(std::memory_order_acquire) % capacity;
    while (read != write) {
        events.push_back(Word(device->toDriver.events() + read, 0).load(std::memory_order_relaxed));
        read = (read + 1) % capacity;
    }
    // Moved only after the packets are copied out, since this hands their entries back to the
    // writer.
    Word(h, offsetof(RingHeader, readIndex)).store(read, std::memory_order_release);
    return events;
}

// Returns a copy made under the lock, so the caller can go through it while new requests arrive.
std::vector<int32_t> MidiDriver::Requests(uint32_t locationID) const
{
    std::lock_guard lock(mMutex);
    auto it = mDevices.find(locationID);
    return it == mDevices.end() ? std::vector<int32_t>{} : it->second->requests;
}

// Compares count with all requests since the device was added, as no method here shortens the
// list. Call it on the thread whose loop has the port's source.
bool MidiDriver::WaitForRequests(uint32_t locationID, size_t count)
{
    // A request crosses the port on a thread of its own. The bound is real
    // time: under a test's virtual clock the run loop's timed waits pass at
    // once, and a loaded machine's port thread came after them.
    const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (Requests(locationID).size() < count && std::chrono::steady_clock::now() < limit) {
        // Handles at most one source without waiting, so the real-time limit is tested again after
        // each pass.
        CFRunLoopRunInMode(kCFRunLoopDefaultMode, 0.0, true);
        std::this_thread::yield();
    }
    return Requests(locationID).size() >= count;
}

// The pointer leads into the mapping and is valid only until the device is removed.
RingHeader* MidiDriver::ToDriverRing(uint32_t locationID)
{
    Device* device = Find(locationID);
    return device ? device->toDriver.header() : nullptr;
}

RingHeader* MidiDriver::FromDriverRing(uint32_t locationID)
{
    Device* device = Find(locationID);
    return device ? device->fromDriver.header() : nullptr;
}

} // namespace platform::coremidi
