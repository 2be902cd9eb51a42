/*
 * Drives the simulated synthesizer by raw bus requests, without a driver layer in between, and
 * checks what comes back. The fixture plugs it in; a streaming test then configures it, picks
 * alternates and rates, submits transfers and steps the bus, since completions run as frames pass
 * on the virtual clock. Data sent to the device is seen through the synthesizer's audio sink and
 * through handlers that a test installs. The last test restarts the device under another identity
 * and watches it leave and return.
 */
#include "sim/talvo/Synthesizer.h"

#include "platform/system/HostClock.h"
#include "platform/usb/Bus.h"
#include "sim/audio/PcmCodec.h"

#include <gtest/gtest.h>

using namespace platform;
using namespace platform::usb;
using namespace sim;

namespace {

class SynthesizerTest : public ::testing::Test {
protected:
    clock::ScopedVirtual vt{5'000'000'000};
    Bus bus;
    std::shared_ptr<Synthesizer> synth = std::make_shared<Synthesizer>();
    DeviceId id = 0;

    void SetUp() override { id = bus.Plug(synth, bus.RootHub(), 2); }

    // Returns just the bytes the device sent, which may be fewer than `length`. A failed request
    // marks the test as failed but lets it go on with what arrived.
    std::vector<uint8_t> GetDescriptor(uint8_t type, uint8_t index, uint16_t language, uint16_t length)
    {
        std::vector<uint8_t> buf(length);
        uint32_t actual = 0;
        Status s = bus.DeviceRequest(id, {0x80, request::kGetDescriptor, uint16_t(type << 8 | index), language, length},
                                     buf.data(), &actual, 100, 500);
        EXPECT_EQ(s, status::kSuccess);
        buf.resize(actual);
        return buf;
    }

    // Skips the two bytes of length and type and keeps the low byte of each UTF-16 unit, which is
    // enough for the ASCII names compared here.
    std::string GetString(uint8_t index)
    {
        auto d = GetDescriptor(descriptor::kString, index, kLanguageEnglishUS, 255);
        std::string text;
        for (size_t i = 2; i + 1 < d.size(); i += 2)
            text += char(d[i]);
        return text;
    }

    Status Request(uint8_t type, uint8_t req, uint16_t value, uint16_t index, void* data = nullptr,
                   uint16_t length = 0)
    {
        return bus.DeviceRequest(id, {type, req, value, index, length}, data, nullptr, 100, 500);
    }

    // Configures the device and selects the streaming alternates.
    void Stream(uint8_t toHostAlternate, uint8_t fromHostAlternate, uint32_t rate)
    {
        // The configuration has to come first: before it the device stalls a request for an
        // alternate. The rates go last, to both endpoints. An ASSERT in here returns from this
        // helper alone, and the calling test carries on.
        ASSERT_EQ(Request(0, request::kSetConfiguration, 1, 0), status::kSuccess);
        ASSERT_EQ(Request(0x01, request::kSetInterface, toHostAlternate, Synthesizer::kToHostInterface),
                  status::kSuccess);
        ASSERT_EQ(Request(0x01, request::kSetInterface, fromHostAlternate, Synthesizer::kFromHostInterface),
                  status::kSuccess);
        // Rates travel as three bytes, low byte first: 44100 is 0xAC44, sent as 44 AC 00.
        uint8_t r[3] = {uint8_t(rate), uint8_t(rate >> 8), uint8_t(rate >> 16)};
        for (uint8_t ep : {Synthesizer::kToHostEndpoint, Synthesizer::kFromHostEndpoint})
            ASSERT_EQ(Request(0x22, request::kSetCur, request::kSamplingFrequencyControl, ep, r, 3),
                      status::kSuccess);
    }
};

TEST_F(SynthesizerTest, DescriptorsReadBackThroughDeviceRequest)
{
    auto device = GetDescriptor(descriptor::kDevice, 0, 0, 18);
    ASSERT_EQ(device.size(), 18u);
    EXPECT_EQ(device[8] | device[9] << 8, kMorvexVendorID);
    EXPECT_EQ(device[10] | device[11] << 8, kTalvoZNProductID);
    EXPECT_EQ(device[17], 1);

    // Two reads, as a host does it: the 9-byte head gives the total length in bytes 2 and 3, and
    // the second read asks for exactly that.
    auto head = GetDescriptor(descriptor::kConfiguration, 0, 0, 9);
    uint16_t total = uint16_t(head[2] | head[3] << 8);
    auto config = GetDescriptor(descriptor::kConfiguration, 0, 0, total);
    ASSERT_EQ(config.size(), total);
    EXPECT_EQ(config, synth->ConfigurationBytes(0));
    auto layout = ConfigurationLayout::Parse(config);
    ASSERT_TRUE(layout);
    EXPECT_EQ(layout->InterfaceNumbers(), (std::vector<uint8_t>{0, 1, 2, 3, 4}));

    // Class-specific parts: the input terminal of the synthesizer carries its
    // six channels; each streaming alternate carries its format.
    std::vector<std::pair<uint8_t, uint8_t>> formats; // channels, bits
    for (size_t at = 0; at + 1 < config.size(); at += config[at])
        if (config[at + 1] == descriptor::kCsInterface && config[at + 2] == 0x02 && config[at] >= 8 &&
            config[at + 3] == 0x01 && config[at] == 8 + 3 * config[at + 7])
            formats.push_back({config[at + 4], config[at + 6]});
    EXPECT_EQ(formats, (std::vector<std::pair<uint8_t, uint8_t>>{{2, 24}, {2, 16}, {6, 24}, {4, 24}, {2, 24}, {2, 16}}));

    const InterfaceLayout* toHost = layout->Find(Synthesizer::kToHostInterface, 1);
    ASSERT_TRUE(toHost);
    ASSERT_EQ(toHost->endpoints.size(), 1u);
    EXPECT_EQ(toHost->endpoints[0].address, Synthesizer::kToHostEndpoint);
    EXPECT_EQ(toHost->endpoints[0].Type(), TransferType::Isochronous);
    EXPECT_EQ(toHost->endpoints[0].PacketSize(), 6 * 3 * 50);
    for (uint8_t midi : {Synthesizer::kMidiPortsInterface, Synthesizer::kEngineMidiInterface}) {
        const InterfaceLayout* itf = layout->Find(midi, 0);
        ASSERT_TRUE(itf);
        EXPECT_EQ(itf->subClass, usbclass::kMidiStreaming);
        EXPECT_EQ(itf->endpoints.size(), 2u);
    }

    EXPECT_EQ(GetDescriptor(descriptor::kString, 0, 0, 4), (std::vector<uint8_t>{4, 3, 0x09, 0x04}));
    EXPECT_EQ(GetString(device[14]), "Morvex");
    EXPECT_EQ(GetString(device[15]), "Talvo ZN");
    EXPECT_EQ(GetString(device[16]), "TZN00001");
}

TEST_F(SynthesizerTest, StandardRequestsRefuseWhatTheDeviceDoesNotHave)
{
    uint8_t b[2];
    struct Case {
        const char* name;
        SetupPacket setup;
        Status expected;
    };
    // Order matters, since the cases share one device. Selecting an alternate stalls in the first
    // case and works once configuration 1 is set; the refused alternate 5 leaves the device
    // usable, and alternate 4 is the one read back at the end.
    const Case cases[] = {
        {"alternate before configuration", {0x01, request::kSetInterface, 1, 2, 0}, status::kPipeStalled},
        {"unknown configuration", {0x00, request::kSetConfiguration, 7, 0, 0}, status::kPipeStalled},
        {"configuration 1", {0x00, request::kSetConfiguration, 1, 0, 0}, status::kSuccess},
        {"alternate 5 of the input", {0x01, request::kSetInterface, 5, 2, 0}, status::kPipeStalled},
        {"alternate 4 of the input", {0x01, request::kSetInterface, 4, 2, 0}, status::kSuccess},
        {"unknown string", {0x80, request::kGetDescriptor, 0x0309, 0x0409, 2}, status::kPipeStalled},
        {"vendor request without a handler", {0xC1, 1, 0, 34, 2}, status::kPipeStalled},
        {"clear halt", {0x02, request::kClearFeature, 0, 0x82, 0}, status::kSuccess},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(bus.DeviceRequest(id, c.setup, c.setup.wLength ? b : nullptr), c.expected);
    }
    uint8_t alt = 0xFF;
    EXPECT_EQ(Request(0x81, request::kGetInterface, 0, 2, &alt, 1), status::kSuccess);
    EXPECT_EQ(alt, 4);
}

TEST_F(SynthesizerTest, SamplingFrequencyPerEndpoint)
{
    Stream(1, 1, 44100);
    struct Case {
        uint8_t endpoint;
        uint32_t rate;
        Status expected;
    };
    // Both endpoints start at 44100. The to-host one accepts 48000 and keeps it when 96000 is
    // refused; the from-host one must still be at 44100 at the end, so the rates are held per
    // endpoint. A MIDI endpoint has no rate and stalls.
    const Case cases[] = {
        {Synthesizer::kToHostEndpoint, 48000, status::kSuccess},
        {Synthesizer::kToHostEndpoint, 96000, status::kPipeStalled},
        {Synthesizer::kFromHostEndpoint, 44100, status::kSuccess},
        {Synthesizer::kMidiPortsIn, 44100, status::kPipeStalled},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.rate);
        uint8_t r[3] = {uint8_t(c.rate), uint8_t(c.rate >> 8), uint8_t(c.rate >> 16)};
        EXPECT_EQ(Request(0x22, request::kSetCur, request::kSamplingFrequencyControl, c.endpoint, r, 3), c.expected);
    }
    uint8_t r[3] = {};
    ASSERT_EQ(Request(0xA2, request::kGetCur, request::kSamplingFrequencyControl, Synthesizer::kToHostEndpoint, r, 3),
              status::kSuccess);
    EXPECT_EQ(r[0] | r[1] << 8 | r[2] << 16, 48000);
    EXPECT_EQ(synth->FromHost().Rate(), 44100u);
}

TEST_F(SynthesizerTest, IsochronousInputCarriesTheDeviceClockWithTimeStamps)
{
    struct Case {
        uint32_t rate;
        uint8_t alternate;
        uint16_t fewer, more; // sample frames per 1 ms entry; `more` once in ten at 44.1 kHz
    };
    // Alternate 1 has sample frames of 6 x 3 = 18 bytes and alternate 4 of 2 x 2 = 4, so the same
    // rate must give the same counts with very different packet lengths.
    const Case cases[] = {
        {44100, 1, 44, 45},
        {48000, 1, 48, 48},
        {44100, 4, 44, 45},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.rate);
        Stream(c.alternate, 1, c.rate);
        const PcmFormat& format = Synthesizer::ToHostFormats()[c.alternate - 1];
        const uint16_t packet = uint16_t(format.FrameBytes() * 50);
        std::vector<uint8_t> buffer(20 * packet);
        IOUSBLowLatencyIsocFrame frames[20];
        for (auto& f : frames)
            f = {0, packet, 0, 0};
        uint64_t start = bus.CurrentFrame() + 1;
        bool done = false;
        ASSERT_EQ(bus.SubmitIsoch(id, Synthesizer::kToHostEndpoint, buffer.data(), start, 20, frames, 1,
                                  [&](Status) { done = true; }),
                  status::kSuccess);
        bus.Step(20);
        ASSERT_TRUE(done);
        std::vector<uint32_t> counts;
        for (const auto& f : frames)
            counts.push_back(f.frActCount / format.FrameBytes());
        // Slides a window of ten over the 20 counts, 11 positions in all. At 44.1 kHz any ten in a
        // row hold nine packets of 44 and one of 45, 441 together, wherever the window starts, so
        // the long packets are exactly ten apart.
        for (size_t i = 0; i + 10 <= counts.size(); ++i) {
            uint32_t ten = 0, larger = 0;
            for (size_t k = i; k < i + 10; ++k) {
                ten += counts[k];
                larger += counts[k] == c.more && c.more != c.fewer;
                EXPECT_TRUE(counts[k] == c.fewer || counts[k] == c.more) << counts[k];
            }
            EXPECT_EQ(ten, c.rate / 100); // 441 or 480 in every ten frames
            EXPECT_EQ(larger, c.more != c.fewer ? 1u : 0u);
        }
        uint64_t sample = 0;
        for (int i = 0; i < 20; ++i) {
            SCOPED_TRACE(i);
            EXPECT_EQ(frames[i].frStatus, status::kUnderrun); // shorter than the request, as always
            EXPECT_EQ(frames[i].frTimeStamp, bus.FrameHostTime(start + i));
            // Samples run on without a gap from one packet to the next.
            const uint8_t* p = buffer.data() + i * packet;
            // Packet i begins at a fixed stride of `packet` bytes although it is filled only in
            // part, while `sample` runs on across packets. Values are compared as differences from
            // the first captured sample, so the test does not depend on the value the stream began
            // with.
            for (uint32_t f = 0; f < frames[i].frActCount / format.FrameBytes(); ++f, ++sample)
                for (uint32_t ch = 0; ch < format.channels; ++ch)
                    ASSERT_EQ(DecodeSample(p + f * format.FrameBytes() + ch * format.subframeBytes,
                                           format.subframeBytes, format.bits) -
                                  DecodeSample(buffer.data(), format.subframeBytes, format.bits),
                              AudioSource::CounterSample(sample, ch, format) - AudioSource::CounterSample(0, 0, format));
        }
    }
}

TEST_F(SynthesizerTest, OutputBlockIsReadAtItsTransmitFrame)
{
    Stream(1, 1, 48000);
    const PcmFormat& format = Synthesizer::FromHostFormats()[0];
    const uint16_t bytes = uint16_t(48 * format.FrameBytes());
    std::vector<uint8_t> buffer(4 * bytes, 0);
    IOUSBLowLatencyIsocFrame frames[4];
    for (auto& f : frames)
        f = {0, bytes, 0, 0};
    // Due five frames ahead: three steps leave it still queued, and six more pass start to start +
    // 3, the four transmit frames.
    uint64_t start = bus.CurrentFrame() + 5;
    ASSERT_EQ(bus.SubmitIsoch(id, Synthesizer::kFromHostEndpoint, buffer.data(), start, 4, frames, 1, [](Status) {}),
              status::kSuccess);
    bus.Step(3); // queued, not yet due: the device has seen nothing
    EXPECT_EQ(synth->FromHost().Sink().Frames(), 0u);
    // The host fills the block while it is queued, as the driver's output pass does.
    for (uint32_t f = 0; f < 4 * 48; ++f)
        for (uint32_t ch = 0; ch < 2; ++ch)
            EncodeSample(int32_t(uint32_t((f * 2 + ch + 1) << 8)), 3, &buffer[(f * 2 + ch) * 3]);
    bus.Step(6);
    const AudioSink& sink = synth->FromHost().Sink();
    ASSERT_EQ(sink.Frames(), 4u * 48u);
    EXPECT_EQ(sink.PacketFrames(), (std::vector<uint32_t>{48, 48, 48, 48}));
    EXPECT_EQ(sink.PacketUsbFrames(), (std::vector<uint64_t>{start, start + 1, start + 2, start + 3}));
    // The samples were numbered from 1 and shifted past the low byte that a 3-byte subframe drops,
    // so they come back unchanged; the last is 191 * 2 + 1 + 1 = 384, shifted.
    EXPECT_EQ(sink.Sample(0, 0), 1 << 8);
    EXPECT_EQ(sink.Sample(191, 1), (191 * 2 + 2) << 8);
}

TEST_F(SynthesizerTest, MidiInterfacesCarryUsbMidiPackets)
{
    struct Engine : MidiHandler {
        std::vector<std::vector<uint8_t>> got;
        void OnMidi(uint8_t, std::span<const uint8_t> m) override { got.emplace_back(m.begin(), m.end()); }
    };
    auto engine = std::make_shared<Engine>();
    synth->EngineMidi().SetHandler(engine);
    ASSERT_EQ(Request(0, request::kSetConfiguration, 1, 0), status::kSuccess);

    // Five bytes travel as two 4-byte USB MIDI packets, F0 7D 10 and 20 F7, and the handler must
    // receive them joined as one message.
    std::vector<uint8_t> sysex = {0xF0, 0x7D, 0x10, 0x20, 0xF7};
    std::vector<uint8_t> wire;
    for (const auto& p : EncodeUsbMidi(0, sysex))
        wire.insert(wire.end(), p.begin(), p.end());
    bool sent = false;
    ASSERT_EQ(bus.SubmitStream(id, Synthesizer::kEngineMidiOut, wire.data(), uint32_t(wire.size()), 0, 0,
                               [&](Status s, uint32_t, uint64_t) { sent = s == status::kSuccess; }),
              status::kSuccess);
    const uint8_t clockTick[1] = {0xF8};
    // Sent before the host asks for input, so the device has to hold the message until the read
    // below is served.
    synth->MidiPorts().Send(0, clockTick);
    uint8_t in[64] = {};
    uint32_t remaining = 64;
    ASSERT_EQ(bus.SubmitStream(id, Synthesizer::kMidiPortsIn, in, 64, 0, 0,
                               [&](Status, uint32_t r, uint64_t) { remaining = r; }),
              status::kSuccess);
    bus.Step();
    EXPECT_TRUE(sent);
    ASSERT_EQ(engine->got.size(), 1u);
    EXPECT_EQ(engine->got[0], sysex);
    // The callback gives the bytes left unfilled: one 4-byte packet out of 64 leaves 60.
    EXPECT_EQ(remaining, 60u);
    // Cable 0 in the high nibble, and code 0xF for a message of a single byte.
    EXPECT_EQ(in[0], 0x0F);
    EXPECT_EQ(in[1], 0xF8);
}

TEST_F(SynthesizerTest, VendorRequestsGoToTheInstalledHandler)
{
    struct Probe : VendorRequestHandler {
        ControlReply OnVendorRequest(Synthesizer&, const SetupPacket& s, std::span<uint8_t> data) override
        {
            // The length test guards the write to data[15]; any other index stalls, which the
            // request for 35 below shows reaching the host.
            if (s.IsIn() && s.wIndex == 34 && data.size() >= 16) {
                data[15] = 27;
                return ControlReply::Ok(16);
            }
            return ControlReply::Stall();
        }
    };
    synth->SetVendorHandler(std::make_shared<Probe>());
    uint8_t reply[16] = {};
    EXPECT_EQ(Request(0xC1, 129, 0, 34, reply, 16), status::kSuccess);
    EXPECT_EQ(reply[15], 27);
    EXPECT_EQ(Request(0xC1, 129, 0, 35, reply, 16), status::kPipeStalled);
}

TEST_F(SynthesizerTest, RestartReenumeratesWithTheNewProductID)
{
    struct Watch : Bus::Listener {
        std::vector<std::pair<char, DeviceId>> events;
        void DeviceArrived(Bus&, DeviceId d) override { events.push_back({'+', d}); }
        void DeviceGone(Bus&, DeviceId d) override { events.push_back({'-', d}); }
    } watch;
    // Added after SetUp has plugged the device in, so the list holds just the restart: gone, then
    // arrived.
    bus.AddListener(&watch);
    ASSERT_EQ(Request(0, request::kSetConfiguration, 1, 0), status::kSuccess);
    // Set before the restart, so that the device arrives anew with the new product ID.
    synth->SetIdentity(SynthIdentity::ForModel(kTalvoModelIdentities[2]));
    ASSERT_TRUE(synth->Restart());
    bus.Step();
    ASSERT_EQ(watch.events.size(), 2u);
    EXPECT_EQ(watch.events[0], std::make_pair('-', id));
    DeviceId fresh = watch.events[1].second;
    auto info = bus.Info(fresh);
    ASSERT_TRUE(info);
    EXPECT_EQ(info->ProductID(), kTalvoZN2ProductID);
    EXPECT_EQ(info->configuration, 0);
    EXPECT_EQ(info->locationID, bus.Info(bus.RootHub())->locationID | 0x00200000u);
    // `watch` is local while the bus belongs to the fixture, so it must be taken off before it
    // goes out of scope.
    bus.RemoveListener(&watch);
}

} // namespace
