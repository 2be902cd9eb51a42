#include "drivers/tools/testing/KernelDeviceStub.h"

#include "drivers/common/DriverIdentifiers.h"
#include "platform/iokit/kernel/IOService.h"

#include <vector>

namespace {

// Named as the driver's class, so user space finds it the way it finds the
// driver.
class QvKernelDeviceTalvo : public IOService {
    OSDeclareDefaultStructors(QvKernelDeviceTalvo)
};
OSDefineMetaClassAndStructors(QvKernelDeviceTalvo, IOService)

static_assert(sizeof(TALVO_KERNEL_SERVICE_CLASS) == sizeof("QvKernelDeviceTalvo"));

std::vector<QvKernelDeviceTalvo*> gServices;

} // namespace

namespace kerneldevice {

void Publish(const char* name, bool withChannelSettings)
{
    auto* service = OSTypeAlloc(QvKernelDeviceTalvo);
    service->init();
    service->setProperty("Name", name);
    if (withChannelSettings) {
        uint32_t settings[6] = {48000, 2, 24, 2, 24, 0};
        service->setProperty("ChannelSettings", settings, sizeof settings);
    }
    service->registerService();
    gServices.push_back(service);
}

void RemoveAll()
{
    for (QvKernelDeviceTalvo* service : gServices) {
        service->terminate();
        service->release();
    }
    gServices.clear();
}

} // namespace kerneldevice
