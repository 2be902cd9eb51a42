// The device object's vendor async transport: two shared areas of 32 blocks
// through which transfers over the synthesizer's vendor bulk pipes are
// queued and their completions collected, in submission order.
#include "drivers/client/device/IOHelpers.h"
#include "drivers/tools/StepLog.h"
#include "drivers/client/device/QvOSXDevice.h"
#include "platform/system/Sleep.h"

#include <cstring>
#include <thread>

namespace {

constexpr uint32_t kMaxTransfer = 1024;
constexpr unsigned kAsyncAreaTypeRead = 6;
constexpr unsigned kAsyncAreaTypeWrite = 7;

uint32_t stateOf(const AsyncTransportBlock& block)
{
    return __atomic_load_n(&block.mState, __ATOMIC_ACQUIRE);
}

void setState(AsyncTransportBlock& block, uint32_t state)
{
    atomicWrite(reinterpret_cast<volatile int*>(&block.mState), int(state));
}

[[nodiscard]] eJV_IO_RESULT resultOf(uint32_t state)
{
    switch (state) {
    case 4:
        return kJVIOFailed4;
    case 5:
        return kJVIOFailed5;
    case 6:
        return kJVIOFailed6;
    default:
        return kJVIOFailed;
    }
}

// A submission's use of an area: counted before it looks at the area, so
// that a close either finds it counted (and waits for it) or has taken the
// area away before the submission looked.
class VendorSubmitScope {
public:
    explicit VendorSubmitScope(std::atomic<int>& submits) : mSubmits(submits) { ++mSubmits; }
    ~VendorSubmitScope() { --mSubmits; }
    VendorSubmitScope(const VendorSubmitScope&) = delete;
    VendorSubmitScope& operator=(const VendorSubmitScope&) = delete;

private:
    std::atomic<int>& mSubmits;
};

} // namespace

uint32_t QvOSXDevice::vendorAsyncOpen()
{
    if (!isDeviceOpen() || mpAsyncIn.load() || mpAsyncOut.load())
        return kAsyncNotPossible;
    // Initialised before they are published to the submissions.
    auto* in = static_cast<AsyncTransportData*>(mapSharedMemory(kAsyncAreaTypeRead, sizeof(AsyncTransportData)));
    auto* out = static_cast<AsyncTransportData*>(mapSharedMemory(kAsyncAreaTypeWrite, sizeof(AsyncTransportData)));
    const bool opened = in && out && callDriver(Req_OpenAsyncVendorInterface);
    if (opened) {
        in->init();
        out->init();
    }
    mpAsyncIn = in;
    mpAsyncOut = out;
    if (!in || !out) {
        logIfRefused(vendorAsyncClose(), "vendorAsyncClose");
        return kAsyncNotPossible;
    }
    return opened ? 0 : kAsyncNotPossible; // refused: the areas stay mapped until vendorAsyncClose
}

uint32_t QvOSXDevice::vendorAsyncAbortPendingRequests()
{
    logIfFailed(callDriver(Req_AbortAsyncVendorInterface), "callDriver Req_AbortAsyncVendorInterface");
    return 0;
}

// Rule of the transport: a check and a close exclude each other through
// mAsyncLock, and the areas are unmapped only by a holder of it. A close
// asked for from a completion callback (on the thread of the check that
// holds the lock) would wait for itself: the check makes it instead, after
// the callback, and reports nothing more. Submissions take no lock (one
// thread per direction submits); a close takes the areas away first, then
// waits for the submissions that took one before (mAsyncSubmits), and only
// then aborts what is pending and unmaps. Before, a submission that had
// read the area went on writing into it after the close had unmapped it.
//
// | meeting                                 | outcome                        | test                    |
// |-----------------------------------------|--------------------------------|-------------------------|
// | close during a submission               | waits for it, then unmaps      | DeviceLifeTest AClose...|
// | submission after the close took the area| answers "not possible" (2)     | the same                |
// | close from a completion callback        | made by the check after it     | DeviceIOTest ACompletion|
// | check during a close, close during check| excluded by mAsyncLock         | DeviceLifeSequences     |
uint32_t QvOSXDevice::vendorAsyncClose()
{
    if (mAsyncCheckThread.load() == std::this_thread::get_id()) {
        mAsyncCloseDeferred = true;
        return 0;
    }
    while (mAsyncLock.fetch_add(1) + 1 != 1) {
        mAsyncLock.fetch_sub(1);
        platform::SleepMs(1);
    }
    const uint32_t result = vendorAsyncCloseHeld();
    mAsyncLock.fetch_sub(1);
    return result;
}

uint32_t QvOSXDevice::vendorAsyncCloseHeld()
{
    AsyncTransportData* const in = mpAsyncIn.exchange(nullptr);
    AsyncTransportData* const out = mpAsyncOut.exchange(nullptr);
    while (mAsyncSubmits.load() != 0)
        platform::SleepMs(1);
    const uint32_t result = vendorAsyncAbortPendingRequests();
    if (in)
        logIfRefused(IOConnectUnmapMemory(mConnection, kAsyncAreaTypeRead, mach_task_self(), mach_vm_address_t(uintptr_t(in))), "IOConnectUnmapMemory");
    if (out)
        logIfRefused(IOConnectUnmapMemory(mConnection, kAsyncAreaTypeWrite, mach_task_self(), mach_vm_address_t(uintptr_t(out))), "IOConnectUnmapMemory");
    logIfFailed(callDriver(Req_CloseAsyncVendorInterface), "callDriver Req_CloseAsyncVendorInterface");
    return result;
}

uint32_t QvOSXDevice::vendorAsyncSubmit(AsyncTransportData* area, uint32_t& fillIndex, const void* data,
                                        void* destination, uint32_t length, void* refCon, uint32_t startRequest)
{
    AsyncTransportBlock& block = area->mBlocks[fillIndex % AsyncTransportData::kBlockCount];
    if (stateOf(block) != AsyncTransportBlock::kFree)
        return kAsyncNoFreeBlock;
    if (data)
        std::memcpy(block.mData, data, length);
    block.mLength = length;
    block.mRefCon = uint64_t(uintptr_t(refCon));
    block.mDestination = uint64_t(uintptr_t(destination));
    setState(block, AsyncTransportBlock::kSubmitted);
    if (__atomic_add_fetch(&area->mPending, 1, __ATOMIC_SEQ_CST) == 1 && !callDriver(startRequest)) {
        __atomic_sub_fetch(&area->mPending, 1, __ATOMIC_SEQ_CST);
        setState(block, AsyncTransportBlock::kFree);
        return kAsyncNotPossible;
    }
    AsyncTransportData::inc(fillIndex);
    return kAsyncQueued;
}

uint32_t QvOSXDevice::vendorAsyncWrite(const void* data, uint32_t length, void* refCon)
{
    VendorSubmitScope submitting(mAsyncSubmits);
    AsyncTransportData* const area = mpAsyncOut.load();
    if (!area)
        return kAsyncNotPossible;
    if (!data || length == 0 || length > kMaxTransfer)
        return kAsyncBadArgument;
    return vendorAsyncSubmit(area, area->mWriteIndex, data, nullptr, length, refCon, Req_StartAsyncWrite);
}

uint32_t QvOSXDevice::vendorAsyncRead(void* destination, uint32_t length, void* refCon)
{
    VendorSubmitScope submitting(mAsyncSubmits);
    AsyncTransportData* const area = mpAsyncIn.load();
    if (!area)
        return kAsyncNotPossible;
    if (!destination || length == 0 || length > kMaxTransfer)
        return kAsyncBadArgument;
    return vendorAsyncSubmit(area, area->mReadIndex, nullptr, destination, length, refCon, Req_StartAsyncRead);
}

int QvOSXDevice::vendorAsyncCheck(VendorAsyncCallback inCallback, VendorAsyncCallback outCallback, void* context)
{
    const int seen = mAsyncLock.fetch_add(1) + 1;
    if (seen != 1) {
        mAsyncLock.fetch_sub(1);
        return seen;
    }
    mAsyncCheckThread = std::this_thread::get_id();
    vendorAsyncCheckIn(inCallback, context);
    if (!mAsyncCloseDeferred)
        vendorAsyncCheckOut(outCallback, context);
    mAsyncCheckThread = std::thread::id();
    if (mAsyncCloseDeferred) {
        mAsyncCloseDeferred = false;
        logIfRefused(vendorAsyncCloseHeld(), "vendorAsyncCloseHeld");
    }
    return mAsyncLock.fetch_sub(1) - 1;
}

void QvOSXDevice::vendorAsyncCollect(AsyncTransportData* area, uint32_t& doneIndex, bool copyData,
                                     VendorAsyncCallback callback, void* context)
{
    const std::atomic<AsyncTransportData*>* const mapped = copyData ? &mpAsyncIn : &mpAsyncOut;
    for (uint32_t checked = 0; checked < AsyncTransportData::kBlockCount; ++checked) {
        AsyncTransportBlock& block = area->mBlocks[doneIndex % AsyncTransportData::kBlockCount];
        const uint32_t state = stateOf(block);
        if (state <= AsyncTransportBlock::kPending)
            return; // the next in submission order is not done yet
        void* refCon = reinterpret_cast<void*>(uintptr_t(block.mRefCon));
        if (state == AsyncTransportBlock::kCompleted) {
            // The kernel wrote the length; a transfer is never more than one block.
            const uint32_t length = block.mLength <= kMaxTransfer ? block.mLength : kMaxTransfer;
            if (copyData && block.mDestination)
                std::memcpy(reinterpret_cast<void*>(uintptr_t(block.mDestination)), block.mData, length);
            if (callback)
                callback(context, refCon, kJVIOSuccess, int(length));
        } else if (callback) {
            callback(context, refCon, resultOf(state), 0);
        }
        // The callback closed the transport (the close is made after the
        // check) or, called without the check, unmapped this very area: the
        // block is not touched again.
        if (mAsyncCloseDeferred || mapped->load() != area)
            return;
        setState(block, AsyncTransportBlock::kFree);
        AsyncTransportData::inc(doneIndex);
    }
}

void QvOSXDevice::vendorAsyncCheckOut(VendorAsyncCallback callback, void* context)
{
    if (AsyncTransportData* const area = mpAsyncOut.load())
        vendorAsyncCollect(area, area->mWriteDoneIndex, false, callback, context);
}

void QvOSXDevice::vendorAsyncCheckIn(VendorAsyncCallback callback, void* context)
{
    if (AsyncTransportData* const area = mpAsyncIn.load())
        vendorAsyncCollect(area, area->mReadDoneIndex, true, callback, context);
}
