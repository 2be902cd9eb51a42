// libFuzzer target: hostile packets from a device's vendor port. A
// routing-register device of the framework's family runs on the simulated
// bus behind the real kernel driver, its port started with a MIDI client
// attached; each input picks the parser in force, the packet size, the
// register copies and the foot-switch state, sends its bytes as IN packets
// through the port's reads and queues output for the chain, and between
// the packets brings the events the port's completions meet: the MIDI
// client leaving and another attaching, the port stopped and started again
// (a sleep's or a new configuration's), more output queued and asked for.
// Nothing may make the driver read or write outside its buffers or use
// memory it let go (the sanitizers decide).
#include "drivers/common/DeviceIdentities.h"
#include "platform/system/testing/FuzzInput.h"
#include "drivers/kernel/driver/QvDevice.h"
#include "drivers/kernel/driver/QvKernelDeviceTalvo.h"
#include "drivers/kernel/driver/TalvoPersonality.h"
#include "drivers/kernel/driver/UserClients.h"
#include "drivers/kernel/driver/VendorPort.h"
#include "platform/iokit/testing/IOKitTesting.h"
#include "platform/system/HostClock.h"
#include "platform/system/Log.h"
#include "platform/usb/Bus.h"
#include "platform/usb/IOUSBDevice.h"
#include "platform/usb/USBFamily.h"
#include "sim/profile/DeviceProfile.h"
#include "sim/vendorport/VendorPortEndpoints.h"

#include <fuzzer/FuzzedDataProvider.h>

#include <memory>
#include <string>
#include <vector>

namespace {

constexpr uint16_t kProduct = 0x0902; // RR-B

std::string Profile()
{
    sim::VendorPortShape shape;
    shape.packetSize = 512;
    return sim::StereoDeviceProfile(kRoutingMakerVendorID, kProduct, sim::VendorPortInterface(shape));
}

// The device and its started port, made once per process.
struct Harness {
    platform::clock::ScopedVirtual clock{2'000'000'000, true};
    platform::usb::Bus bus;
    std::unique_ptr<platform::usb::USBFamily> family;
    std::shared_ptr<sim::VendorPortEndpoints> endpoints;
    ZK* port = nullptr;
    QvDevice* device = nullptr;
    MidiUserClientTalvo* client = nullptr; // attached for the process

    Harness()
    {
        KeThread::setManualStep(true);
        installTalvoPersonalities();
        family = std::make_unique<platform::usb::USBFamily>(bus);
        APISpecificFeatures record{};
        record.setFeature(kSpecFeatureValid);
        record.setFeature(kSpecFeatureMidiVendorPort);
        record.outputInterface = 1;
        record.inputInterface = 2;
        record.setEveryFormat(2, 24, {}, 44100);
        OSDictionary* personality = createDriverPersonality(kRoutingMakerVendorID, kProduct, &record);
        platform::iokit::AddPersonality(personality);
        personality->release();
        sim::VendorPortShape shape;
        shape.packetSize = 512;
        shape.layout = sim::VendorPortLayout::Plain;
        endpoints = std::make_shared<sim::VendorPortEndpoints>(shape);
        auto model = sim::ProfileDevice::Load(Profile());
        if (!model)
            return;
        model->AddBehaviour(endpoints);
        IOUSBDevice* nub = family->Device(bus.Plug(model, bus.RootHub(), 1));
        auto* service = nub ? OSDynamicCast(QvKernelDeviceTalvo, nub->getClient()) : nullptr;
        if (!service || service->reqConfigureDevice() != kIOReturnSuccess)
            return;
        device = service->getDevice();
        device->getDriverSM()->bIsConfigured = 1u;
        port = &device->mZK;
        client = OSTypeAlloc(MidiUserClientTalvo);
        platform::test::Fuzzed(port->clientAttach(client));
        port->streamingStarted();
    }

    // The MIDI client leaves (its reference goes with the link) and a new
    // one attaches, resetting the block's queues and rings.
    void Reattach()
    {
        port->clientDetach(client);
        client->release();
        client = OSTypeAlloc(MidiUserClientTalvo);
        platform::test::Fuzzed(port->clientAttach(client));
    }
    // The port stops (its transfers aborted on the bus) and, after a frame,
    // starts again, keeping the parser and packet size the input chose.
    void Restart()
    {
        const ZK::InputParser parser = port->mInCompletionRoutine;
        const int32_t packetSize = port->mPacketSize;
        port->streamingStopped();
        bus.Step(1);
        port->streamingStarted();
        port->mInCompletionRoutine = parser;
        port->mPacketSize = packetSize;
    }
};

constexpr ZK::InputParser kParsers[] = {ZK::inACR_Reg,          ZK::inACR_M4_C1,       ZK::inACR_M4_M4_C1,
                                        ZK::inACR_M1_C1,        ZK::inACR_M2,          ZK::inACR_Dense,
                                        ZK::inACR_RRFootSwitch, ZK::inACR_RRDigitalIn};
constexpr int32_t kPacketSizes[] = {9, 16, 42, 64, 512};

void drain(MidiSM& block)
{
    MidiIOElement e{};
    for (MidiIO& ring : block.input)
        while (ring.get(&e)) {
        }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static bool quiet = (platform::log::SetSink(platform::log::Sink::None), true);
    (void)quiet;
    static Harness harness;
    ZK* port = harness.port;
    if (!port || !port->midiSM())
        return 0;
    FuzzedDataProvider in(data, size);
    port->mInCompletionRoutine = kParsers[in.ConsumeIntegralInRange<size_t>(0, std::size(kParsers) - 1)];
    port->mPacketSize = kPacketSizes[in.ConsumeIntegralInRange<size_t>(0, std::size(kPacketSizes) - 1)];
    for (uint16_t& reg : harness.device->mRegisters)
        reg = in.ConsumeIntegral<uint16_t>();
    gRRFootSwitch.state = in.ConsumeIntegralInRange<int32_t>(0, 4);
    gRRFootSwitch.pushedMillis = in.ConsumeIntegralInRange<int64_t>(0, 10'000'000); // a time the driver took
    port->mPanelArmed = in.ConsumeBool() ? 1 : 0;
    // Output for the chain: port 0, port 1 and control bytes.
    const std::string out = in.ConsumeRandomLengthString(600);
    platform::test::Fuzzed(port->midiSM()->output[in.ConsumeBool() ? 1 : 0].put(out.data(), uint32_t(out.size())));
    platform::test::Fuzzed(port->mControlQueue.put(out.data(), uint32_t(out.size() % 300)));
    port->fireOutput();
    // The rest arrives as IN packets through the port's reads, with the
    // events between them.
    while (in.remaining_bytes() > 0) {
        switch (in.ConsumeIntegralInRange<int>(0, 5)) {
        case 0: harness.Reattach(); break;
        case 1: harness.Restart(); break;
        case 2:
            platform::test::Fuzzed(port->midiSM()->output[0].put(out.data(), uint32_t(out.size() % 40)));
            port->fireOutput();
            break;
        default: {
            std::vector<uint8_t> packet = in.ConsumeBytes<uint8_t>(in.ConsumeIntegralInRange<size_t>(1, 512));
            harness.endpoints->Send(std::move(packet));
            harness.bus.Step(1);
            break;
        }
        }
    }
    harness.bus.Step(4);
    if (!port->isRunning())
        harness.Restart(); // the next input finds the port running
    drain(*port->midiSM());
    harness.endpoints->Clear();
    return 0;
}
