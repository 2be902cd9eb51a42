#pragma once
// Devices with the driver's MIDI and vendor paths, and devices whose pipes
// the streaming engines size their buffers by, for the tests that meet those
// paths' completions and sizes:
// - VendorPort: another maker's stereo device whose vendor port carries
//   framed 9-byte packets (port 0 at bytes 0-3, port 1 at 4-7) on bulk
//   pipes of interface 3;
// - RawMidi: a device of the framework's family (KRN192 kind, streams in
//   its record) whose MIDI is raw bytes on bulk pipes of its MIDI interface
//   3: the raw-MIDI transport;
// - Vendor: a Varnak Farlink, whose vendor interface 4 carries the audio
//   client's asynchronous vendor transfers (bulk 0x85 in, 0x06 out) beside
//   its vendor port on interface 3 (plain 64-byte packets);
// - SmallPackets: a high-speed bulk device of the framework's family whose
//   audio endpoints are interrupt endpoints of 64-byte packets (no stream
//   fits them);
// - SlowPipes: another maker's high-speed stereo device whose isochronous
//   endpoints have interval 4 (one packet per millisecond);
// - TwoConfigurations: a high-speed bulk device of the framework's family
//   whose second configuration has 1024-byte bulk packets where the first
//   has 512-byte ones (the configuration a new one asks for by its index);
//   TwoConfigurationsInterrupt: the same over interrupt endpoints;
// - ThirtySeries: the framework's 30-series, streaming over interrupt pipes,
//   whose MIDI is raw bytes on bulk pipes of its MIDI interface 3 (IN 0x83,
//   OUT 0x03): its raw-MIDI transport.
#include "drivers/common/DeviceIdentities.h"
#include "drivers/kernel/driver/TalvoPersonality.h"
#include "drivers/kernel/driver/tests/DriverTestSupport.h"
#include "sim/bulk/BulkAudioEndpoints.h"
#include "sim/profile/DeviceProfile.h"
#include "sim/vendorport/VendorPortEndpoints.h"

#include <memory>
#include <string>
#include <vector>

namespace kerneldrivertest {

enum class MidiPath {
    VendorPort, RawMidi, Vendor, SmallPackets, SlowPipes, TwoConfigurations, TwoConfigurationsInterrupt, ThirtySeries
};

inline const char* NameOf(MidiPath path)
{
    switch (path) {
    case MidiPath::VendorPort: return "vendor port";
    case MidiPath::RawMidi: return "raw-MIDI transport";
    case MidiPath::Vendor: return "Varnak vendor interface";
    case MidiPath::SmallPackets: return "64-byte interrupt audio pipes";
    case MidiPath::SlowPipes: return "high-speed pipes of interval 4";
    case MidiPath::TwoConfigurations: return "bulk device of two configurations";
    case MidiPath::TwoConfigurationsInterrupt: return "bulk device of two configurations over interrupt pipes";
    case MidiPath::ThirtySeries: return "30-series with raw MIDI";
    }
    return "?";
}

// What one kind of device is made of; `Plug` puts a fresh one on a bus.
class MidiPathKind {
public:
    static constexpr uint16_t kPortVendor = 0x7E60; // a maker without device-specific paths
    static constexpr uint16_t kPortProduct = 0x0B10;
    static constexpr uint16_t kRawProduct = 0x6A50;
    static constexpr uint16_t kBulkProduct = 0x6A41;
    static constexpr uint16_t kSlowProduct = 0x0B11;
    static constexpr uint16_t kTwoConfigurationsProduct = 0x6A44;
    static constexpr uint8_t kVendorIn = 0x85;
    static constexpr uint8_t kVendorOut = 0x06;

    explicit MidiPathKind(MidiPath path) : mPath(path)
    {
        switch (path) {
        case MidiPath::VendorPort:
            mVendor = kPortVendor;
            mProduct = kPortProduct;
            mPortShape = {.packetSize = 9};
            mProfile = sim::StereoDeviceProfile(mVendor, mProduct, sim::VendorPortInterface(mPortShape));
            break;
        case MidiPath::RawMidi:
            mVendor = kVantrelVendorID;
            mProduct = kRawProduct;
            mRecord = rawMidiRecord();
            mHasRecord = true;
            mProfile = sim::StereoDeviceProfile(mVendor, mProduct,
                                                "interface number=3 class=1 subclass=3\n"
                                                "endpoint address=0x84 type=bulk size=64\n"
                                                "endpoint address=0x04 type=bulk size=64\n");
            break;
        case MidiPath::Vendor:
            mVendor = kVarnakVendorID;
            mProduct = kVarnakFarlinkProducts[0];
            mPortShape = {.packetSize = 64, .layout = sim::VendorPortLayout::Plain};
            mProfile = VarnakProfile(true);
            break;
        case MidiPath::SmallPackets:
            mVendor = kVantrelVendorID;
            mProduct = kBulkProduct;
            mBulkShape.inPacket = mBulkShape.outPacket = 64;
            mBulkShape.interruptIn = mBulkShape.interruptOut = true;
            mRecord = bulkStreamingRecord(2, 2);
            mHasRecord = true;
            mProfile = sim::BulkDeviceProfile(mVendor, mProduct, mBulkShape);
            break;
        case MidiPath::TwoConfigurations:
        case MidiPath::TwoConfigurationsInterrupt:
            mVendor = kVantrelVendorID;
            mProduct = kTwoConfigurationsProduct;
            mBulkShape.secondInPacket = mBulkShape.secondOutPacket = 1024;
            mBulkShape.interruptIn = mBulkShape.interruptOut = path == MidiPath::TwoConfigurationsInterrupt;
            mRecord = bulkStreamingRecord(2, 2);
            mHasRecord = true;
            mProfile = sim::BulkDeviceProfile(mVendor, mProduct, mBulkShape);
            break;
        case MidiPath::ThirtySeries:
            mVendor = kVantrelVendorID;
            mProduct = kKRN30ProductID;
            mBulkShape = sim::ThirtySeriesShape();
            mRecord = thirtySeriesRecord(true);
            mHasRecord = true;
            mProfile = sim::ThirtySeriesProfile(64);
            mMidiIn = 0x83;
            mMidiOut = 0x03;
            break;
        case MidiPath::SlowPipes: {
            mVendor = kPortVendor;
            mProduct = kSlowProduct;
            DuoShape shape;
            shape.speed = "high";
            shape.outPacket = shape.inPacket = 300;
            shape.interval = 4;
            mProfile = DuoProfile(mVendor, mProduct, shape);
            break;
        }
        }
    }

    MidiPath Path() const { return mPath; }
    bool HasVendorPort() const { return mPath == MidiPath::VendorPort || mPath == MidiPath::Vendor; }
    bool HasMidi() const { return HasVendorPort() || RawMidiTransport(); }
    bool RawMidiTransport() const { return mPath == MidiPath::RawMidi || mPath == MidiPath::ThirtySeries; }
    // Whether a configured device of the kind streams.
    bool Streams() const { return mPath != MidiPath::SmallPackets; }
    // How many USB configurations a new configuration may ask for.
    uint32_t Configurations() const
    {
        return mPath == MidiPath::TwoConfigurations || mPath == MidiPath::TwoConfigurationsInterrupt ? 2 : 1;
    }

    // The driver's personality for the kind (once per bus).
    void AddPersonality() const
    {
        OSDictionary* personality = createDriverPersonality(mVendor, mProduct, mHasRecord ? &mRecord : nullptr);
        platform::iokit::AddPersonality(personality);
        personality->release();
    }

    // A fresh device of the kind, with its endpoints' behaviours.
    struct Plugged {
        platform::usb::DeviceId id = 0;
        std::shared_ptr<sim::ProfileDevice> model;
        std::shared_ptr<sim::VendorPortEndpoints> port;
    };
    Plugged Plug(platform::usb::Bus& bus) const
    {
        Plugged p;
        std::string error;
        p.model = sim::ProfileDevice::Load(mProfile, &error);
        EXPECT_TRUE(p.model) << error;
        if (!p.model)
            return p;
        if (HasVendorPort()) {
            p.port = std::make_shared<sim::VendorPortEndpoints>(mPortShape);
            p.model->AddBehaviour(p.port);
        }
        if (mPath == MidiPath::SmallPackets || Configurations() > 1 || mPath == MidiPath::ThirtySeries)
            p.model->AddBehaviour(std::make_shared<sim::BulkAudioEndpoints>(mBulkShape));
        p.id = bus.Plug(p.model, bus.RootHub(), 1);
        return p;
    }

    // The device sends one input packet of MIDI bytes of port 0 (at most 4).
    void Send(const Plugged& p, const std::vector<uint8_t>& bytes) const
    {
        if (!HasMidi())
            return;
        std::vector<uint8_t> packet(mPath == MidiPath::Vendor ? bytes.size() : 9, 0xFD);
        std::copy(bytes.begin(), bytes.end(), packet.begin());
        if (p.port)
            p.port->Send(packet);
        else
            p.model->Queue(mMidiIn, packet);
    }
    // Port-0 bytes the device received so far (fillers left out).
    std::vector<uint8_t> Received(const Plugged& p) const
    {
        if (p.port)
            return p.port->Port0();
        std::vector<uint8_t> bytes;
        if (!RawMidiTransport())
            return bytes;
        for (const std::vector<uint8_t>& packet : p.model->Received(mMidiOut))
            for (size_t i = 0; i < 4 && i < packet.size(); ++i)
                if (packet[i] != 0xFD)
                    bytes.push_back(packet[i]);
        return bytes;
    }

private:
    MidiPath mPath;
    uint16_t mVendor = 0;
    uint16_t mProduct = 0;
    APISpecificFeatures mRecord{};
    bool mHasRecord = false;
    sim::VendorPortShape mPortShape{};
    sim::BulkAudioShape mBulkShape{};
    std::string mProfile;
    // The raw-MIDI transport's endpoints.
    uint8_t mMidiIn = 0x84;
    uint8_t mMidiOut = 0x04;
};

// One device of a kind on a bus of its own, with the driver's service.
class MidiPathDevice {
public:
    explicit MidiPathDevice(MidiPath path) : mKind(path)
    {
        mKind.AddPersonality();
        mPlugged = mKind.Plug(mBus.bus);
        mService = ServiceOn(mBus.Nub(mPlugged.id));
    }

    MidiPath Path() const { return mKind.Path(); }
    DriverBus& Bus() { return mBus; }
    platform::usb::DeviceId Id() const { return mPlugged.id; }
    QvKernelDeviceTalvo* Service() const { return mService; }
    sim::ProfileDevice& Model() { return *mPlugged.model; }
    void Step(uint32_t frames = 1) { mBus.bus.Step(frames); }
    void Send(const std::vector<uint8_t>& bytes) { mKind.Send(mPlugged, bytes); }
    std::vector<uint8_t> Received() { return mKind.Received(mPlugged); }

private:
    DriverBus mBus;
    MidiPathKind mKind;
    MidiPathKind::Plugged mPlugged;
    QvKernelDeviceTalvo* mService = nullptr;
};

} // namespace kerneldrivertest
