#include "drivers/client/api/TalvoClient.h"
#include "drivers/tools/StepLog.h"

#include "drivers/client/api/TalvoClientPrivate.h"
#include "drivers/client/device/QvOSXDevice.h"
#include "drivers/client/discovery/OSXDeviceManager.h"
#include "drivers/tools/QvIOTrace.h"

#include <algorithm>
#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <limits>
#include <mutex>
#include <new>

namespace {

// ---- where a call is made ----------------------------------------------------------------------
//
// Each callback of a client is told inside a frame of that client on the
// calling thread, so a tc_ call knows whether, and inside which of its own
// client's callbacks, it is made (the rule's table is in TalvoClient.h).
// The frames are linked on the stack: nothing is allocated, also not on the
// IO cycle's thread.
enum class Inside { Nothing, IOProc, Attached, Detached, Message };

const char* nameOf(Inside inside)
{
    switch (inside) {
    case Inside::IOProc:
        return "usbIOProc";
    case Inside::Attached:
        return "talvoAttached";
    case Inside::Detached:
        return "talvoDetached";
    case Inside::Message:
        return "usbMessage";
    case Inside::Nothing:
        break;
    }
    return "";
}

class CallbackFrame;
thread_local CallbackFrame* tFrames = nullptr;

class CallbackFrame {
public:
    // `record`: inside usbIOProc, the record the IOProc was registered with.
    CallbackFrame(const TalvoClient* client, Inside inside, TalvoClientPrivate* record = nullptr)
        : mClient(client), mInside(inside), mRecord(record), mOuter(tFrames)
    {
        tFrames = this;
    }
    ~CallbackFrame() { tFrames = mOuter; }
    CallbackFrame(const CallbackFrame&) = delete;
    CallbackFrame& operator=(const CallbackFrame&) = delete;

    // The innermost callback of `client` the calling thread is inside, or null.
    static const CallbackFrame* find(const TalvoClient* client)
    {
        for (const CallbackFrame* frame = tFrames; frame; frame = frame->mOuter)
            if (frame->mClient == client)
                return frame;
        return nullptr;
    }
    // The same when that callback is usbIOProc, or null.
    static const CallbackFrame* cycleOf(const TalvoClient* client)
    {
        const CallbackFrame* frame = find(client);
        return frame && frame->mInside == Inside::IOProc ? frame : nullptr;
    }
    // The innermost usbIOProc of any client the calling thread is inside
    // (the thread is an IO cycle, real-time whoever's callback it runs), or null.
    static const CallbackFrame* anyCycle()
    {
        for (const CallbackFrame* frame = tFrames; frame; frame = frame->mOuter)
            if (frame->mInside == Inside::IOProc)
                return frame;
        return nullptr;
    }
    // Where a call of `client` that may be made only outside every
    // callback of its own and every IO cycle is made: the frame that
    // refuses it, or null.
    static const CallbackFrame* refusingEnd(const TalvoClient* client)
    {
        const CallbackFrame* frame = find(client);
        return frame ? frame : anyCycle();
    }
    Inside inside() const { return mInside; }
    TalvoClientPrivate* record() const { return mRecord; }

private:
    const TalvoClient* mClient;
    Inside mInside;
    TalvoClientPrivate* mRecord;
    CallbackFrame* mOuter;
};

// A call refused where it is made, changing nothing. Inside usbIOProc (the
// IO cycle: no print, no lock, no allocation there) it is kept in the
// device's IO event log, which the next stop or close made off the cycle
// writes to the log; elsewhere it is said on stderr, as the API's other
// misuses are, and traced. `call` is a text of static storage.
void refuse(const TalvoClient* client, const CallbackFrame& frame, const char* call)
{
    if (frame.inside() == Inside::IOProc) {
        if (QvOSXDevice* device = frame.record() ? frame.record()->mpDevice : nullptr)
            device->mIOEvents.post(IOEventLog::kCallRefused, uint64_t(uintptr_t(call)), uint64_t(uintptr_t(client)));
        return;
    }
    QvIOTrace t(call, const_cast<void*>(static_cast<const void*>(client)));
    t.trace("refused from inside a callback");
    std::fprintf(stderr, "TalvoClient(%p)::%s - not from inside %s\n", static_cast<const void*>(client), call,
                 nameOf(frame.inside()));
}

// Refuses the call when it is made inside the callback of `frame` (null:
// not inside one); true when refused.
[[nodiscard]] bool refusedIn(const TalvoClient* client, const CallbackFrame* frame, const char* call)
{
    if (!frame)
        return false;
    refuse(client, *frame, call);
    return true;
}

// ---- the record's life -------------------------------------------------------------------------
//
// A call takes the client's record with a count (under one short lock that
// is held for nothing else), so tc_term, which lets go of the client's
// pointer first, frees the record only after the last call holding it has
// ended: a call made on another thread meanwhile finds no record (its
// empty answer) or a record whose device and discovery tc_term has taken.
std::mutex& recordsLock()
{
    static std::mutex lock;
    return lock;
}

TalvoClientPrivate* takeRecord(TalvoClient* client)
{
    std::lock_guard lock(recordsLock());
    TalvoClientPrivate* data = client->mpPrivateData;
    if (data)
        ++data->mUsers;
    return data;
}

void dropRecord(TalvoClientPrivate* data)
{
    if (!data)
        return;
    bool last = false;
    {
        std::lock_guard lock(recordsLock());
        last = --data->mUsers == 0 && data->mDetached;
    }
    if (last)
        delete data;
}

// The client's pointer lets go of the record; false when it already had.
[[nodiscard]] bool detachRecord(TalvoClient* client, TalvoClientPrivate* data)
{
    std::lock_guard lock(recordsLock());
    if (data->mDetached)
        return false;
    data->mDetached = true;
    if (client->mpPrivateData == data)
        client->mpPrivateData = nullptr;
    return true;
}

// One tc_ call's hold on its client's record and lock. Inside the client's
// own usbIOProc, on the IO cycle's thread, neither is taken: the call uses
// the record the IOProc was registered with, which lives while the IOProc
// is registered (tc_term closes the device, which removes the IOProc after
// the cycle's walk, before it frees the record), and no lock: its holder
// may be waiting for that very cycle to end (tc_close removing the IOProc),
// and the device cannot change under the callback meanwhile (a close waits
// for the walk before it lets go of the device).
//
// Inside another client's usbIOProc the call is refused whatever it is
// (its refusal kept by the cycle's device), and it answers as without a
// record: the cycle is real-time (the client's locks may be held by a
// thread that waits for this very cycle or for one of its own client's,
// which may be calling here), and the cycle's record is not this client's,
// whose device its own close may let go of at any moment.
class ClientCall {
public:
    // `name`: the call's name, a text of static storage.
    ClientCall(TalvoClient* client, const char* name)
        : mClient(client), mName(name), mCycle(CallbackFrame::cycleOf(client)),
          mOtherCycle(mCycle ? nullptr : CallbackFrame::anyCycle()),
          mData(mCycle ? mCycle->record() : mOtherCycle ? nullptr : takeRecord(client))
    {
        if (mOtherCycle)
            refuse(client, *mOtherCycle, name);
        else if (mData && !mCycle)
            mLock = std::unique_lock(mData->mLock);
    }
    ~ClientCall()
    {
        if (mCycle || mOtherCycle)
            return;
        if (mLock.owns_lock())
            mLock.unlock();
        dropRecord(mData);
    }
    ClientCall(const ClientCall&) = delete;
    ClientCall& operator=(const ClientCall&) = delete;

    // Inside the client's own usbIOProc.
    bool inCycle() const { return mCycle != nullptr; }
    // The call is refused where it is made: inside the client's own
    // usbIOProc (for the calls that may not run there; said once), or
    // inside another client's (every call, said already). True when refused.
    [[nodiscard]] bool refusedHere() const { return mOtherCycle || refusedIn(mClient, mCycle, mName); }
    TalvoClientPrivate* data() const { return mData; }
    QvOSXDevice* device() const { return mData ? mData->mpDevice : nullptr; }
    OSXDeviceManager* manager() const { return mData ? mData->mpDeviceManager : nullptr; }

private:
    const TalvoClient* const mClient;
    const char* const mName;
    const CallbackFrame* const mCycle;      // the client's own usbIOProc's frame, when inside it
    const CallbackFrame* const mOtherCycle; // another client's usbIOProc's frame, when inside one
    TalvoClientPrivate* const mData;
    std::unique_lock<platform::RecursiveMutex> mLock;
};

// Arguments wider than the device's 32-bit words are held to the largest
// word instead of being cut to their low half.
unsigned heldTo32Bits(unsigned long value)
{
    return value > 0xFFFFFFFFul ? 0xFFFFFFFFu : unsigned(value);
}

[[nodiscard]] OSStatus TalvoPluginAudioDeviceIOProc(UInt32 frames, const AudioTimeStamp* now, const AudioBufferList* input,
                                      const AudioTimeStamp*, AudioBufferList* output, const AudioTimeStamp*,
                                      void* clientData)
{
    // Registered with the client's record (tc_open).
    auto* record = static_cast<TalvoClientPrivate*>(clientData);
    TalvoClient* client = record ? record->mLink.client() : nullptr;
    if (!client || !input || !output || input->mNumberBuffers != 1 || output->mNumberBuffers != 1)
        return 0;
    const AudioBuffer& in = input->mBuffers[0];
    const AudioBuffer& out = output->mBuffers[0];
    if (!in.mData && !out.mData)
        return 0;
    CallbackFrame frame(client, Inside::IOProc, record);
    client->usbIOProc(frames, in.mNumberChannels, in.mDataByteSize, static_cast<int*>(in.mData),
                      out.mNumberChannels, out.mDataByteSize, static_cast<int*>(out.mData),
                      now ? (unsigned long)(now->mSampleTime) : 0);
    return 0;
}

void* const kIOProc = reinterpret_cast<void*>(&TalvoPluginAudioDeviceIOProc);

QvOSXDevice* asDevice(OSXManagedDevice* device)
{
    return static_cast<QvOSXDevice*>(device);
}

void* idOf(QvOSXDevice* device)
{
    return device ? static_cast<void*>(static_cast<OSXManagedDevice*>(device)) : nullptr;
}

// The device's operations are called as they are: each request of theirs
// holds the connection's request record (the IO thread's too) around itself
// and its reply, and only there. The client API holds it itself only where
// it fills the record and reads the reply (tc_getNumOfHubs): never across a
// wait, such as a rate change's wait for the IO cycle, whose IOProc may make
// a request of its own.

// A version word, read from the open device when not cached yet.
unsigned long cachedVersion(std::atomic<unsigned long>& cache, QvOSXDevice* device,
                            uint32_t (JvAudioPluginClassCommons::*read)())
{
    if (cache.load() == 0 && device)
        cache = (device->*read)();
    return cache.load();
}

// The commons answer -1 (4294967295 here) when the kernel did not answer the
// status or the bandwidth request. Kept: the kernel answers both whenever
// the connection stands (they are plain reads of its words); they fail only
// when the service has gone, and the program is told detached next (its
// calls then answer without a device).
long configStatusOf(QvOSXDevice* device)
{
    return device ? long(device->getConfigStatus()) : 0;
}

long intParamOf(QvOSXDevice* device, E_TC_INT_PARAM param)
{
    if (!device)
        return -1;
    switch (param) {
    case E_TC_INPUTS_EXCLUSIVE:
        return device->getInputsExclusive();
    case E_TC_OUTPUTS_EXCLUSIVE:
        return device->getOutputsExclusive();
    }
    return -1;
}

// Closes the open device: its IOProc stopped and removed, the reference
// dropped. With the record's lock held, not from inside usbIOProc.
void closeOpen(TalvoClientPrivate& data)
{
    QvOSXDevice* device = data.mpDevice;
    if (!device)
        return;
    device->onDeviceStopProcOrID(kIOProc);
    logIfFailed(device->removeIOProc(TalvoPluginAudioDeviceIOProc), "removeIOProc");
    data.mpDevice = nullptr;
    device->decReferences();
}

// What the client API reads of each client slot, read once. The kernel and
// the library's IO threads write the slots meanwhile, so every word is read
// with its own atomic load, never copied whole.
struct ClientSlotView {
    uint64_t mClientID;
    uint32_t mProcessID;
    uint32_t mIOBufferSize;
};
struct ClientTable {
    ClientSlotView slots[kDriverClientSlots];
};

// False without a device or its state block.
[[nodiscard]] bool copyTable(QvOSXDevice* device, ClientTable& table)
{
    const DriverSM* sm = device ? device->JvAudioPluginClassCommons::m_pDriverSM : nullptr;
    if (!sm)
        return false;
    for (unsigned i = 0; i < kDriverClientSlots; ++i)
        table.slots[i] = {sm->mClients[i].mClientID.load(), sm->mClients[i].mProcessID.load(),
                          sm->mClients[i].mIOBufferSize.load()};
    return true;
}

bool isPluginMasterOf(QvOSXDevice* device)
{
    ClientTable table;
    if (!copyTable(device, table))
        return false;
    const uint64_t self = device->JvAudioPluginClassCommons::mClientID;
    for (const ClientSlotView& slot : table.slots)
        if (slot.mClientID != 0 && slot.mClientID != self)
            return false;
    return true;
}

// The fields of a control request the device's kernel request can carry:
// the enumerations' own values (a value between them is a program's
// mistake, not a request), and data for every byte.
[[nodiscard]] bool requestArgumentsFit(const TalvoClient* client, EReqDirection direction, EReqLevel level,
                         EReqRecipient recipient, const char* data, unsigned short length)
{
    const int d = int(direction), l = int(level), r = int(recipient);
    if ((d != REQ_OUT && d != REQ_IN) || (l != REQ_STANDARD && l != REQ_CLASS && l != REQ_VENDOR) ||
        r < REQ_DEVICE || r > REQ_OTHER) {
        std::fprintf(stderr, "TalvoClient(%p)::tc_request - direction %d, level %d, recipient %d\n",
                     static_cast<const void*>(client), d, l, r);
        return false;
    }
    if (!data && length > 0) {
        std::fprintf(stderr, "TalvoClient(%p)::tc_request - no buffer for %u bytes\n",
                     static_cast<const void*>(client), unsigned(length));
        return false;
    }
    return true;
}

} // namespace

void TalvoClientLink::talvoAttached(void* id)
{
    CallbackFrame frame(mClient, Inside::Attached);
    mClient->talvoAttached(id);
}

void TalvoClientLink::talvoDetached(void* id)
{
    CallbackFrame frame(mClient, Inside::Detached);
    mClient->talvoDetached(id);
}

void TalvoClientLink::usbMessage(void* id, long kind, long a, long b)
{
    CallbackFrame frame(mClient, Inside::Message);
    mClient->usbMessage(id, kind, a, b);
}

void TalvoClientLink::closeIfOpen(void* id)
{
    ClientCall call(mClient, "tc_close");
    if (call.data() && call.device() && idOf(call.device()) == id)
        closeOpen(*call.data());
}

TalvoClient::TalvoClient() : mpPrivateData(nullptr), mpCallName(nullptr) {}

bool TalvoClient::tc_init()
{
    if (refusedIn(this, CallbackFrame::refusingEnd(this), "tc_init"))
        return false;
    QvIOTrace t("TalvoClient::tc_init", static_cast<void*>(this));
    TalvoClientPrivate* data = nullptr;
    {
        std::lock_guard records(recordsLock());
        if (mpPrivateData) {
            t.trace("already initialised");
            std::fprintf(stderr, "TalvoClient(%p)::tc_init - already initialised\n", static_cast<void*>(this));
            return false;
        }
        data = new (std::nothrow) TalvoClientPrivate(this);
        if (!data) {
            t.trace("create mpPrivateData failed");
            return false;
        }
        data->mUsers = 1;
        mpPrivateData = data;
    }
    mpCallName = nullptr;
    std::lock_guard life(data->mLifeLock);
    {
        std::lock_guard lock(data->mLock);
        data->mpManagerClient = new (std::nothrow) TalvoDeviceManagerClient<TalvoClientLink>(&data->mLink);
        if (!data->mpManagerClient) {
            t.trace("create TalvoDeviceManagerClient failed");
        } else {
            OSXDeviceFactory factory = [](void* plugIn, DeviceManagerClient* client, io_service_t service,
                                          OSXDeviceManager* manager) -> OSXManagedDevice* {
                return new (std::nothrow) QvOSXDevice(plugIn, client, service, manager);
            };
            data->mpDeviceManager =
                new (std::nothrow) OSXDeviceManager(nullptr, *data->mpManagerClient, true, factory);
            if (!data->mpDeviceManager)
                t.trace("create OSXDeviceManager failed");
        }
        if (!data->mpDeviceManager) {
            // Nothing half made is left: a later tc_init starts afresh.
            delete data->mpManagerClient;
            data->mpManagerClient = nullptr;
            if (!detachRecord(this, data))
                t.trace("ended meanwhile");
        }
    }
    const bool made = data->mpDeviceManager != nullptr;
    // talvoAttached for the synthesizers present, on this thread, before
    // returning; not under the record's lock (a later arrival's callback on
    // the run loop's thread takes it). A tc_term on another thread waits for
    // the life lock.
    if (made)
        data->mpDeviceManager->enableCallbacks();
    dropRecord(data);
    return made;
}

unsigned long TalvoClient::tc_getNumDevices()
{
    ClientCall call(this, "tc_getNumDevices");
    if (call.refusedHere())
        return 0;
    OSXDeviceManager* manager = call.manager();
    return manager ? (unsigned long)manager->getCountDevices() : 0;
}

void* TalvoClient::tc_getDeviceID(unsigned long index)
{
    ClientCall call(this, "tc_getDeviceID");
    if (call.refusedHere())
        return nullptr;
    OSXDeviceManager* manager = call.manager();
    if (!manager || index >= (unsigned long)manager->getCountDevices())
        return nullptr;
    return static_cast<void*>(manager->getDevice(int(index)));
}

bool TalvoClient::tc_getDeviceInfo(unsigned long index, TC_DeviceInfo& info)
{
    ClientCall call(this, "tc_getDeviceInfo");
    if (call.refusedHere())
        return false;
    OSXDeviceManager* manager = call.manager();
    if (!manager || index >= (unsigned long)manager->getCountDevices())
        return false;
    OSXManagedDevice* device = manager->copyDevice(int(index));
    if (!device)
        return false;
    const DriverSM* sm = asDevice(device)->JvAudioPluginClassCommons::m_pDriverSM;
    if (sm) {
        info.speed = sm->mSpeed;
        info.maxPacketSize0 = sm->mMaxPacketSize0;
        info.idVendor = sm->mVendorID;
        info.idProduct = sm->mProductID;
        info.bcdDevice = sm->mRelease;
        info.iManufacturer = sm->mManufacturerIndex;
        info.iProduct = sm->mProductIndex;
        info.iSerialNumber = sm->mSerialNumberIndex;
        info.bNumConfigurations = sm->mNumConfigurations;
        info.uniqueLocationID = sm->mUniqueLocationID;
        // The kernel writes the names; they are not trusted to be terminated.
        std::snprintf(info.vendorName, sizeof info.vendorName, "%.*s", int(sizeof sm->mVendorName - 1),
                      sm->mVendorName);
        std::snprintf(info.productName, sizeof info.productName, "%.*s", int(sizeof sm->mProductName - 1),
                      sm->mProductName);
    }
    device->decReferences();
    return sm != nullptr;
}

bool TalvoClient::tc_open(void* deviceID)
{
    ClientCall call(this, "tc_open");
    if (call.refusedHere())
        return false;
    QvIOTrace t("TalvoClient::tc_open", static_cast<void*>(this));
    if (!deviceID) {
        std::fprintf(stderr, "TalvoClient(%p)::tc_open - pDeviceID is NULL\n", static_cast<void*>(this));
        return false;
    }
    if (call.device() && idOf(call.device()) == deviceID) {
        t.trace("device already open");
        std::fprintf(stderr, "TalvoClient(%p)::tc_open - already open\n", static_cast<void*>(this));
        return true;
    }
    OSXDeviceManager* manager = call.manager();
    if (!manager) {
        t.trace("mpPrivateData->mpDeviceManager is NULL");
        std::fprintf(stderr, "TalvoClient(%p)::tc_open - mpDeviceManager is NULL\n", static_cast<void*>(this));
        return false;
    }
    OSXManagedDevice* found = nullptr;
    for (int i = 0, n = manager->getCountDevices(); i < n && !found; ++i) {
        OSXManagedDevice* device = manager->copyDevice(i);
        if (device && static_cast<void*>(device) == deviceID)
            found = device;
        else if (device)
            device->decReferences();
    }
    if (!found) {
        t.trace("DeviceManager does not know a device with id");
        std::fprintf(stderr, "TalvoClient(%p)::tc_open - unknonw device %p\n", static_cast<void*>(this), deviceID);
        return false;
    }
    TalvoClientPrivate& data = *call.data();
    closeOpen(data);
    QvOSXDevice* device = asDevice(found);
    data.mpDevice = device;
    data.mAudioDriverVersion = device->getVersionUSB();
    data.mHostInterfaceVersion = device->getVersionHAL();
    if (!device->addIOProc(TalvoPluginAudioDeviceIOProc, &data)) {
        t.trace("addIOProc failed");
        std::fprintf(stderr, "TalvoClient(%p)::tc_open - addIOProc failed\n", static_cast<void*>(this));
        closeOpen(data);
        return false;
    }
    return true;
}

bool TalvoClient::tc_isOpen()
{
    ClientCall call(this, "tc_isOpen");
    QvOSXDevice* device = call.device();
    return call.manager() && device && device->isDeviceOpen();
}

void* TalvoClient::tc_getCurrentDeviceID()
{
    ClientCall call(this, "tc_getCurrentDeviceID");
    return idOf(call.device());
}

unsigned long TalvoClient::tc_getAudioDriverVersion()
{
    ClientCall call(this, "tc_getAudioDriverVersion");
    return call.data() ? cachedVersion(call.data()->mAudioDriverVersion, call.inCycle() ? nullptr : call.device(),
                                       &QvOSXDevice::getVersionUSB)
                       : 0;
}

unsigned long TalvoClient::tc_getLibraryVersion()
{
    return kLibraryVersion;
}

unsigned long TalvoClient::tc_getHostInterfaceVersion()
{
    ClientCall call(this, "tc_getHostInterfaceVersion");
    return call.data() ? cachedVersion(call.data()->mHostInterfaceVersion, call.inCycle() ? nullptr : call.device(),
                                       &QvOSXDevice::getVersionHAL)
                       : 0;
}

bool TalvoClient::tc_request(EReqDirection direction, EReqLevel level, EReqRecipient recipient, EReqRequest request,
                             unsigned short value, unsigned short index, char* data, unsigned short length)
{
    unsigned short done = 0;
    return tc_request(direction, level, recipient, request, value, index, data, length, done);
}

bool TalvoClient::tc_request(EReqDirection direction, EReqLevel level, EReqRecipient recipient, EReqRequest request,
                             unsigned short value, unsigned short index, char* data, unsigned short length,
                             unsigned short& lengthDone)
{
    lengthDone = 0;
    ClientCall call(this, "tc_request");
    if (call.refusedHere() || !requestArgumentsFit(this, direction, level, recipient, data, length))
        return false;
    QvOSXDevice* device = call.device();
    if (!device)
        return false;
    uint32_t returned = 0;
    const bool ok = device->deviceRequest(EDirection(direction), EDRQ_Level(level), EDRQ_Recipient(recipient),
                                          EDRQ_Request(request), value, index, length, data, &returned);
    lengthDone = direction == REQ_IN ? static_cast<unsigned short>(returned) : (ok ? length : 0);
    return ok;
}

unsigned long TalvoClient::tc_getSamplerate()
{
    ClientCall call(this, "tc_getSamplerate");
    QvOSXDevice* device = call.device();
    return device ? device->getFrequency() : 0;
}

bool TalvoClient::tc_setSamplerate(unsigned long rate)
{
    ClientCall call(this, "tc_setSamplerate");
    if (call.refusedHere())
        return false;
    QvIOTrace t("TalvoClient::tc_setSamplerate", static_cast<void*>(this));
    QvOSXDevice* device = call.device();
    if (!device)
        return false;
    t.trace("samplerate:", int(heldTo32Bits(rate)));
    // No device runs at a rate beyond 32 bits: refused like any rate it
    // does not offer, not cut to another rate.
    if (rate > 0xFFFFFFFFul)
        return false;
    return device->setFrequency(false, unsigned(rate));
}

bool TalvoClient::tc_isPluginMaster()
{
    ClientCall call(this, "tc_isPluginMaster");
    return isPluginMasterOf(call.device());
}

unsigned long TalvoClient::tc_getBuffersize()
{
    ClientCall call(this, "tc_getBuffersize");
    QvOSXDevice* device = call.device();
    if (!device)
        return 0;
    if (device->isRunningStream() || isPluginMasterOf(device))
        return device->getFrameSize();
    ClientTable table;
    if (!copyTable(device, table))
        return device->getFrameSize();
    uint32_t smallest = 0xFFFFFFFFu;
    bool used = false;
    for (const ClientSlotView& slot : table.slots)
        if (slot.mClientID != 0) {
            used = true;
            smallest = std::min<uint32_t>(smallest, slot.mIOBufferSize);
        }
    return used ? smallest : device->getFrameSize();
}

long TalvoClient::tc_start(unsigned long frameSize)
{
    ClientCall call(this, "tc_start");
    if (call.refusedHere())
        return kRefusedHere;
    QvIOTrace t("TalvoClient::tc_start", static_cast<void*>(this));
    const unsigned frames = heldTo32Bits(frameSize);
    t.trace("framesize is", int(frames));
    QvOSXDevice* device = call.device();
    if (!device) {
        t.trace("no device");
        std::fprintf(stderr, "TalvoClient(%p)::tc_start - no device\n", static_cast<void*>(this));
        return 0;
    }
    // A stop asked from inside usbIOProc and not made yet is earlier than
    // this start.
    device->makeKeptStartsAndStops();
    if (device->isRunningStream()) {
        t.trace("device is running");
        std::fprintf(stderr, "TalvoClient(%p)::tc_start - already running\n", static_cast<void*>(this));
        return 0;
    }
    logIfRefused(device->setFrameSize(frames, true, false), "setFrameSize");
    // The IO thread asks the kernel to attach; the start answers once the
    // kernel has (it may refuse: all its client slots taken). A start that
    // did not stream stops again, so nothing is left marked started and the
    // next start asks the kernel anew.
    const bool streaming = device->startStreaming(kIOProc);
    if (!streaming) {
        t.trace("not attached");
        std::fprintf(stderr, "TalvoClient(%p)::tc_start - the stream did not start\n", static_cast<void*>(this));
    }
    // A start that streams answers 0: the kernel keeps a failed
    // configuration's status after it laid the settings before out again
    // (a rate it could not take), and the start answered that status while
    // the stream ran. One that does not stream answers the status, or
    // kStartFailed when the status holds none.
    if (streaming)
        return 0;
    const long status = configStatusOf(device);
    return status == 0 ? kStartFailed : status;
}

long TalvoClient::tc_getConfigStatus()
{
    ClientCall call(this, "tc_getConfigStatus");
    if (call.refusedHere())
        return kRefusedHere;
    return configStatusOf(call.device());
}

bool TalvoClient::tc_getLatencies(unsigned long& inFrames, unsigned long& outFrames)
{
    ClientCall call(this, "tc_getLatencies");
    inFrames = 0;
    outFrames = 0;
    QvOSXDevice* device = call.device();
    if (!device)
        return false;
    inFrames = device->getLatency(true);
    outFrames = device->getLatency(false);
    return true;
}

long TalvoClient::tc_getIntParam(E_TC_INT_PARAM param)
{
    ClientCall call(this, "tc_getIntParam");
    if (call.refusedHere())
        return -1;
    return intParamOf(call.device(), param);
}

long TalvoClient::tc_setIntParam(E_TC_INT_PARAM param, long value)
{
    ClientCall call(this, "tc_setIntParam");
    if (call.refusedHere())
        return -1;
    QvOSXDevice* device = call.device();
    if (!device)
        return -1;
    // A claim beyond the device's word is held to its largest, not cut
    // (2^32 would have released the claim).
    const int claim = int(std::clamp<long>(value, std::numeric_limits<int>::min(), std::numeric_limits<int>::max()));
    // A claim the device refused shows in the answer: the setting read back.
    switch (param) {
    case E_TC_INPUTS_EXCLUSIVE:
        (void)device->setInputsExclusive(claim);
        break;
    case E_TC_OUTPUTS_EXCLUSIVE:
        (void)device->setOutputsExclusive(claim);
        break;
    default:
        return -1;
    }
    // The answer is the setting as the device now reports it.
    return intParamOf(device, param);
}

long TalvoClient::tc_getBandwidthAvailable()
{
    ClientCall call(this, "tc_getBandwidthAvailable");
    if (call.refusedHere())
        return 0;
    QvOSXDevice* device = call.device();
    return device ? long(device->getBandWidthAvailable()) : 0; // a failure: configStatusOf's note
}

long TalvoClient::tc_getNumOfHubs()
{
    ClientCall call(this, "tc_getNumOfHubs");
    if (call.refusedHere())
        return 0;
    QvOSXDevice* device = call.device();
    if (!device)
        return 0;
    DriverConnection::DispatchScope scope(*device);
    if (!device->callDriver(Reg_GetNumHubs))
        return 0;
    return long(device->JvAudioPluginClassCommons::mDispatch.body.words[0]);
}

TC_ClientInfoList* TalvoClient::tc_getClientInfo()
{
    ClientCall call(this, "tc_getClientInfo");
    if (call.refusedHere())
        return nullptr;
    QvOSXDevice* device = call.device();
    ClientTable table;
    if (!copyTable(device, table))
        return nullptr;
    uint64_t used = 0;
    for (const ClientSlotView& slot : table.slots)
        if (slot.mClientID != 0)
            ++used;
    const size_t bytes = offsetof(TC_ClientInfoList, entries) + sizeof(TC_ClientInfo) * (used ? used : 1);
    auto* list = static_cast<TC_ClientInfoList*>(std::calloc(1, bytes));
    if (!list)
        return nullptr;
    list->count = used;
    const uint64_t self = device->JvAudioPluginClassCommons::mClientID;
    TC_ClientInfo* entry = list->entries;
    for (const ClientSlotView& slot : table.slots) {
        if (slot.mClientID == 0)
            continue;
        entry->processID = int64_t(int32_t(slot.mProcessID));
        entry->blockFrames = slot.mIOBufferSize;
        entry->isSelf = slot.mClientID == self;
        ++entry;
    }
    return list;
}

void TalvoClient::tc_freeClientInfo(TC_ClientInfoList* list)
{
    // Inside usbIOProc (its own or another client's) the list stays the
    // program's, to release from its own thread.
    if (!list || refusedIn(this, CallbackFrame::anyCycle(), "tc_freeClientInfo"))
        return;
    std::free(list);
}

void TalvoClient::tc_stop()
{
    ClientCall call(this, "tc_stop");
    // Inside usbIOProc the device keeps the stop and makes it once the
    // cycle is over.
    if (QvOSXDevice* device = call.device())
        device->onDeviceStopProcOrID(kIOProc);
}

void TalvoClient::tc_close()
{
    ClientCall call(this, "tc_close");
    if (call.refusedHere())
        return;
    if (call.data())
        closeOpen(*call.data());
}

void TalvoClient::tc_term()
{
    // From inside a callback the discovery's end would wait for that very
    // callback to return (and inside usbIOProc the device would be
    // destroyed on its own IO thread): refused, nothing done.
    if (refusedIn(this, CallbackFrame::refusingEnd(this), "tc_term"))
        return;
    QvIOTrace t("TalvoClient::tc_term", static_cast<void*>(this));
    TalvoClientPrivate* data = takeRecord(this);
    if (!data)
        return;
    {
        std::lock_guard life(data->mLifeLock);
        OSXDeviceManager* manager = nullptr;
        bool ending = false;
        {
            std::lock_guard lock(data->mLock);
            if ((ending = detachRecord(this, data))) {
                closeOpen(*data);
                manager = data->mpDeviceManager;
                data->mpDeviceManager = nullptr;
            }
        }
        if (ending) {
            // Deleting the manager releases every device object and waits
            // for the callbacks running; not under the record's lock, which
            // their calls take (they find no record now).
            delete manager;
            delete data->mpManagerClient;
            data->mpManagerClient = nullptr;
        }
    }
    dropRecord(data);
}

// ---- re-entrancy tracer -------------------------------------------------------------------------

TalvoClientCallTrace::TalvoClientCallTrace(TalvoClient* client, const char** callName, const char* name)
    : mpSlot(callName), mpPrevious(callName ? *callName : nullptr)
{
    if (!mpSlot)
        return;
    if (mpPrevious)
        std::fprintf(stderr, "TalvoClient(%p): call of %s while in %s\n", static_cast<void*>(client), name,
                     mpPrevious);
    *mpSlot = name;
}

TalvoClientCallTrace::~TalvoClientCallTrace()
{
    if (mpSlot)
        *mpSlot = mpPrevious;
}
