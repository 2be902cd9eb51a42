#include "drivers/client/api/TalvoClient.h"

#include "drivers/client/api/TalvoClientPrivate.h"
#include "drivers/client/device/QvOSXDevice.h"
#include "drivers/client/discovery/OSXDeviceManager.h"
#include "drivers/tools/QvIOTrace.h"

#include <algorithm>
#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <new>

namespace {

// Set while the IO thread is inside the program's usbIOProc: a tc_ call made
// from there must not wait for the per-client lock, whose holder may be
// waiting for this very cycle to end.
thread_local bool tInsideIOProc = false;

class ClientLock {
public:
    explicit ClientLock(TalvoClientPrivate* data)
    {
        if (data && !tInsideIOProc)
            mLock = std::unique_lock(data->mLock);
    }

private:
    std::unique_lock<platform::RecursiveMutex> mLock;
};

OSStatus TalvoPluginAudioDeviceIOProc(UInt32 frames, const AudioTimeStamp* now, const AudioBufferList* input,
                                      const AudioTimeStamp*, AudioBufferList* output, const AudioTimeStamp*,
                                      void* clientData)
{
    auto* client = static_cast<TalvoClient*>(clientData);
    if (!client || !input || !output || input->mNumberBuffers != 1 || output->mNumberBuffers != 1)
        return 0;
    const AudioBuffer& in = input->mBuffers[0];
    const AudioBuffer& out = output->mBuffers[0];
    if (!in.mData && !out.mData)
        return 0;
    tInsideIOProc = true;
    client->usbIOProc(frames, in.mNumberChannels, in.mDataByteSize, static_cast<int*>(in.mData),
                      out.mNumberChannels, out.mDataByteSize, static_cast<int*>(out.mData),
                      now ? (unsigned long)(now->mSampleTime) : 0);
    tInsideIOProc = false;
    return 0;
}

QvOSXDevice* asDevice(OSXManagedDevice* device)
{
    return static_cast<QvOSXDevice*>(device);
}

QvOSXDevice* deviceOf(const TalvoClient* client)
{
    return client->mpPrivateData ? client->mpPrivateData->mpDevice : nullptr;
}

OSXDeviceManager* managerOf(const TalvoClient* client)
{
    return client->mpPrivateData ? client->mpPrivateData->mpDeviceManager : nullptr;
}

// The device's operations are called as they are: each request of theirs
// holds the connection's request record (the IO thread's too) around itself
// and its reply, and only there. The client API holds it itself only where
// it fills the record and reads the reply (tc_getNumOfHubs): never across a
// wait, such as a rate change's wait for the IO cycle, whose IOProc may make
// a request of its own.

// A version word, read from the open device when not cached yet.
unsigned long cachedVersion(unsigned long& cache, QvOSXDevice* device, uint32_t (JvAudioPluginClassCommons::*read)())
{
    if (cache == 0 && device)
        cache = (device->*read)();
    return cache;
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
bool copyTable(QvOSXDevice* device, ClientTable& table)
{
    const DriverSM* sm = device ? device->JvAudioPluginClassCommons::m_pDriverSM : nullptr;
    if (!sm)
        return false;
    for (unsigned i = 0; i < kDriverClientSlots; ++i)
        table.slots[i] = {sm->mClients[i].mClientID.load(), sm->mClients[i].mProcessID.load(),
                          sm->mClients[i].mIOBufferSize.load()};
    return true;
}

} // namespace

void TalvoClientLink::closeIfOpen(void* id)
{
    TalvoClientPrivate* data = mClient->mpPrivateData;
    ClientLock lock(data);
    if (data && data->mpDevice && static_cast<void*>(static_cast<OSXManagedDevice*>(data->mpDevice)) == id)
        mClient->tc_close();
}

TalvoClient::TalvoClient() : mpPrivateData(nullptr), mpCallName(nullptr) {}

bool TalvoClient::tc_init()
{
    QvIOTrace t("TalvoClient::tc_init", static_cast<void*>(this));
    mpPrivateData = new (std::nothrow) TalvoClientPrivate(this);
    mpCallName = nullptr;
    if (!mpPrivateData) {
        t.trace("create mpPrivateData failed");
        return false;
    }
    mpPrivateData->mpManagerClient =
        new (std::nothrow) TalvoDeviceManagerClient<TalvoClientLink>(&mpPrivateData->mLink);
    if (!mpPrivateData->mpManagerClient) {
        t.trace("create TalvoDeviceManagerClient failed");
        return false;
    }
    OSXDeviceFactory factory = [](void* plugIn, DeviceManagerClient* client, io_service_t service,
                                  OSXDeviceManager* manager) -> OSXManagedDevice* {
        return new (std::nothrow) QvOSXDevice(plugIn, client, service, manager);
    };
    mpPrivateData->mpDeviceManager =
        new (std::nothrow) OSXDeviceManager(nullptr, *mpPrivateData->mpManagerClient, true, factory);
    if (!mpPrivateData->mpDeviceManager) {
        t.trace("create OSXDeviceManager failed");
        return false;
    }
    // talvoAttached for the synthesizers present, on this thread, before returning.
    mpPrivateData->mpDeviceManager->enableCallbacks();
    return true;
}

unsigned long TalvoClient::tc_getNumDevices()
{
    ClientLock lock(mpPrivateData);
    OSXDeviceManager* manager = managerOf(this);
    return manager ? (unsigned long)manager->getCountDevices() : 0;
}

void* TalvoClient::tc_getDeviceID(unsigned long index)
{
    ClientLock lock(mpPrivateData);
    OSXDeviceManager* manager = managerOf(this);
    if (!manager || index >= (unsigned long)manager->getCountDevices())
        return nullptr;
    return static_cast<void*>(manager->getDevice(int(index)));
}

bool TalvoClient::tc_getDeviceInfo(unsigned long index, TC_DeviceInfo& info)
{
    ClientLock lock(mpPrivateData);
    OSXDeviceManager* manager = managerOf(this);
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
    QvIOTrace t("TalvoClient::tc_open", static_cast<void*>(this));
    ClientLock lock(mpPrivateData);
    if (!deviceID) {
        std::fprintf(stderr, "TalvoClient(%p)::tc_open - pDeviceID is NULL\n", static_cast<void*>(this));
        return false;
    }
    if (tc_getCurrentDeviceID() == deviceID) {
        t.trace("device already open");
        std::fprintf(stderr, "TalvoClient(%p)::tc_open - already open\n", static_cast<void*>(this));
        return true;
    }
    OSXDeviceManager* manager = managerOf(this);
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
    tc_close();
    QvOSXDevice* device = asDevice(found);
    mpPrivateData->mpDevice = device;
    mpPrivateData->mAudioDriverVersion = device->getVersionUSB();
    mpPrivateData->mHostInterfaceVersion = device->getVersionHAL();
    if (!device->addIOProc(TalvoPluginAudioDeviceIOProc, this)) {
        t.trace("addIOProc failed");
        std::fprintf(stderr, "TalvoClient(%p)::tc_open - addIOProc failed\n", static_cast<void*>(this));
        tc_close();
        return false;
    }
    return true;
}

bool TalvoClient::tc_isOpen()
{
    ClientLock lock(mpPrivateData);
    QvOSXDevice* device = deviceOf(this);
    return managerOf(this) && device && device->isDeviceOpen();
}

void* TalvoClient::tc_getCurrentDeviceID()
{
    ClientLock lock(mpPrivateData);
    QvOSXDevice* device = deviceOf(this);
    return device ? static_cast<void*>(static_cast<OSXManagedDevice*>(device)) : nullptr;
}

unsigned long TalvoClient::tc_getAudioDriverVersion()
{
    ClientLock lock(mpPrivateData);
    return mpPrivateData ? cachedVersion(mpPrivateData->mAudioDriverVersion, mpPrivateData->mpDevice,
                                         &QvOSXDevice::getVersionUSB)
                         : 0;
}

unsigned long TalvoClient::tc_getLibraryVersion()
{
    return kLibraryVersion;
}

unsigned long TalvoClient::tc_getHostInterfaceVersion()
{
    ClientLock lock(mpPrivateData);
    return mpPrivateData ? cachedVersion(mpPrivateData->mHostInterfaceVersion, mpPrivateData->mpDevice,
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
    ClientLock lock(mpPrivateData);
    QvOSXDevice* device = deviceOf(this);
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
    ClientLock lock(mpPrivateData);
    QvOSXDevice* device = deviceOf(this);
    return device ? device->getFrequency() : 0;
}

bool TalvoClient::tc_setSamplerate(unsigned long rate)
{
    QvIOTrace t("TalvoClient::tc_setSamplerate", static_cast<void*>(this));
    ClientLock lock(mpPrivateData);
    QvOSXDevice* device = deviceOf(this);
    if (!device)
        return false;
    t.trace("samplerate:", int(rate));
    return device->setFrequency(false, unsigned(rate));
}

bool TalvoClient::tc_isPluginMaster()
{
    ClientLock lock(mpPrivateData);
    QvOSXDevice* device = deviceOf(this);
    ClientTable table;
    if (!copyTable(device, table))
        return false;
    const uint64_t self = device->JvAudioPluginClassCommons::mClientID;
    for (const ClientSlotView& slot : table.slots)
        if (slot.mClientID != 0 && slot.mClientID != self)
            return false;
    return true;
}

unsigned long TalvoClient::tc_getBuffersize()
{
    ClientLock lock(mpPrivateData);
    QvOSXDevice* device = deviceOf(this);
    if (!device)
        return 0;
    if (device->isRunningStream() || tc_isPluginMaster())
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
    QvIOTrace t("TalvoClient::tc_start", static_cast<void*>(this));
    ClientLock lock(mpPrivateData);
    t.trace("framesize is", int(frameSize));
    QvOSXDevice* device = deviceOf(this);
    if (!device) {
        t.trace("no device");
        std::fprintf(stderr, "TalvoClient(%p)::tc_start - no device\n", static_cast<void*>(this));
        return 0;
    }
    if (device->isRunningStream()) {
        t.trace("device is running");
        std::fprintf(stderr, "TalvoClient(%p)::tc_start - already running\n", static_cast<void*>(this));
        return 0;
    }
    device->setFrameSize(unsigned(frameSize), true, false);
    const bool started = device->onDeviceStartProcOrID(reinterpret_cast<void*>(&TalvoPluginAudioDeviceIOProc));
    const long status = tc_getConfigStatus();
    if (status == 0 && !started)
        return kStartFailed;
    return status;
}

long TalvoClient::tc_getConfigStatus()
{
    ClientLock lock(mpPrivateData);
    QvOSXDevice* device = deviceOf(this);
    return device ? long(device->getConfigStatus()) : 0;
}

bool TalvoClient::tc_getLatencies(unsigned long& inFrames, unsigned long& outFrames)
{
    ClientLock lock(mpPrivateData);
    inFrames = 0;
    outFrames = 0;
    QvOSXDevice* device = deviceOf(this);
    if (!device)
        return false;
    inFrames = device->getLatency(true);
    outFrames = device->getLatency(false);
    return true;
}

long TalvoClient::tc_getIntParam(E_TC_INT_PARAM param)
{
    ClientLock lock(mpPrivateData);
    QvOSXDevice* device = deviceOf(this);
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

long TalvoClient::tc_setIntParam(E_TC_INT_PARAM param, long value)
{
    ClientLock lock(mpPrivateData);
    QvOSXDevice* device = deviceOf(this);
    if (!device)
        return -1;
    switch (param) {
    case E_TC_INPUTS_EXCLUSIVE:
        device->setInputsExclusive(int(value));
        break;
    case E_TC_OUTPUTS_EXCLUSIVE:
        device->setOutputsExclusive(int(value));
        break;
    default:
        return -1;
    }
    return tc_getIntParam(param);
}

long TalvoClient::tc_getBandwidthAvailable()
{
    ClientLock lock(mpPrivateData);
    QvOSXDevice* device = deviceOf(this);
    return device ? long(device->getBandWidthAvailable()) : 0;
}

long TalvoClient::tc_getNumOfHubs()
{
    ClientLock lock(mpPrivateData);
    QvOSXDevice* device = deviceOf(this);
    if (!device)
        return 0;
    DriverConnection::DispatchScope scope(*device);
    if (!device->callDriver(Reg_GetNumHubs))
        return 0;
    return long(device->JvAudioPluginClassCommons::mDispatch.body.words[0]);
}

TC_ClientInfoList* TalvoClient::tc_getClientInfo()
{
    ClientLock lock(mpPrivateData);
    QvOSXDevice* device = deviceOf(this);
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
    std::free(list);
}

void TalvoClient::tc_stop()
{
    ClientLock lock(mpPrivateData);
    if (QvOSXDevice* device = deviceOf(this))
        device->onDeviceStopProcOrID(reinterpret_cast<void*>(&TalvoPluginAudioDeviceIOProc));
}

void TalvoClient::tc_close()
{
    ClientLock lock(mpPrivateData);
    QvOSXDevice* device = deviceOf(this);
    if (!device)
        return;
    tc_stop();
    device->removeIOProc(TalvoPluginAudioDeviceIOProc);
    mpPrivateData->mpDevice = nullptr;
    device->decReferences();
}

void TalvoClient::tc_term()
{
    if (!mpPrivateData)
        return;
    OSXDeviceManager* manager = nullptr;
    {
        ClientLock lock(mpPrivateData);
        tc_close();
        manager = mpPrivateData->mpDeviceManager;
        mpPrivateData->mpDeviceManager = nullptr;
    }
    // Deleting the manager releases every device object; not under the lock.
    delete manager;
    delete mpPrivateData->mpManagerClient;
    delete mpPrivateData;
    mpPrivateData = nullptr;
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
