/*
 * Keeps one open user-client link to each matching driver service it could configure, following
 * services as they come and go. IOKit notifications feed two iterators: a published service is
 * opened, mapped, given the settings and sent the configure request, and a terminated one has its
 * link closed. The constructor and later notifications share the same two callbacks, and a service
 * whose open or mapping fails leaves no link behind.
 */
#include "sim/rig/AudioServerActivation.h"
#include "sim/rig/ReleaseHeld.h"
#include "platform/system/testing/SetupStep.h"

#include "platform/corefoundation/CFRunLoop.h"

#include <cstring>

namespace sim::rig {

AudioServerActivation::AudioServerActivation(const JvChannelSettings& settings) : mSettings(settings)
{
    mPort = IONotificationPortCreate(kIOMasterPortDefault);
    CFRunLoopAddSource(CFRunLoopGetCurrent(), IONotificationPortGetRunLoopSource(mPort), kCFRunLoopDefaultMode);
    platform::test::RequireStep(IOServiceAddMatchingNotification(mPort, kIOFirstMatchNotification, IOServiceMatching(kDriverServiceClass),
                                     &AudioServerActivation::Published, this, &mPublished) == 0, "IOServiceAddMatchingNotification");
    // Draining the iterator arms the notification; without this call no later service would be
    // reported, and those already present would be skipped.
    Published(this, mPublished);
    platform::test::RequireStep(IOServiceAddMatchingNotification(mPort, kIOTerminatedNotification, IOServiceMatching(kDriverServiceClass),
                                     &AudioServerActivation::Terminated, this, &mTerminated) == 0, "IOServiceAddMatchingNotification");
    Terminated(this, mTerminated);
}

AudioServerActivation::~AudioServerActivation()
{
    for (Link& link : mLinks)
        close(link);
    // The iterators go before the port that delivers to them.
    if (mPublished)
        sim::ReleaseHeld(mPublished);
    if (mTerminated)
        sim::ReleaseHeld(mTerminated);
    if (mPort)
        IONotificationPortDestroy(mPort);
}

void AudioServerActivation::Published(void* refCon, io_iterator_t iterator)
{
    auto* self = static_cast<AudioServerActivation*>(refCon);
    while (io_service_t service = IOIteratorNext(iterator))
        self->activate(service); // keeps the reference
}

void AudioServerActivation::Terminated(void* refCon, io_iterator_t iterator)
{
    auto* self = static_cast<AudioServerActivation*>(refCon);
    while (io_service_t service = IOIteratorNext(iterator)) {
        for (auto it = self->mLinks.begin(); it != self->mLinks.end();) {
            // Handles from separate iterators are compared as kernel objects, not by their numeric
            // value.
            if (IOObjectIsEqualTo(it->service, service)) {
                self->close(*it);
                it = self->mLinks.erase(it);
            } else {
                ++it;
            }
        }
        sim::ReleaseHeld(service);
    }
}

// Takes over the caller's reference to the service: a failure path releases it, success hands it
// to the link.
void AudioServerActivation::activate(io_service_t service)
{
    Link link{service, 0, nullptr};
    if (IOServiceOpen(service, mach_task_self(), UCT_AUDIOSERVER, &link.connection) != kIOReturnSuccess) {
        sim::ReleaseHeld(service);
        return;
    }
    mach_vm_address_t address = 0;
    mach_vm_size_t size = 0;
    // A block of another size means a different layout, so it is refused before anything is
    // written through the pointer.
    if (IOConnectMapMemory(link.connection, SMT_DRIVER, mach_task_self(), &address, &size, kIOMapAnywhere) !=
            kIOReturnSuccess ||
        size != sizeof(DriverSM)) {
        if (address)
            (void)IOConnectUnmapMemory(link.connection, SMT_DRIVER, mach_task_self(), address); // the test client ends: nothing left to undo
        (void)IOServiceClose(link.connection); // the test client ends: nothing left to undo
        sim::ReleaseHeld(service);
        return;
    }
    link.block = reinterpret_cast<DriverSM*>(uintptr_t(address));
    // The settings must be in the shared block before the request goes out, as the record sent
    // carries only the request code.
    link.block->mChannelSettings = mSettings;
    OSXDispatch record{};
    record.iReq = Req_ConfigureDevice;
    size_t outSize = sizeof record;
    mLastResult = IOConnectCallStructMethod(link.connection, kAudioServerMethodCallDriver, &record, sizeof record,
                                            &record, &outSize);
    // Counts requests sent, so a refused one counts too and its link stays open.
    ++mConfigurations;
    mLinks.push_back(link);
}

void AudioServerActivation::close(Link& link)
{
    if (link.block)
        (void)IOConnectUnmapMemory(link.connection, SMT_DRIVER, mach_task_self(),
                             mach_vm_address_t(uintptr_t(link.block))); // the test client ends: nothing left to undo
    (void)IOServiceClose(link.connection); // the test client ends: nothing left to undo
    sim::ReleaseHeld(link.service);
    link = {};
}

} // namespace sim::rig
