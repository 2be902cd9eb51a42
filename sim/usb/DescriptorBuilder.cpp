/*
 * Turns field values into the byte arrays a USB host reads during enumeration. Device, string and
 * language descriptors are finished in one call, while a configuration is accumulated: chained
 * calls append length-prefixed descriptors to a body, and Build joins it to a fixed 9-byte head
 * and fills in the values known only at the end. Call order is byte order, so an endpoint belongs
 * to the interface added last before it, and a class header covers what is added after it. Build
 * works on a copy, so more parts can be added and Build called again.
 */
#include "sim/usb/DescriptorBuilder.h"

#include <algorithm>

namespace sim {

using namespace platform::usb;

namespace {
// USB fields go out low byte first, so 0x0200 becomes 00 02.
void Put16(std::vector<uint8_t>& v, uint16_t x)
{
    v.push_back(uint8_t(x));
    v.push_back(uint8_t(x >> 8));
}
// Sampling rates take three bytes: 48000 is 0x00BB80 and goes out as 80 BB 00. Bits above the 24th
// are dropped.
void Put24(std::vector<uint8_t>& v, uint32_t x)
{
    v.push_back(uint8_t(x));
    v.push_back(uint8_t(x >> 8));
    v.push_back(uint8_t(x >> 16));
}
} // namespace

std::vector<uint8_t> BuildDeviceDescriptor(const DeviceFields& f)
{
    std::vector<uint8_t> d = {18, descriptor::kDevice};
    Put16(d, f.bcdUSB);
    // The two zeros are subclass and protocol. The pieces must add up to the length byte: 2 + 2 +
    // 4 + 6 + 4 = 18.
    d.insert(d.end(), {f.deviceClass, 0, 0, f.maxPacket0});
    Put16(d, f.idVendor);
    Put16(d, f.idProduct);
    Put16(d, f.bcdDevice);
    d.insert(d.end(), {f.iManufacturer, f.iProduct, f.iSerial, f.numConfigurations});
    return d;
}

std::vector<uint8_t> BuildStringDescriptor(const std::string& text)
{
    // The length is a single byte: 126 characters give 254, while 127 would give 256 and wrap to
    // 0. Longer text is cut.
    size_t chars = std::min<size_t>(text.size(), 126);
    std::vector<uint8_t> d = {uint8_t(2 + 2 * chars), descriptor::kString};
    // The uint8_t cast keeps a negative char from sign-extending into the high byte of the UTF-16
    // unit.
    for (size_t i = 0; i < chars; ++i)
        Put16(d, uint8_t(text[i]));
    return d;
}

std::vector<uint8_t> BuildLanguageDescriptor(uint16_t language)
{
    std::vector<uint8_t> d = {4, descriptor::kString};
    Put16(d, language);
    return d;
}

// The zeros at offsets 2 to 4 are placeholders for the total length and interface count that
// PatchHeader writes; the one at offset 6 means no string.
ConfigurationBuilder::ConfigurationBuilder(uint8_t value, uint8_t attributes, uint8_t maxPower)
    : mHead{9, descriptor::kConfiguration, 0, 0, 0, value, 0, attributes, maxPower}
{
}

void ConfigurationBuilder::Add(const std::vector<uint8_t>& d) { mBody.insert(mBody.end(), d.begin(), d.end()); }

// The body starts with the descriptor type and may hold at most 254 bytes, because the length byte
// counts itself as well.
ConfigurationBuilder& ConfigurationBuilder::Raw(const std::vector<uint8_t>& body)
{
    std::vector<uint8_t> d = {uint8_t(body.size() + 1)};
    d.insert(d.end(), body.begin(), body.end());
    Add(d);
    return *this;
}

ConfigurationBuilder& ConfigurationBuilder::Raw(std::initializer_list<uint8_t> body)
{
    // Naming the vector type selects the other overload; passing the list on as it is would call
    // this one again.
    return Raw(std::vector<uint8_t>(body));
}

ConfigurationBuilder& ConfigurationBuilder::Interface(uint8_t number, uint8_t alternate, uint8_t cls,
                                                      uint8_t subClass, uint8_t protocol, uint8_t stringIndex)
{
    // Alternates of one interface share its number, so interface 1 with alternates 0 and 1 counts
    // once.
    if (alternate == 0)
        ++mInterfaces;
    // The endpoint count is patched in Build.
    return Raw({descriptor::kInterface, number, alternate, 0, cls, subClass, protocol, stringIndex});
}

ConfigurationBuilder& ConfigurationBuilder::Endpoint(uint8_t address, uint8_t attributes, uint16_t maxPacket,
                                                     uint8_t interval)
{
    return Raw({descriptor::kEndpoint, address, attributes, uint8_t(maxPacket), uint8_t(maxPacket >> 8), interval});
}

// It has the same type byte as the 7-byte form, so PatchHeader counts it as an endpoint too.
ConfigurationBuilder& ConfigurationBuilder::AudioEndpoint(uint8_t address, uint8_t attributes, uint16_t maxPacket,
                                                          uint8_t interval, uint8_t refresh, uint8_t synchAddress)
{
    return Raw({descriptor::kEndpoint, address, attributes, uint8_t(maxPacket), uint8_t(maxPacket >> 8), interval,
                refresh, synchAddress});
}

ConfigurationBuilder& ConfigurationBuilder::AudioControlHeader(std::initializer_list<uint8_t> streaming)
{
    // The offset must be taken before Raw appends the header. It is relative to the body, so
    // PatchHeader adds the 9 head bytes.
    mClassHeaders.push_back({mBody.size(), false});
    std::vector<uint8_t> body = {descriptor::kCsInterface, 0x01, 0x00, 0x01, 0, 0, uint8_t(streaming.size())};
    body.insert(body.end(), streaming);
    return Raw(body);
}

ConfigurationBuilder& ConfigurationBuilder::InputTerminal(uint8_t id, uint16_t type, uint8_t channels)
{
    return Raw({descriptor::kCsInterface, 0x02, id, uint8_t(type), uint8_t(type >> 8), 0, channels, 0, 0, 0, 0});
}

ConfigurationBuilder& ConfigurationBuilder::OutputTerminal(uint8_t id, uint16_t type, uint8_t source)
{
    return Raw({descriptor::kCsInterface, 0x03, id, uint8_t(type), uint8_t(type >> 8), 0, source, 0});
}

ConfigurationBuilder& ConfigurationBuilder::StreamingGeneral(uint8_t terminalLink, uint8_t delay)
{
    return Raw({descriptor::kCsInterface, 0x01, terminalLink, delay, 0x01, 0x00}); // PCM
}

ConfigurationBuilder& ConfigurationBuilder::FormatTypeI(const PcmFormat& f)
{
    // The length comes to 8 + 3 per rate, so two rates make 14 bytes and 82 rates are the most
    // that fit.
    std::vector<uint8_t> body = {descriptor::kCsInterface, 0x02, 0x01, f.channels, f.subframeBytes, f.bits,
                                 uint8_t(f.rates.size())};
    for (uint32_t r : f.rates)
        Put24(body, r);
    return Raw(body);
}

ConfigurationBuilder& ConfigurationBuilder::AudioEndpointGeneral(bool samplingFrequencyControl)
{
    return Raw({descriptor::kCsEndpoint, 0x01, uint8_t(samplingFrequencyControl ? 0x01 : 0x00), 0, 0, 0});
}

ConfigurationBuilder& ConfigurationBuilder::MidiHeader()
{
    // True lets the total run on over the endpoints that follow, up to the next interface.
    mClassHeaders.push_back({mBody.size(), true});
    return Raw({descriptor::kCsInterface, 0x01, 0x00, 0x01, 0, 0});
}

ConfigurationBuilder& ConfigurationBuilder::MidiInJack(uint8_t id, bool embedded)
{
    return Raw({descriptor::kCsInterface, 0x02, uint8_t(embedded ? 1 : 2), id, 0});
}

ConfigurationBuilder& ConfigurationBuilder::MidiOutJack(uint8_t id, bool embedded, uint8_t sourceJack)
{
    return Raw({descriptor::kCsInterface, 0x03, uint8_t(embedded ? 1 : 2), id, 1, sourceJack, 1, 0});
}

// Goes right after the Endpoint call it describes, since position alone ties the two together.
ConfigurationBuilder& ConfigurationBuilder::MidiEndpoint(std::initializer_list<uint8_t> jacks)
{
    std::vector<uint8_t> body = {descriptor::kCsEndpoint, 0x01, uint8_t(jacks.size())};
    body.insert(body.end(), jacks);
    return Raw(body);
}

std::vector<uint8_t> ConfigurationBuilder::Build() const
{
    std::vector<uint8_t> out = mHead;
    out.insert(out.end(), mBody.begin(), mBody.end());
    PatchHeader(out);
    return out;
}

void ConfigurationBuilder::PatchHeader(std::vector<uint8_t>& out) const
{
    out[2] = uint8_t(out.size());
    out[3] = uint8_t(out.size() >> 8);
    out[4] = mInterfaces;
    // Endpoint counts of every interface descriptor; class header totals.
    size_t itf = SIZE_MAX;
    // Steps from descriptor to descriptor by their length bytes. A length below 2 ends the walk,
    // as it has no room for a type and a zero would never advance.
    for (size_t at = 9; at + 1 < out.size() && out[at] >= 2; at += out[at]) {
        if (out[at + 1] == descriptor::kInterface) {
            itf = at;
        } else if (out[at + 1] == descriptor::kEndpoint && itf != SIZE_MAX) {
            // Offset 4 is the endpoint count, which Interface wrote as 0. Endpoints ahead of the
            // first interface are not counted.
            ++out[itf + 4];
        }
    }
    // Class-specific totals run from the header to the next interface (audio
    // control: to the next endpoint too; MIDI streaming counts its endpoints).
    for (auto [headerAt, endpointsCount] : mClassHeaders) {
        size_t start = 9 + headerAt;
        size_t end = start;
        const bool countsEndpoints = endpointsCount; // lambdas of older compilers cannot see a binding
        auto ends = [&](uint8_t type) {
            return type == descriptor::kInterface || (!countsEndpoints && type == descriptor::kEndpoint);
        };
        // The header itself is taken in without a test. An audio control header listing one
        // interface (9 bytes), an input terminal (12) and an output terminal (9) give a total of
        // 30.
        while (end + 1 < out.size() && out[end] >= 2 && (end == start || !ends(out[end + 1])))
            end += out[end];
        size_t total = end - start;
        // Audio control and MIDI headers both keep their total at offsets 5 and 6, so one patch
        // serves both.
        out[start + 5] = uint8_t(total);
        out[start + 6] = uint8_t(total >> 8);
    }
}

} // namespace sim
