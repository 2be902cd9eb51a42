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
#include "sim/bulk/BulkAudioEndpoints.h"
#include "sim/profile/DeviceProfile.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace kerneldrivertest {

// The driver's service on a device nub, or null.
inline QvKernelDeviceTalvo* ServiceOn(IOUSBDevice* nub)
{
    return nub ? OSDynamicCast(QvKernelDeviceTalvo, nub->getClient()) : nullptr;
}

// Registers `handler` for the messages the service sends its interest
// clients (its state changes among them).
inline IONotifier* ListenToService(IOService* service, IOServiceInterestHandler handler, void* target)
{
    const OSSymbol* general = OSSymbol::withCString(kIOGeneralInterest);
    IONotifier* notifier = service->registerInterest(general, handler, target);
    general->release();
    return notifier;
}

// The state change a message carries, or null.
inline const JV_StateChange* StateChangeOf(UInt32 type, void* argument, vm_size_t size)
{
    return type == kStateChangeMessage && size == sizeof(JV_StateChange) ? static_cast<JV_StateChange*>(argument)
                                                                         : nullptr;
}

// Collects the state changes the service sends to its interest clients.
struct StateChanges {
    std::vector<JV_StateChange> received;
    IONotifier* notifier = nullptr;

    void Listen(IOService* service) { notifier = ListenToService(service, &Handler, this); }
    ~StateChanges()
    {
        if (notifier)
            notifier->remove();
    }
    static IOReturn Handler(void* target, void*, UInt32 type, IOService*, void* argument, vm_size_t size)
    {
        if (const JV_StateChange* change = StateChangeOf(type, argument, size))
            static_cast<StateChanges*>(target)->received.push_back(*change);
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
    std::shared_ptr<sim::ProfileDevice> device;
    platform::usb::DeviceId id = 0;
    QvKernelDeviceTalvo* service = nullptr;
    // `record`: the device's behaviour record in its personality (null: none).
    // `prepare` readies the device before it is plugged (behaviours of its endpoints).
    explicit ProfileBus(const std::string& profile, uint16_t vendor, uint16_t product,
                        const APISpecificFeatures* record = nullptr,
                        const std::function<void(sim::ProfileDevice&)>& prepare = {})
    {
        OSDictionary* personality = createDriverPersonality(vendor, product, record);
        platform::iokit::AddPersonality(personality);
        personality->release();
        std::string error;
        device = sim::ProfileDevice::Load(profile, &error);
        EXPECT_TRUE(device) << error;
        if (device && prepare)
            prepare(*device);
        if (device) {
            id = bus.Plug(device, bus.RootHub(), 1);
            service = ServiceOn(Nub(id));
        }
    }
};

// A device of the framework's bulk or interrupt kind with simulated audio
// endpoints, the driver configured on it (`rate` set before and after the
// configuration when not 0).
struct StreamingDevice {
    APISpecificFeatures record;
    std::shared_ptr<sim::BulkAudioEndpoints> endpoints;
    std::unique_ptr<ProfileBus> b;
    QvDevice* d = nullptr;

    StreamingDevice(const std::string& profile, uint16_t vendor, uint16_t product, const APISpecificFeatures& rec,
                    const sim::BulkAudioShape& shape, uint32_t rate = 0)
        : record(rec), endpoints(std::make_shared<sim::BulkAudioEndpoints>(shape))
    {
        b = std::make_unique<ProfileBus>(profile, vendor, product, &record,
                                         [this](sim::ProfileDevice& p) { p.AddBehaviour(endpoints); });
        if (!b->service)
            return;
        d = b->service->getDevice();
        if (rate)
            d->getCurrentSettings().iFrequency = rate;
        EXPECT_EQ(b->service->reqConfigureDevice(), kIOReturnSuccess);
        d->getDriverSM()->bIsConfigured = 1u;
        if (rate)
            d->getCurrentSettings().iFrequency = rate;
    }
    ~StreamingDevice()
    {
        if (b && b->service)
            b->service->unconfigureDevice(false);
        if (b)
            b->bus.DeliverCompletions();
    }
    // Bus frames, each followed by one service pass.
    void Run(uint32_t frames)
    {
        for (uint32_t i = 0; i < frames; ++i) {
            b->bus.Step(1);
            d->mRTThread.step();
        }
    }
    AudioSM& Ring() { return *static_cast<AudioSM*>(d->mcAudioSM_In.getBytes()); }
    int32_t RingSample(uint64_t frame, uint32_t channel)
    {
        const AudioRingGeometry& g = d->mInputGeometry;
        return Ring().mBuffer[(frame % g.maxFrames) * g.channels + channel];
    }
};

// The shape of another maker's stereo device: an audio-control interface,
// 2 channels of 24 bits out on interface 1 (endpoint 0x01) and, with an
// input, in on interface 2 (endpoint 0x82), at 44.1 and 48 kHz. `extra`
// lines follow (request answers, further configurations).
struct DuoShape {
    const char* speed = "full";
    uint16_t release = 0x0100;
    uint16_t outPacket = 288;
    uint16_t inPacket = 300;
    bool withInput = true;
    const char* extra = "";
    uint8_t interval = 1; // of both isochronous endpoints
};

inline std::string DuoProfile(uint16_t vendor, uint16_t product, const DuoShape& shape = {})
{
    char input[256] = "";
    if (shape.withInput)
        std::snprintf(input, sizeof input,
                      "interface number=2 class=1 subclass=2\n"
                      "interface number=2 alternate=1 class=1 subclass=2\n"
                      "format channels=2 bits=24 rates=44100,48000\n"
                      "endpoint address=0x82 type=iso sync=async size=%u interval=%u\n",
                      unsigned(shape.inPacket), unsigned(shape.interval));
    char text[2048];
    std::snprintf(text, sizeof text,
                  "device vendor=0x%04X product=0x%04X release=0x%04X speed=%s manufacturer=\"Maker\" "
                  "name=\"Duo\"\n"
                  "configuration value=1 power=100\n"
                  "interface number=0 class=1 subclass=1\n"
                  "interface number=1 class=1 subclass=2\n"
                  "interface number=1 alternate=1 class=1 subclass=2\n"
                  "format channels=2 bits=24 rates=44100,48000\n"
                  "endpoint address=0x01 type=iso sync=adaptive size=%u interval=%u\n"
                  "%s%s",
                  unsigned(vendor), unsigned(product), unsigned(shape.release), shape.speed,
                  unsigned(shape.outPacket), unsigned(shape.interval), input, shape.extra);
    return text;
}

// A Varnak Farlink (product 4): streaming interfaces 0 (input) and 1
// (output) with alternates 1-7 of the vendor class, the audio-control
// interface 2, the MIDI interface 3 and the vendor interface 4 (with bulk
// pipes when `withPipes`: 0x84/0x04 on 3, 0x85/0x06 on 4), the UID and name
// requests.
inline std::string VarnakProfile(bool withPipes)
{
    std::string profile = "device vendor=0x7E4B product=4 release=0x0100 speed=high manufacturer=\"Varnak\" "
                          "name=\"Farlink\"\n"
                          "configuration value=1 power=100\n";
    for (int n = 0; n < 2; ++n) {
        profile += "interface number=" + std::to_string(n) + " class=0xFF subclass=0\n";
        for (int a = 1; a <= 7; ++a)
            profile += "interface number=" + std::to_string(n) + " alternate=" + std::to_string(a) +
                       " class=0xFF subclass=0\nendpoint address=" + (n ? "0x01" : "0x81") +
                       " type=iso sync=async size=400 interval=1\n";
    }
    const char* pipes3 = withPipes ? "endpoint address=0x84 type=bulk size=64\n"
                                     "endpoint address=0x04 type=bulk size=64\n"
                                   : "";
    const char* pipes4 = withPipes ? "endpoint address=0x85 type=bulk size=64\n"
                                     "endpoint address=0x06 type=bulk size=64\n"
                                   : "";
    return profile + "interface number=2 class=1 subclass=1\n" + "interface number=3 class=1 subclass=3\n" + pipes3 +
           "interface number=4 class=0xFF subclass=0\n" + pipes4 +
           "request type=0xC0 request=0 reply=1,2,3,4,5,6,7,8\n"
           "request type=0xC0 request=1 reply=0x46,0x61,0x72,0x6C\n";
}

} // namespace kerneldrivertest
