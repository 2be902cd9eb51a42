/*
 * Opens a user client on a kernel service, maps the driver's state block into this process and
 * sends requests through one record that serves as both input and output. The constructors retain
 * the service and try to open at once; while no connection is open, requests fail without reaching
 * the kernel. Requests through the record share a recursive lock, so open, attach and detach can
 * hold it around callDriver, which takes it again. Closing unmaps the block before the connection
 * goes, and the destructor closes before it releases the service.
 */
#include "drivers/client/discovery/DriverConnection.h"
#include "drivers/tools/IOObjectReferences.h"
#include "drivers/tools/StepLog.h"

#include "drivers/tools/QvIOTrace.h"
#include "platform/system/DarwinRelease.h"
#include "platform/system/Log.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <syslog.h>
#include <unistd.h>

using platform::log::Channel;

namespace {

// Darwin 12 and later show the device's name in front of the stream's.
constexpr int kNamedStreamsRelease = 12;

void DefaultName(char (&name)[sizeof(XsEndpoint::szName)], const char* deviceName, const char* direction,
                 bool withDeviceName)
{
    // The extra 16 bytes hold the separator, the direction word and the terminator, so the only
    // cut is the one to the name field below.
    char full[sizeof(DriverSM::mDisplayName) + 16];
    if (withDeviceName)
        std::snprintf(full, sizeof full, "%s: %s", deviceName, direction);
    else
        std::snprintf(full, sizeof full, "%s", direction);
    // Cut to the name field.
    const size_t length = strnlen(full, sizeof name - 1);
    std::memcpy(name, full, length);
    name[length] = 0;
}

} // namespace

// The public references are bound to the fields of mOwnLink, which must therefore stay declared
// before them in the class: members are initialized in declaration order.
DriverConnection::DriverConnection(io_service_t service)
    : mOwnLink(std::make_unique<OwnLink>()), mDispatch(mOwnLink->mDispatch), mClientID(mOwnLink->mClientID),
      m_pDriverSM(mOwnLink->m_pDriverSM), mAttachIndex(mOwnLink->mAttachIndex), mService(service)
{
    retainIOObject(mService);
    logIfFailed(ioOpenConnection(), "ioOpenConnection");
}

// mOwnLink stays null here; each write to the client id, block pointer or attach slot lands in the
// caller's own fields.
DriverConnection::DriverConnection(io_service_t service, DriverLinkFields link)
    : mDispatch(link.mDispatch), mClientID(link.mClientID), m_pDriverSM(link.m_pDriverSM),
      mAttachIndex(link.mAttachIndex), mService(service)
{
    retainIOObject(mService);
    logIfFailed(ioOpenConnection(), "ioOpenConnection");
}

DriverConnection::~DriverConnection()
{
    // The close still writes through the link references, so fields owned by a caller must be
    // alive at this point.
    ioCloseConnection();
    releaseIOObject(mService);
}

bool DriverConnection::ioOpenConnection()
{
    QvIOTrace t("DriverConnection::ioOpenConnection", 0);
    // Held for the whole open, so no other thread's request can come between the steps or
    // overwrite the record before the client id is read from it.
    DispatchScope scope(*this);
    if (mConnection) {
        t.trace("already open");
        return true;
    }
    mClientID = 0;
    io_connect_t connection = 0;
    kern_return_t r = IOServiceOpen(mService, mach_task_self(), UCT_AUDIO, &connection);
    if (r != kIOReturnSuccess) {
        t.tracex("IOServiceOpen returned", int(r));
        return false;
    }
    // Must be set before the requests below, since callDriver refuses to send while mConnection is
    // 0. The failure paths after this point reset it.
    mConnection = connection;

    // Tell the kernel our process id, then learn our identity. Neither
    // result decides anything: the mapping below does.
    mDispatch.body.words[0] = uint32_t(getpid());
    logIfFailed(callDriver(Req_ConnectClient), "callDriver Req_ConnectClient");
    if (callDriver(Req_getDriverClientID))
        mClientID = mDispatch.result64();

    mach_vm_address_t address = 0;
    mach_vm_size_t size = 0;
    r = IOConnectMapMemory(mConnection, SMT_DRIVER, mach_task_self(), &address, &size, kIOMapAnywhere);
    if (r != kIOReturnSuccess) {
        platform::log::Writef(Channel::System, LOG_NOTICE, "XRLIB: %s 0x%X\n", "IOConnectMapMemory failed with error",
                              unsigned(r));
        logIfRefused(IOServiceClose(mConnection), "IOServiceClose");
        mConnection = 0;
        mClientID = 0;
        return false;
    }
    // A different size means the two sides disagree on the layout of DriverSM, so the block is
    // unmapped before any field of it is read.
    if (size != sizeof(DriverSM)) {
        platform::log::Writef(Channel::System, LOG_NOTICE, "XRLIB: %s 0x%X 0x%X\n", "IOConnectMapMemory size mismatch",
                              unsigned(size), unsigned(sizeof(DriverSM)));
        logIfRefused(IOConnectUnmapMemory(mConnection, SMT_DRIVER, mach_task_self(), address), "IOConnectUnmapMemory");
        logIfRefused(IOServiceClose(mConnection), "IOServiceClose");
        mConnection = 0;
        mClientID = 0;
        return false;
    }
    m_pDriverSM = reinterpret_cast<DriverSM*>(uintptr_t(address));
    nameDefaultStreams();
    return true;
}

void DriverConnection::nameDefaultStreams()
{
    // atoi stops at the first character that is not a digit, so a release such as 12.5.0 counts as
    // 12.
    bool withDeviceName = std::atoi(platform::darwin::Release()) >= kNamedStreamsRelease;
    // The kernel writes the name; it is not trusted to be terminated.
    char deviceName[sizeof(DriverSM::mDisplayName)];
    // The precision limits how many bytes are read from the block, not just how many are written,
    // so a name that fills its field is not read past its end.
    std::snprintf(deviceName, sizeof deviceName, "%.*s", int(sizeof deviceName - 1), m_pDriverSM->mDisplayName);
    DefaultName(mDefaultNames[0], deviceName, "Output", withDeviceName);
    DefaultName(mDefaultNames[1], deviceName, "Input", withDeviceName);
}

void DriverConnection::ioCloseConnection()
{
    QvIOTrace t("DriverConnection::ioCloseConnection", 0);
    DispatchScope scope(*this);
    if (!mConnection) {
        t.trace("already closed");
        return;
    }
    // Unmapping names the connection, so it comes before IOServiceClose. Clearing the pointer also
    // clears it for a device object that shares its link fields.
    if (m_pDriverSM) {
        logIfRefused(IOConnectUnmapMemory(mConnection, SMT_DRIVER, mach_task_self(), mach_vm_address_t(uintptr_t(m_pDriverSM))), "IOConnectUnmapMemory");
        m_pDriverSM = nullptr;
    }
    logIfRefused(IOServiceClose(mConnection), "IOServiceClose");
    mConnection = 0;
    mClientID = 0;
}

// The reply overwrites the request in the record, so a caller that sends again must fill the value
// and body anew.
bool DriverConnection::callDriver(uint32_t request)
{
    DispatchScope scope(*this);
    if (!mConnection)
        return false;
    mDispatch.iReq = request;
    IOByteCount outSize = sizeof mDispatch;
    kern_return_t r = IOConnectMethodStructureIStructureO(mConnection, kAudioMethodCallDriver, sizeof mDispatch,
                                                          &outSize, &mDispatch, &mDispatch);
    if (r != kIOReturnSuccess) {
        platform::log::Writef(Channel::System, LOG_NOTICE, "XRLIB: %s 0x%X\n",
                              "IOConnectMethodStructureIStructureO returned.", unsigned(r));
        return false;
    }
    return true;
}

// Body word 0 carries the process id in and the client-table slot out. The scope taken here begins
// after the caller wrote that word, so the caller needs its own scope around both when other
// threads may send.
bool DriverConnection::callAttach(unsigned frameSize)
{
    DispatchScope scope(*this);
    mDispatch.iValue = frameSize;
    bool ok = callDriver(Req_AttachClient);
    mAttachIndex = ok ? int(mDispatch.body.words[0]) : -1;
    return ok;
}

bool DriverConnection::callDetach()
{
    DispatchScope scope(*this);
    // Cleared before the request goes out, so the slot reads as detached even when the kernel
    // refuses the detach.
    mAttachIndex = -1;
    return callDriver(Req_DetachClient);
}

// Vendor transfers pass their arguments as scalars and leave the request record alone, so no
// DispatchScope is taken.
bool DriverConnection::callDriverAsync(bool read, void* buffer, int length, IOAsyncCallback callback, void* refcon)
{
    if (!mConnection)
        return false;
    // IOKit carries these values along with the request; the completion uses them to find the
    // callback and its refcon.
    uint64_t reference[kOSAsyncRef64Count] = {};
    reference[kIOAsyncCalloutFuncIndex] = uint64_t(uintptr_t(callback));
    reference[kIOAsyncCalloutRefconIndex] = uint64_t(uintptr_t(refcon));
    const uint64_t input[3] = {read ? 1u : 0u, uint64_t(uintptr_t(buffer)), uint64_t(int64_t(length))};
    uint32_t outputCount = 0;
    // Without a notification port the transfer is still requested, with a null wake port.
    mach_port_t wakePort = mAsyncPort ? IONotificationPortGetMachPort(mAsyncPort) : MACH_PORT_NULL;
    kern_return_t r = IOConnectCallAsyncScalarMethod(
        mConnection, read ? kAudioMethodVendorReadAsync : kAudioMethodVendorWriteAsync, wakePort, reference,
        kIOAsyncCalloutCount, input, 3, nullptr, &outputCount);
    if (r != kIOReturnSuccess) {
        platform::log::Writef(Channel::System, LOG_NOTICE, "XRLIB: %s 0x%X\n",
                              "IOConnectCallAsyncScalarMethod returned.", unsigned(r));
        return false;
    }
    return true;
}
