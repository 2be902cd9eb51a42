/*
 * Carries MIDI both ways through one memory block shared with the kernel driver, with driver
 * requests for control. Open maps the block, matches the device by the IDs stored in it, then
 * hands over a semaphore and attaches. Send fills an output queue and asks the driver to process
 * it, while Receive empties an input ring without any request. The atomics order payload against
 * counts and indices for one producer and one consumer, so two threads must not send to the same
 * port at once.
 */
#include "sim/rig/MidiClient.h"
#include "sim/rig/ReleaseHeld.h"
#include "platform/system/testing/SetupStep.h"

#include "drivers/common/records/DriverProtocol.h"
#include "platform/iokit/user/IOKitLib.h"
#include "platform/mach/MachSemaphore.h"
#include "platform/mach/MachTypes.h"

#include <cstring>

namespace sim::rig {

namespace {

// The MIDI block's shared format, as a client reads it: little-endian, the
// queues' counts changed only by atomic add.
constexpr uint64_t kBlockSize = 459564;
constexpr uint64_t kVendorAt = 0;
constexpr uint64_t kProductAt = 2;
constexpr uint64_t kOutputAt = 780;
// A queue is a 4-byte count, 65536 data bytes and a 16-bit write index at 4 + 65536 = 65540; two
// more bytes fill it up to 65544.
constexpr uint64_t kQueueSize = 65544;
constexpr uint32_t kQueueBytes = 65536;
constexpr uint64_t kQueueDataAt = 4;
constexpr uint64_t kQueueWriteAt = 65540;
// The two output queues end here: 780 + 2 * 65544 = 131868.
constexpr uint64_t kInputAt = 131868;
// The frames take 163840 bytes and the read and write indices 8 more. Two rings of 163848 bytes
// from 131868 on end at 459564, the block size that Open insists on.
constexpr uint64_t kRingSize = 8192 * 20 + 8;
constexpr uint32_t kRingFrames = 8192;
constexpr uint64_t kFrameSize = 20;
constexpr uint64_t kFrameCountAt = 8;
constexpr uint64_t kFrameDataAt = 12;
constexpr uint64_t kRingReadAt = 163840;
constexpr uint64_t kRingWriteAt = 163844;
constexpr uint32_t kRequestCall = 0;

template <class T> T* at(uint8_t* block, uint64_t offset) { return reinterpret_cast<T*>(block + offset); }

} // namespace

bool MidiClient::Open(uint16_t vendor, uint16_t product)
{
    io_iterator_t services = 0;
    if (IOServiceGetMatchingServices(kIOMasterPortDefault, IOServiceMatching(kDriverServiceClass), &services) !=
        kIOReturnSuccess)
        return false;
    while (io_service_t service = IOIteratorNext(services)) {
        io_connect_t connection = 0;
        const bool opened = IOServiceOpen(service, mach_task_self(), UCT_MIDI, &connection) == kIOReturnSuccess;
        sim::ReleaseHeld(service);
        if (!opened)
            continue;
        mach_vm_address_t address = 0;
        mach_vm_size_t size = 0;
        if (IOConnectMapMemory(connection, SMT_MIDI, mach_task_self(), &address, &size, kIOMapAnywhere) ==
                kIOReturnSuccess &&
            size == kBlockSize) {
            mConnection = connection;
            mBlock = reinterpret_cast<uint8_t*>(uintptr_t(address));
            mBlockSize = size;
            // The IDs can be read only from the mapped block, so each candidate is opened and
            // mapped before it can be turned down.
            if ((!vendor || VendorID() == vendor) && (!product || ProductID() == product))
                break;
            Close();
            continue;
        }
        (void)IOServiceClose(connection); // the test client ends: nothing left to undo
    }
    sim::ReleaseHeld(services);
    if (!mBlock)
        return false;
    semaphore_t wakeUp = 0;
    // Without a semaphore Open still goes on: mWakeUp stays 0 and WaitForInput returns false at
    // once.
    if (semaphore_create(mach_task_self(), &wakeUp, SYNC_POLICY_FIFO, 0) == KERN_SUCCESS)
        mWakeUp = wakeUp;
    if (Request(Req_MidiConnect, mWakeUp) != kIOReturnSuccess || Request(Req_MidiAttach, 1) != kIOReturnSuccess) {
        Close();
        return false;
    }
    return true;
}

void MidiClient::Close()
{
    // A second call, or one after a failed Open, ends here. Otherwise the driver is detached while
    // the block is still mapped, and the semaphore goes last, after the connection that could
    // signal it.
    if (!mConnection)
        return;
    if (mBlock) {
        platform::test::RequireStep(Request(Req_MidiAttach, 0) == 0, "Request");
        (void)IOConnectUnmapMemory(mConnection, SMT_MIDI, mach_task_self(), mach_vm_address_t(uintptr_t(mBlock))); // the test client ends: nothing left to undo
    }
    (void)IOServiceClose(mConnection); // the test client ends: nothing left to undo
    mConnection = 0;
    mBlock = nullptr;
    if (mWakeUp)
        (void)semaphore_destroy(mach_task_self(), mWakeUp); // the test client ends: nothing left to undo
    mWakeUp = 0;
}

bool MidiClient::WaitForInput(uint32_t timeoutMs)
{
    if (!mWakeUp)
        return false;
    // 1500 ms becomes 1 s and 500,000,000 ns, which keeps the nanosecond part below one second.
    const mach_timespec_t wait{timeoutMs / 1000, int(timeoutMs % 1000) * 1'000'000};
    return semaphore_timedwait(mWakeUp, wait) == KERN_SUCCESS;
}

uint16_t MidiClient::VendorID() const { return mBlock ? *at<uint16_t>(mBlock, kVendorAt) : 0; }
uint16_t MidiClient::ProductID() const { return mBlock ? *at<uint16_t>(mBlock, kProductAt) : 0; }

int32_t MidiClient::Request(uint32_t code, uint32_t word)
{
    OSXDispatch record{};
    record.iReq = code;
    record.body.words[0] = word;
    size_t outSize = sizeof record;
    // The same record serves as request and reply, so the reply overwrites it; callers get just
    // the result code.
    return IOConnectCallStructMethod(mConnection, kRequestCall, &record, sizeof record, &record, &outSize);
}

uint32_t MidiClient::Send(int port, const std::vector<uint8_t>& bytes)
{
    if (!mBlock || port < 0 || port > 1)
        return 0;
    uint8_t* queue = mBlock + kOutputAt + uint64_t(port) * kQueueSize;
    uint32_t* count = at<uint32_t>(queue, 0);
    uint16_t* write = at<uint16_t>(queue, kQueueWriteAt);
    uint32_t stored = 0;
    for (uint8_t b : bytes) {
        // A full queue ends the loop and the remaining bytes are not stored, so the caller has to
        // compare the result with the size it passed.
        if (__atomic_load_n(count, __ATOMIC_ACQUIRE) >= kQueueBytes)
            break;
        const uint16_t w = __atomic_load_n(write, __ATOMIC_ACQUIRE);
        queue[kQueueDataAt + w] = b;
        __atomic_store_n(write, uint16_t(w + 1), __ATOMIC_RELEASE); // wraps at 65536
        // The count is raised last, so a consumer that sees the new count also finds the byte in
        // place. An atomic add is needed because the other side changes the count too.
        __atomic_fetch_add(count, 1u, __ATOMIC_ACQ_REL);
        ++stored;
    }
    // The request goes out even when no byte was stored, so a full queue is still set going.
    platform::test::RequireStep(Request(Req_ProcessMidi) == 0, "Request");
    return stored;
}

std::vector<uint8_t> MidiClient::Receive(int ring)
{
    std::vector<uint8_t> bytes;
    if (!mBlock || ring < 0 || ring > 1)
        return bytes;
    uint8_t* base = mBlock + kInputAt + uint64_t(ring) * kRingSize;
    uint32_t* read = at<uint32_t>(base, kRingReadAt);
    const uint32_t* write = at<uint32_t>(base, kRingWriteAt);
    for (;;) {
        const uint32_t r = __atomic_load_n(read, __ATOMIC_ACQUIRE) % kRingFrames;
        uint8_t* frame = base + r * kFrameSize;
        uint32_t* count = at<uint32_t>(frame, kFrameCountAt);
        const uint32_t n = __atomic_load_n(count, __ATOMIC_ACQUIRE);
        // Equal indices alone do not mean an empty ring, as a full one has them too; the frame's
        // own count tells the two apart. A frame with count 0 before the write index is passed
        // over without adding bytes.
        if (n == 0 && r == __atomic_load_n(write, __ATOMIC_ACQUIRE) % kRingFrames)
            break;
        // A frame has room for 20 - 12 = 8 data bytes, so a larger count is capped there to stay
        // inside the frame.
        bytes.insert(bytes.end(), frame + kFrameDataAt, frame + kFrameDataAt + (n > 8 ? 8 : n));
        // The count is cleared before the read index moves on, from 8191 back to 0 at the end. A
        // count left standing would make an old frame look filled on the next lap.
        __atomic_store_n(count, 0u, __ATOMIC_RELEASE);
        __atomic_store_n(read, (r + 1) % kRingFrames, __ATOMIC_RELEASE);
    }
    return bytes;
}

} // namespace sim::rig
