#pragma once
// Devices with the driver's MIDI and vendor paths, each on a bus of its own
// with its personality, for the tests that meet those paths' completions:
// - VendorPort: another maker's stereo device whose vendor port carries
//   framed 9-byte packets (port 0 at bytes 0-3, port 1 at 4-7) on bulk
//   pipes of interface 3;
// - RawMidi: a device of the framework's family (KRN192 kind, streams in
//   its record) whose MIDI is raw bytes on bulk pipes of its MIDI interface
//   3: the raw-MIDI transport;
// - Vendor: a Varnak Farlink, whose vendor interface 4 carries the audio
//   client's asynchronous vendor transfers (bulk 0x85 in, 0x06 out) beside
//   its vendor port on interface 3.
#include "drivers/common/DeviceIdentities.h"
#include "drivers/kernel/driver/tests/DriverTestSupport.h"
#include "sim/profile/DeviceProfile.h"
#include "sim/vendorport/VendorPortEndpoints.h"

#include <memory>
#include <string>
#include <vector>

namespace kerneldrivertest {

enum class MidiPath { VendorPort, RawMidi, Vendor };

inline const char* NameOf(MidiPath path)
{
    switch (path) {
    case MidiPath::VendorPort: return "vendor port";
    case MidiPath::RawMidi: return "raw-MIDI transport";
    case MidiPath::Vendor: return "Varnak vendor interface";
    }
    return "?";
}

class MidiPathDevice {
public:
    static constexpr uint16_t kPortVendor = 0x7E60; // a maker without device-specific paths
    static constexpr uint16_t kPortProduct = 0x0B10;
    static constexpr uint16_t kRawProduct = 0x6A50;
    static constexpr uint8_t kVendorIn = 0x85;
    static constexpr uint8_t kVendorOut = 0x06;

    explicit MidiPathDevice(MidiPath path) : mPath(path)
    {
        switch (path) {
        case MidiPath::VendorPort:
            mPort = std::make_shared<sim::VendorPortEndpoints>(sim::VendorPortShape{.packetSize = 9});
            mBus = std::make_unique<ProfileBus>(
                sim::StereoDeviceProfile(kPortVendor, kPortProduct, sim::VendorPortInterface({.packetSize = 9})),
                kPortVendor, kPortProduct, nullptr, [this](sim::ProfileDevice& p) { p.AddBehaviour(mPort); });
            break;
        case MidiPath::RawMidi: {
            mRecord = RawMidiRecord();
            const std::string midi = "interface number=3 class=1 subclass=3\n"
                                     "endpoint address=0x84 type=bulk size=64\n"
                                     "endpoint address=0x04 type=bulk size=64\n";
            mBus = std::make_unique<ProfileBus>(sim::StereoDeviceProfile(kVantrelVendorID, kRawProduct, midi),
                                                kVantrelVendorID, kRawProduct, &mRecord);
            break;
        }
        case MidiPath::Vendor:
            mPort = std::make_shared<sim::VendorPortEndpoints>(
                sim::VendorPortShape{.packetSize = 64, .layout = sim::VendorPortLayout::Plain});
            mBus = std::make_unique<ProfileBus>(VarnakProfile(true), kVarnakVendorID, kVarnakFarlinkProducts[0],
                                                nullptr, [this](sim::ProfileDevice& p) { p.AddBehaviour(mPort); });
            break;
        }
    }

    MidiPath Path() const { return mPath; }
    DriverBus& Bus() { return *mBus; }
    platform::usb::DeviceId Id() const { return mBus->id; }
    QvKernelDeviceTalvo* Service() const { return mBus->service; }
    sim::ProfileDevice& Model() { return *mBus->device; }
    void Step(uint32_t frames = 1) { mBus->bus.Step(frames); }

    // The device sends one input packet of MIDI bytes of port 0 (at most 4).
    void Send(const std::vector<uint8_t>& bytes)
    {
        std::vector<uint8_t> packet(mPath == MidiPath::Vendor ? bytes.size() : 9, 0xFD);
        std::copy(bytes.begin(), bytes.end(), packet.begin());
        if (mPort)
            mPort->Send(packet);
        else
            Model().Queue(0x84, packet);
    }
    // Port-0 bytes the device received so far (fillers left out).
    std::vector<uint8_t> Received()
    {
        if (mPort)
            return mPort->Port0();
        std::vector<uint8_t> bytes;
        for (const std::vector<uint8_t>& packet : Model().Received(0x04))
            for (size_t i = 0; i < 4 && i < packet.size(); ++i)
                if (packet[i] != 0xFD)
                    bytes.push_back(packet[i]);
        return bytes;
    }

private:
    static APISpecificFeatures RawMidiRecord()
    {
        APISpecificFeatures r{};
        for (eSpecFeatureEnum f :
             {kSpecFeatureValid, kSpecFeatureKarn, kSpecFeatureKRN192, kSpecFeatureRawMidiVendorPort})
            r.setFeature(f);
        r.outputInterface = 1;
        r.outputAlternate = 1;
        r.inputInterface = 2;
        r.inputAlternate = 1;
        r.midiInterface = 3;
        r.setEveryFormat(2, 24, {44100, 48000}, 44100);
        return r;
    }

    MidiPath mPath;
    APISpecificFeatures mRecord{};
    std::shared_ptr<sim::VendorPortEndpoints> mPort;
    std::unique_ptr<ProfileBus> mBus;
};

} // namespace kerneldrivertest
