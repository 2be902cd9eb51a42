/*
 * Publishes a stub service, lets the caller prepare its state, and only then constructs the device
 * on the service found by class matching.
 */
#include "drivers/client/device/testing/StubServiceDevice.h"
#include "drivers/tools/IOObjectReferences.h"

#include "drivers/common/testing/KernelServiceStub.h"
#include "platform/iokit/user/IOKitLib.h"

namespace clienttest {

StubServiceDevice OpenStubServiceDevice(const APIDeviceInfo& info, DeviceManagerClient& client,
                                        const std::function<void(int service)>& prepare)
{
    kernelstub::ServiceSetup setup;
    setup.deviceInfo = &info;
    StubServiceDevice opened;
    opened.service = kernelstub::PublishService(setup);
    if (prepare)
        prepare(opened.service);
    // Matches by class, not by `opened.service`; the call consumes the matching dictionary, so
    // only `io` needs releasing.
    const io_service_t io = IOServiceGetMatchingService(kIOMasterPortDefault, IOServiceMatching(kDriverServiceClass));
    opened.device = new QvOSXDevice(nullptr, &client, io, nullptr);
    // The caller's reference, given back with `decReferences()`.
    opened.device->incReferences();
    releaseIOObject(io);
    return opened;
}

} // namespace clienttest
