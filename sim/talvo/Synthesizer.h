#pragma once
// The Talvo ZN synthesizer as a USB device: its descriptors, the standard and
// audio class requests, isochronous audio in both directions, its two class
// MIDI interfaces, and the place where its vendor requests plug in.
//
// Interfaces: 0 audio control; 1 audio streaming from the host (2 channels);
// 2 audio streaming to the host (the synthesizer's 6 channels, three stereo
// pairs, with narrower alternates); 3 MIDI streaming of its MIDI ports; 4
// MIDI streaming of the sound engine.
#include "drivers/common/DeviceIdentities.h"
#include "sim/audio/IsochronousStream.h"
#include "sim/midi/UsbMidi.h"
#include "sim/usb/StandardDevice.h"

#include <memory>
#include <string>
#include <vector>

namespace sim {

class Synthesizer;

// The synthesizer's vendor requests (boot modes, flash, boot loader) are
// answered by such a handler (VendorProtocol.h has the synthesizer's own);
// without one they stall.
class VendorRequestHandler {
public:
    virtual ~VendorRequestHandler() = default;
    virtual ControlReply OnVendorRequest(Synthesizer& synth, const SetupPacket& setup, std::span<uint8_t> data) = 0;
    // Every start of frame, for work that takes time on the device.
    virtual void OnFrame(Synthesizer&, uint64_t /*frame*/) {}
    // Unplugged (or leaving the bus to enumerate again).
    virtual void OnDetached(Synthesizer&) {}
};

struct SynthIdentity {
    uint16_t idVendor = kMorvexVendorID;
    uint16_t idProduct = kTalvoZNProductID;
    uint16_t bcdDevice = 0x0100;
    std::string manufacturer = kTalvoManufacturerString;
    std::string product = "Talvo ZN";
    std::string serial = "TZN00001";

    static SynthIdentity ForModel(const TalvoModelIdentity& model, std::string serial = "TZN00001");
};

class Synthesizer final : public StandardDevice {
public:
    static constexpr uint8_t kControlInterface = 0;
    static constexpr uint8_t kFromHostInterface = 1;
    static constexpr uint8_t kToHostInterface = 2;
    static constexpr uint8_t kMidiPortsInterface = 3;
    static constexpr uint8_t kEngineMidiInterface = 4;
    static constexpr uint8_t kFromHostEndpoint = 0x01;
    static constexpr uint8_t kToHostEndpoint = 0x82;
    static constexpr uint8_t kMidiPortsOut = 0x03;
    static constexpr uint8_t kMidiPortsIn = 0x83;
    static constexpr uint8_t kEngineMidiOut = 0x04;
    static constexpr uint8_t kEngineMidiIn = 0x84;

    explicit Synthesizer(SynthIdentity identity = {});

    // Formats of the streaming alternates, alternate 1 first.
    static const std::vector<PcmFormat>& ToHostFormats();
    static const std::vector<PcmFormat>& FromHostFormats();

    const SynthIdentity& Identity() const { return mIdentity; }
    // Takes effect at the next enumeration (Restart, a reset, a new plug).
    void SetIdentity(SynthIdentity identity);
    // Leaves the bus and comes back, as the device does when it restarts.
    [[nodiscard]] bool Restart() { return RequestReenumeration(); }

    IsochronousStream& ToHost() { return mToHost; }     // the synthesizer's audio
    IsochronousStream& FromHost() { return mFromHost; } // what the host plays
    MidiPort& MidiPorts() { return mMidiPorts; }
    MidiPort& EngineMidi() { return mEngineMidi; }

    void SetVendorHandler(std::shared_ptr<VendorRequestHandler> handler) { mVendor = std::move(handler); }

    // DeviceModel
    void Detached() override;
    void StartOfFrame(uint64_t frame, uint32_t microframe) override;
    size_t IsochronousIn(uint8_t address, std::span<uint8_t> packet) override;
    void IsochronousOut(uint8_t address, std::span<const uint8_t> packet) override;
    int PacketIn(uint8_t address, std::span<uint8_t> packet) override;
    [[nodiscard]] bool PacketOut(uint8_t address, std::span<const uint8_t> packet) override;

protected:
    ControlReply ClassRequest(const SetupPacket& setup, std::span<uint8_t> data) override;
    ControlReply VendorRequest(const SetupPacket& setup, std::span<uint8_t> data) override;
    void ConfigurationChanged(uint8_t value) override;
    void AlternateChanged(uint8_t interfaceNumber, uint8_t alternate) override;

private:
    void BuildDescriptors();
    IsochronousStream* StreamAt(uint8_t address);

    SynthIdentity mIdentity;
    IsochronousStream mToHost{kToHostEndpoint};
    IsochronousStream mFromHost{kFromHostEndpoint};
    MidiPort mMidiPorts{kMidiPortsIn, kMidiPortsOut};
    MidiPort mEngineMidi{kEngineMidiIn, kEngineMidiOut};
    std::shared_ptr<VendorRequestHandler> mVendor;
};

} // namespace sim
