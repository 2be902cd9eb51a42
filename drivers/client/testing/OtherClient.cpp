/*
 * Set-up runs in stages, each needing the one before: service, open connection, mapped ring,
 * attach. A failure returns early and leaves attached() false, and the destructor undoes only the
 * stages that were reached.
 */
#include "drivers/client/testing/OtherClient.h"

#include "platform/iokit/user/IOKitLib.h"
#include "sim/rig/FullStackRig.h"
#include "sim/rig/ReleaseHeld.h"

#include <unistd.h>

namespace clienttest {

OtherClient::OtherClient()
{
    io_service_t service = sim::rig::CopyFirstDriverService();
    if (!service)
        return;
    mConnection = std::make_unique<DriverConnection>(service);
    sim::ReleaseHeld(service);
    if (!mConnection->ioIsOpen())
        return;
    mach_vm_address_t address = 0;
    mach_vm_size_t size = 0;
    if (IOConnectMapMemory(mConnection->mConnection, SMT_AUDIO_OUT, mach_task_self(), &address, &size,
                           kIOMapAnywhere) != kIOReturnSuccess)
        return;
    mRing = address;
    DriverConnection::DispatchScope scope(*mConnection);
    mConnection->mDispatch.body.words[0] = uint32_t(getpid());
    mAttached = mConnection->callAttach(256);
}

OtherClient::~OtherClient()
{
    if (!mConnection)
        return;
    // Detach comes before the unmap, so the ring stays mapped for as long as the client is
    // attached. Both calls need mConnection, which closes only after this body.
    if (mAttached)
        (void)mConnection->callDetach(); // the test program ends: nothing left to undo
    if (mRing)
        (void)IOConnectUnmapMemory(mConnection->mConnection, SMT_AUDIO_OUT, mach_task_self(), mRing); // the test program ends: nothing left to undo
}

} // namespace clienttest
