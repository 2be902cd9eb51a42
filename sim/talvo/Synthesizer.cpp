/*
 * Describes the synthesizer to the host and routes USB traffic to its two audio streams and two
 * MIDI ports. The identity is turned into descriptors at construction and again whenever it is
 * replaced. When the host selects an alternate of a streaming interface, the matching stream
 * starts or stops; from then on start-of-frame ticks and isochronous packets drive it. Bulk
 * packets go to a MIDI port by endpoint address, and vendor requests go to the installed handler,
 * if there is one.
 */
#include "sim/talvo/Synthesizer.h"

#include "sim/usb/DescriptorBuilder.h"

namespace sim {

using namespace platform::usb;

namespace {

constexpr uint8_t kManufacturerString = 1;
constexpr uint8_t kProductString = 2;
constexpr uint8_t kSerialString = 3;

// Terminal types of the audio control interface.
constexpr uint16_t kUsbStreaming = 0x0101;
constexpr uint16_t kLineConnector = 0x0603;
constexpr uint16_t kSynthesizerTerminal = 0x0713;

// Packets leave room for 50 sample frames, the most any rate up to 48 kHz
// puts in one frame with the driver's margin.
constexpr uint16_t kFramesPerPacket = 50;

constexpr uint8_t kIsochAsyncIn = 0x05;      // isochronous, asynchronous
constexpr uint8_t kIsochAdaptiveOut = 0x09;  // isochronous, adaptive
constexpr uint8_t kBulk = 0x02;

} // namespace

// Takes the IDs, device version and product string from the model; the manufacturer string keeps
// the default of the struct.
SynthIdentity SynthIdentity::ForModel(const TalvoModelIdentity& model, std::string serial)
{
    SynthIdentity id;
    id.idVendor = model.idVendor;
    id.idProduct = model.idProduct;
    id.bcdDevice = model.bcdDevice;
    id.product = model.productString;
    id.serial = std::move(serial);
    return id;
}

// The position in the list is the alternate number less one, for the descriptors as well as for
// AlternateChanged. Alternate 3, for instance, is entry 2, the two-channel 24-bit format, so
// reordering entries changes what a host gets for a given alternate.
const std::vector<PcmFormat>& Synthesizer::ToHostFormats()
{
    static const std::vector<PcmFormat> formats = {
        {6, 3, 24, {44100, 48000}},
        {4, 3, 24, {44100, 48000}},
        {2, 3, 24, {44100, 48000}},
        {2, 2, 16, {44100, 48000}},
    };
    return formats;
}

const std::vector<PcmFormat>& Synthesizer::FromHostFormats()
{
    static const std::vector<PcmFormat> formats = {
        {2, 3, 24, {44100, 48000}},
        {2, 2, 16, {44100, 48000}},
    };
    return formats;
}

Synthesizer::Synthesizer(SynthIdentity identity) : StandardDevice(Speed::Full), mIdentity(std::move(identity))
{
    BuildDescriptors();
    mToHost.Source().SetCounter();
}

// Only the descriptors are replaced; the streams, MIDI ports and vendor handler stay as they are.
void Synthesizer::SetIdentity(SynthIdentity identity)
{
    mIdentity = std::move(identity);
    BuildDescriptors();
}

void Synthesizer::BuildDescriptors()
{
    DeviceFields device;
    device.bcdUSB = 0x0200;
    device.idVendor = mIdentity.idVendor;
    device.idProduct = mIdentity.idProduct;
    device.bcdDevice = mIdentity.bcdDevice;
    device.iManufacturer = kManufacturerString;
    device.iProduct = kProductString;
    device.iSerial = kSerialString;

    ConfigurationBuilder c(1, 0x80, 100);
    // Two separate paths: terminal 1 takes the host's two channels to the line connector, terminal
    // 2, and terminal 3 takes the six synthesizer channels to the host through terminal 4. The
    // streaming interfaces below refer to terminals 1 and 4 by these numbers.
    c.Interface(kControlInterface, 0, usbclass::kAudio, usbclass::kAudioControl)
        .AudioControlHeader({kFromHostInterface, kToHostInterface})
        .InputTerminal(1, kUsbStreaming, 2)
        .OutputTerminal(2, kLineConnector, 1)
        .InputTerminal(3, kSynthesizerTerminal, 6)
        .OutputTerminal(4, kUsbStreaming, 3);

    auto streaming = [&c](uint8_t number, uint8_t terminal, uint8_t endpoint, uint8_t attributes,
                          const std::vector<PcmFormat>& formats) {
        // Alternate 0 has no endpoint, so an idle stream reserves no bus bandwidth. The formats
        // follow from alternate 1.
        c.Interface(number, 0, usbclass::kAudio, usbclass::kAudioStreaming);
        for (size_t i = 0; i < formats.size(); ++i) {
            // The packet size follows from the format: six channels of three bytes make 18 bytes a
            // frame, and 50 frames make 900 bytes, within the 1023 that a full-speed isochronous
            // endpoint may carry.
            c.Interface(number, uint8_t(i + 1), usbclass::kAudio, usbclass::kAudioStreaming)
                .StreamingGeneral(terminal)
                .FormatTypeI(formats[i])
                .AudioEndpoint(endpoint, attributes, uint16_t(formats[i].FrameBytes() * kFramesPerPacket), 1)
                .AudioEndpointGeneral(true);
        }
    };
    streaming(kFromHostInterface, 1, kFromHostEndpoint, kIsochAdaptiveOut, FromHostFormats());
    streaming(kToHostInterface, 4, kToHostEndpoint, kIsochAsyncIn, ToHostFormats());

    // Jack 1 receives from the host and jack 3 sends to it, hence their numbers in the two
    // endpoint descriptors. With external jacks, 3 is fed by jack 2 and 4 by jack 1; without them,
    // 3 is fed directly by 1.
    auto midi = [&c](uint8_t number, uint8_t outEndpoint, uint8_t inEndpoint, bool withExternalJacks) {
        c.Interface(number, 0, usbclass::kAudio, usbclass::kMidiStreaming).MidiHeader().MidiInJack(1, true);
        if (withExternalJacks)
            c.MidiInJack(2, false).MidiOutJack(3, true, 2).MidiOutJack(4, false, 1);
        else
            c.MidiOutJack(3, true, 1);
        c.AudioEndpoint(outEndpoint, kBulk, 64, 0).MidiEndpoint({1});
        c.AudioEndpoint(inEndpoint, kBulk, 64, 0).MidiEndpoint({3});
    };
    midi(kMidiPortsInterface, kMidiPortsOut, kMidiPortsIn, true);
    midi(kEngineMidiInterface, kEngineMidiOut, kEngineMidiIn, false);

    SetDescriptors(BuildDeviceDescriptor(device), {c.Build()},
                   {{kManufacturerString, mIdentity.manufacturer},
                    {kProductString, mIdentity.product},
                    {kSerialString, mIdentity.serial}});
}

// Gives null for an address without an audio stream, which ClassRequest turns into a stall.
IsochronousStream* Synthesizer::StreamAt(uint8_t address)
{
    if (address == kToHostEndpoint)
        return &mToHost;
    if (address == kFromHostEndpoint)
        return &mFromHost;
    return nullptr;
}

ControlReply Synthesizer::ClassRequest(const SetupPacket& setup, std::span<uint8_t> data)
{
    // The synthesizer's only class controls are the endpoints' sampling frequencies.
    IsochronousStream* stream = setup.Recipient() == request::kEndpoint ? StreamAt(uint8_t(setup.wIndex)) : nullptr;
    return stream ? stream->SamplingFrequencyRequest(setup, data) : ControlReply::Stall();
}

ControlReply Synthesizer::VendorRequest(const SetupPacket& setup, std::span<uint8_t> data)
{
    return mVendor ? mVendor->OnVendorRequest(*this, setup, data) : ControlReply::Stall();
}

// Any change of configuration, whatever its value, ends streaming and resets both MIDI ports;
// audio begins again only when the host selects a streaming alternate.
void Synthesizer::ConfigurationChanged(uint8_t)
{
    mToHost.Stop();
    mFromHost.Stop();
    mMidiPorts.Reset();
    mEngineMidi.Reset();
}

void Synthesizer::AlternateChanged(uint8_t interfaceNumber, uint8_t alternate)
{
    IsochronousStream* stream = interfaceNumber == kToHostInterface     ? &mToHost
                                : interfaceNumber == kFromHostInterface ? &mFromHost
                                                                        : nullptr;
    // Audio control and the MIDI interfaces have no stream to switch.
    if (!stream)
        return;
    const auto& formats = interfaceNumber == kToHostInterface ? ToHostFormats() : FromHostFormats();
    // The upper bound guards the list access below: an alternate beyond the formats stops the
    // stream like alternate 0.
    if (alternate == 0 || alternate > formats.size())
        stream->Stop();
    else
        stream->Start(formats[alternate - 1], 1000);
}

void Synthesizer::Detached()
{
    StandardDevice::Detached();
    if (mVendor)
        mVendor->OnDetached(*this);
}

void Synthesizer::StartOfFrame(uint64_t frame, uint32_t microframe)
{
    // Streams and handler advance once per frame, so the calls for later microframes of the same
    // frame must not count.
    if (microframe != 0)
        return;
    mToHost.Tick();
    mFromHost.Tick();
    if (mVendor)
        mVendor->OnFrame(*this, frame);
}

size_t Synthesizer::IsochronousIn(uint8_t address, std::span<uint8_t> packet)
{
    return address == kToHostEndpoint ? mToHost.In(packet) : 0;
}

void Synthesizer::IsochronousOut(uint8_t address, std::span<const uint8_t> packet)
{
    // The frame number goes along with the data, so the stream can tell when a packet arrived.
    if (address == kFromHostEndpoint)
        mFromHost.Out(packet, CurrentFrame());
}

int Synthesizer::PacketIn(uint8_t address, std::span<uint8_t> packet)
{
    if (address == kMidiPortsIn)
        return mMidiPorts.PacketIn(packet);
    if (address == kEngineMidiIn)
        return mEngineMidi.PacketIn(packet);
    // No MIDI port has this endpoint.
    return -1;
}

bool Synthesizer::PacketOut(uint8_t address, std::span<const uint8_t> packet)
{
    // True means that the endpoint belongs to one of the ports, whatever the port makes of the
    // packet.
    if (address == kMidiPortsOut)
        mMidiPorts.PacketOut(packet);
    else if (address == kEngineMidiOut)
        mEngineMidi.PacketOut(packet);
    else
        return false;
    return true;
}

} // namespace sim
