#pragma once
// A simulated bus with the USB family and the driver's personalities, on the
// virtual clock, for the kernel driver's tests.
#include "drivers/kernel/driver/QvDevice.h"
#include "drivers/kernel/driver/QvKernelDeviceTalvo.h"
#include "drivers/kernel/driver/TalvoPersonality.h"
#include "platform/system/HostClock.h"
#include "platform/usb/Bus.h"
#include "platform/usb/IOUSBDevice.h"
#include "platform/usb/IOUSBInterface.h"
#include "platform/usb/IOUSBPipe.h"
#include "platform/usb/USBFamily.h"
#include "sim/profile/DeviceProfile.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

namespace kerneldrivertest {

// The driver's service on a device nub, or null.
inline QvKernelDeviceTalvo* ServiceOn(IOUSBDevice* nub)
{
    return nub ? OSDynamicCast(QvKernelDeviceTalvo, nub->getClient()) : nullptr;
}

// Collects the state changes the service sends to its interest clients.
struct StateChanges {
    std::vector<JV_StateChange> received;
    IONotifier* notifier = nullptr;

    void Listen(IOService* service)
    {
        const OSSymbol* general = OSSymbol::withCString(kIOGeneralInterest);
        notifier = service->registerInterest(general, &Handler, this);
        general->release();
    }
    ~StateChanges()
    {
        if (notifier)
            notifier->remove();
    }
    static IOReturn Handler(void* target, void*, UInt32 type, IOService*, void* argument, vm_size_t size)
    {
        if (type == kStateChangeMessage && size == sizeof(JV_StateChange))
            static_cast<StateChanges*>(target)->received.push_back(*static_cast<JV_StateChange*>(argument));
        return kIOReturnSuccess;
    }
};

class DriverBus {
public:
    platform::clock::ScopedVirtual clock{2'000'000'000, true};
    platform::usb::Bus bus;
    std::unique_ptr<platform::usb::USBFamily> family = std::make_unique<platform::usb::USBFamily>(bus);

    DriverBus()
    {
        KeThread::setManualStep(true);
        installTalvoPersonalities();
    }
    ~DriverBus()
    {
        family.reset();
        removeDriverPersonalities();
    }
    IOUSBDevice* Nub(platform::usb::DeviceId id) const { return family->Device(id); }
};

// The bus with another maker's device from a profile text, matched by a
// driver personality for its vendor and product.
struct ProfileBus : DriverBus {
    QvKernelDeviceTalvo* service = nullptr;
    explicit ProfileBus(const std::string& profile, uint16_t vendor, uint16_t product)
    {
        OSDictionary* personality = createDriverPersonality(vendor, product, false);
        platform::iokit::AddPersonality(personality);
        personality->release();
        std::string error;
        auto device = sim::ProfileDevice::Load(profile, &error);
        EXPECT_TRUE(device) << error;
        if (device)
            service = ServiceOn(Nub(bus.Plug(device, bus.RootHub(), 1)));
    }
};

} // namespace kerneldrivertest
