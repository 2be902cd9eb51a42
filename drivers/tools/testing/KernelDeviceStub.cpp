/*
 * Publishes fake driver services in the IOKit registry and keeps them in one shared list until
 * RemoveAll. SetSpecific acts on the last entry of that list, so Publish has to come first.
 * Containers follow the IOKit reference rule: what is created here is released here once its new
 * owner has retained it.
 */
#include "drivers/tools/testing/KernelDeviceStub.h"

#include "drivers/common/DriverIdentifiers.h"
#include "platform/iokit/kernel/IOService.h"
#include "platform/iokit/kernel/OSContainers.h"

#include <vector>
#include "drivers/common/BuildNamespace.h"

TALVO_DRIVER_BEGIN

namespace {

// Named as the driver's class, so user space finds it the way it finds the
// driver.
class QvKernelDeviceTalvo : public IOService {
    OSDeclareDefaultStructors(QvKernelDeviceTalvo)
};
OSDefineMetaClassAndStructors(QvKernelDeviceTalvo, IOService)

static_assert(sizeof(TALVO_KERNEL_SERVICE_CLASS) == sizeof("QvKernelDeviceTalvo"));

// Holds the reference that OSTypeAlloc gave for each service; RemoveAll gives it back.
std::vector<QvKernelDeviceTalvo*> gServices;

} // namespace

namespace kerneldevice {

void Publish(const char* name, bool withChannelSettings)
{
    auto* service = OSTypeAlloc(QvKernelDeviceTalvo);
    service->init();
    // Properties are set before registerService, so whoever is notified of the new service already
    // finds them.
    service->setProperty("Name", name);
    if (withChannelSettings) {
        uint32_t settings[6] = {48000, 2, 24, 2, 24, 0};
        service->setProperty("ChannelSettings", settings, sizeof settings);
    }
    service->registerService();
    gServices.push_back(service);
}

namespace {

// The caller owns the returned array and must release it. The array retains each string, which is
// why the local reference is dropped inside the loop.
OSArray* nameArray(const std::vector<const char*>& names)
{
    OSArray* array = OSArray::withCapacity(unsigned(names.size()));
    for (const char* name : names) {
        OSString* text = OSString::withCString(name);
        array->setObject(text);
        text->release();
    }
    return array;
}

} // namespace

void SetSpecific(const SpecificProperties& specific)
{
    if (gServices.empty())
        return;
    OSDictionary* dictionary = OSDictionary::withCapacity(4);
    if (specific.configurationData) {
        OSData* data = OSData::withBytes(specific.configurationData, specific.configurationLength);
        dictionary->setObject("kConfigurationData", data);
        data->release();
    }
    for (const auto& [key, names] : {std::pair{"kInChannelNames", &specific.inputNames},
                                     std::pair{"kOutChannelNames", &specific.outputNames}}) {
        // An empty name list leaves its key out instead of storing an empty array.
        if (names->empty())
            continue;
        OSArray* array = nameArray(*names);
        dictionary->setObject(key, array);
        array->release();
    }
    if (specific.lowBufferFirmware != 0) {
        OSNumber* number = OSNumber::withNumber(specific.lowBufferFirmware, 32);
        dictionary->setObject("kLowBuffFWVersion", number);
        number->release();
    }
    gServices.back()->setProperty("JvSpecific", dictionary);
    dictionary->release();
}

void RemoveAll()
{
    for (QvKernelDeviceTalvo* service : gServices) {
        // The service is terminated while the list's reference still keeps it alive, and released
        // after that.
        service->terminate();
        service->release();
    }
    gServices.clear();
}

} // namespace kerneldevice

TALVO_DRIVER_END
