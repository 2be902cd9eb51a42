/*
 * Builds a simulated USB device from a line-based text profile and then plays that device on the
 * bus. Each line is split into a keyword and fields and applied to the reader's state, which is
 * moved into a new device once the whole text has been accepted. Control requests are logged and
 * then offered to audio units or registers, to the fixed replies of the profile, and last to the
 * addressed endpoint. Selecting a configuration or an alternate setting starts and stops the
 * isochronous streams bound to it. The state lock covers units, registers and the request log
 * while requests are served.
 */
#include "sim/profile/DeviceProfile.h"

#include "platform/system/Log.h"
#include "sim/usb/DescriptorBuilder.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <sstream>
#include <syslog.h>

namespace sim {

using namespace platform::usb;

// Reads the text, statement by statement, into descriptors and bindings.
class ProfileReader {
public:
    std::shared_ptr<ProfileDevice> Read(const std::string& text, std::string& error);

private:
    using Fields = std::map<std::string, std::string>;
    bool Fail(const std::string& why);
    [[nodiscard]] bool Tokenize(const std::string& line, std::string& keyword, Fields& fields);
    [[nodiscard]] bool Number(const Fields& f, const char* key, uint32_t& out, bool required, uint32_t max = 0xFFFF);
    [[nodiscard]] bool Signed(const Fields& f, const char* key, int16_t& out);
    [[nodiscard]] bool Statement(const std::string& keyword, const Fields& f);
    void FlushConfiguration();

    int mLine = 0;
    std::string mError;
    bool mHaveDevice = false;
    DeviceFields mDevice;
    Speed mSpeed = Speed::Full;
    std::map<uint8_t, std::string> mStrings;
    std::unique_ptr<ConfigurationBuilder> mConfig;
    uint8_t mConfigValue = 0;
    std::vector<std::vector<uint8_t>> mConfigurations;
    bool mInInterface = false;
    uint8_t mInterface = 0, mAlternate = 0, mClass = 0, mSubClass = 0;
    std::optional<PcmFormat> mFormat;
    std::vector<ProfileDevice::Reply> mReplies;
    AudioControlUnits mUnits;
    std::map<std::pair<uint8_t, uint16_t>, uint8_t> mRegisters;
    std::map<uint8_t, std::vector<ProfileDevice::StreamBinding>> mBindings;
};

// Keeps only the first message, so a later failure caused by the first one cannot hide it. It
// returns false so that a caller can write "return Fail(...)".
bool ProfileReader::Fail(const std::string& why)
{
    if (mError.empty())
        mError = "device profile line " + std::to_string(mLine) + ": " + why;
    return false;
}

// Splits one line into a keyword and key=value fields. A blank or comment line succeeds with an
// empty keyword, which Read skips. The keyword is appended to, so the caller must pass an empty
// string.
bool ProfileReader::Tokenize(const std::string& line, std::string& keyword, Fields& fields)
{
    size_t i = 0;
    auto skipBlanks = [&] {
        while (i < line.size() && (line[i] == ' ' || line[i] == '\t' || line[i] == '\r'))
            ++i;
    };
    skipBlanks();
    while (i < line.size() && line[i] != ' ' && line[i] != '\t' && line[i] != '#')
        keyword += line[i++];
    for (;;) {
        skipBlanks();
        if (i >= line.size() || line[i] == '#')
            return true;
        std::string key;
        while (i < line.size() && line[i] != '=' && line[i] != ' ' && line[i] != '\t')
            key += line[i++];
        if (i >= line.size() || line[i] != '=' || key.empty())
            return Fail("expected key=value, found \"" + key + "\"");
        ++i;
        std::string value;
        // Quoted text may hold blanks and '#', and runs to the next quote mark; there is no escape
        // for a quote inside it.
        if (i < line.size() && line[i] == '"') {
            size_t close = line.find('"', i + 1);
            if (close == std::string::npos)
                return Fail("unterminated text for " + key);
            value = line.substr(i + 1, close - i - 1);
            i = close + 1;
        } else {
            while (i < line.size() && line[i] != ' ' && line[i] != '\t' && line[i] != '#')
                value += line[i++];
        }
        if (!fields.emplace(key, value).second)
            return Fail("key " + key + " given twice");
    }
}

// A missing optional key succeeds and leaves out untouched, so callers put the default there
// first. On failure out is not written either.
bool ProfileReader::Number(const Fields& f, const char* key, uint32_t& out, bool required, uint32_t max)
{
    auto it = f.find(key);
    if (it == f.end())
        return required ? Fail(std::string("missing ") + key) : true;
    const std::string& s = it->second;
    char* end = nullptr;
    // Base 0 accepts decimal, 0x and leading-zero octal: "0x10" is 16 and "010" is 8. Trailing
    // characters fail through *end, and the limit is checked before narrowing, so a large value
    // cannot wrap into range.
    unsigned long v = std::strtoul(s.c_str(), &end, 0);
    if (s.empty() || *end || v > max)
        return Fail(std::string("bad number for ") + key + ": " + s);
    out = uint32_t(v);
    return true;
}

// Like Number for 16-bit signed values, but the key is always optional: when it is absent the
// caller's default stands.
bool ProfileReader::Signed(const Fields& f, const char* key, int16_t& out)
{
    auto it = f.find(key);
    if (it == f.end())
        return true;
    const std::string& s = it->second;
    char* end = nullptr;
    long v = std::strtol(s.c_str(), &end, 0);
    if (s.empty() || *end || v < -32768 || v > 32767)
        return Fail(std::string("bad number for ") + key + ": " + s);
    out = int16_t(v);
    return true;
}

// Closes the open configuration, if there is one. It runs before a new configuration starts and
// once after the last line; the reset makes a repeated call do nothing.
void ProfileReader::FlushConfiguration()
{
    if (mConfig)
        mConfigurations.push_back(mConfig->Build());
    mConfig.reset();
}

// Applies one statement. The order of the checks sets the order of the text: device first, strings
// at any point after it, and the remaining statements only once a configuration is open. Requests,
// features, registers and selectors need that too, although they are stored for the device as a
// whole.
bool ProfileReader::Statement(const std::string& keyword, const Fields& f)
{
    uint32_t v = 0;
    if (keyword == "device") {
        if (mHaveDevice)
            return Fail("second device statement");
        mHaveDevice = true;
        if (!Number(f, "vendor", v, true))
            return false;
        mDevice.idVendor = uint16_t(v);
        if (!Number(f, "product", v, true))
            return false;
        mDevice.idProduct = uint16_t(v);
        // v is reused, so the default has to be loaded before each optional read; otherwise the
        // previous field's value would stand in for a missing key.
        v = 0x0100;
        if (!Number(f, "release", v, false))
            return false;
        mDevice.bcdDevice = uint16_t(v);
        v = 0x0200;
        if (!Number(f, "usb", v, false))
            return false;
        mDevice.bcdUSB = uint16_t(v);
        if (auto it = f.find("speed"); it != f.end()) {
            if (it->second == "full")
                mSpeed = Speed::Full;
            else if (it->second == "high")
                mSpeed = Speed::High;
            else
                return Fail("speed must be full or high");
        }
        // Indices go only to the texts that are present: with a manufacturer and a serial but no
        // name, they get 1 and 2. A later string statement with the same index replaces the text.
        uint8_t index = 1;
        for (auto [key, slot] : {std::pair{"manufacturer", &mDevice.iManufacturer},
                                 std::pair{"name", &mDevice.iProduct}, std::pair{"serial", &mDevice.iSerial}}) {
            if (auto it = f.find(key); it != f.end()) {
                *slot = index;
                mStrings[index++] = it->second;
            }
        }
        return true;
    }
    if (!mHaveDevice)
        return Fail("the device statement comes first");
    if (keyword == "string") {
        uint32_t index = 0;
        // If Number fails, index is still 0 and Fail runs a second time; the first message is
        // kept, so the error shown is the right one.
        if (!Number(f, "index", index, true, 255) || index == 0)
            return index ? false : Fail("string index 0 is the language list");
        auto it = f.find("text");
        if (it == f.end())
            return Fail("missing text");
        mStrings[uint8_t(index)] = it->second;
        return true;
    }
    if (keyword == "configuration") {
        FlushConfiguration();
        uint32_t value = 1, attributes = 0x80, power = 50;
        if (!Number(f, "value", value, false, 255) || !Number(f, "attributes", attributes, false, 255) ||
            !Number(f, "power", power, false, 255))
            return false;
        mConfig = std::make_unique<ConfigurationBuilder>(uint8_t(value), uint8_t(attributes), uint8_t(power));
        mConfigValue = uint8_t(value);
        // Format and endpoint statements are refused until the new configuration has an interface
        // of its own.
        mInInterface = false;
        return true;
    }
    if (!mConfig)
        return Fail(keyword + " outside a configuration");
    if (keyword == "interface") {
        uint32_t number = 0, alternate = 0, cls = 0, sub = 0, protocol = 0, str = 0;
        if (!Number(f, "number", number, true, 255) || !Number(f, "alternate", alternate, false, 255) ||
            !Number(f, "class", cls, true, 255) || !Number(f, "subclass", sub, false, 255) ||
            !Number(f, "protocol", protocol, false, 255) || !Number(f, "string", str, false, 255))
            return false;
        mConfig->Interface(uint8_t(number), uint8_t(alternate), uint8_t(cls), uint8_t(sub), uint8_t(protocol),
                           uint8_t(str));
        mInInterface = true;
        mInterface = uint8_t(number);
        mAlternate = uint8_t(alternate);
        mClass = uint8_t(cls);
        mSubClass = uint8_t(sub);
        // A format belongs to one alternate setting. Without the reset, an endpoint of the next
        // setting would be bound to the format of the previous one.
        mFormat.reset();
        return true;
    }
    if (keyword == "format") {
        if (!mInInterface)
            return Fail("format outside an interface");
        uint32_t channels = 0, bits = 0, subframe = 0;
        if (!Number(f, "channels", channels, true, 32) || !Number(f, "bits", bits, true, 32))
            return false;
        // The default subframe is the smallest whole number of bytes: 24 bits give 3, and 20 bits
        // also give 3. A subframe field overrides it, for example 4 bytes for 24-bit samples.
        subframe = (bits + 7) / 8;
        if (!Number(f, "subframe", subframe, false, 4))
            return false;
        if (channels == 0 || bits == 0 || subframe * 8 < bits)
            return Fail("format needs channels, and bits that fit the subframe");
        PcmFormat format{uint8_t(channels), uint8_t(subframe), uint8_t(bits), {}};
        auto it = f.find("rates");
        if (it == f.end())
            return Fail("missing rates");
        std::stringstream list(it->second);
        for (std::string rate; std::getline(list, rate, ',');) {
            char* end = nullptr;
            unsigned long r = std::strtoul(rate.c_str(), &end, 0);
            // The audio class descriptor stores a sampling rate in three bytes, hence the upper
            // limit.
            if (rate.empty() || *end || r == 0 || r > 0xFFFFFF)
                return Fail("bad rate " + rate);
            format.rates.push_back(uint32_t(r));
        }
        // Class descriptors are written only for audio streaming interfaces. On another class,
        // such as a vendor-specific one, the format is still kept below and can bind a stream.
        if (mClass == usbclass::kAudio && mSubClass == usbclass::kAudioStreaming)
            mConfig->StreamingGeneral(1).FormatTypeI(format);
        mFormat = format;
        return true;
    }
    if (keyword == "endpoint") {
        if (!mInInterface)
            return Fail("endpoint outside an interface");
        uint32_t address = 0, size = 0, interval = 0, transactions = 1;
        if (!Number(f, "address", address, true, 255) || !Number(f, "size", size, true, 1024) ||
            !Number(f, "interval", interval, false, 255) || !Number(f, "transactions", transactions, false, 3))
            return false;
        // The low four bits are the endpoint number, where 0 is the control endpoint, and bits 4
        // to 6 are reserved. So 0x81 passes, while 0x80 and 0x91 fail.
        if ((address & 0x0F) == 0 || (address & 0x70))
            return Fail("bad endpoint address");
        static const std::map<std::string, uint8_t> kTypes = {{"iso", 1}, {"bulk", 2}, {"interrupt", 3}};
        static const std::map<std::string, uint8_t> kSync = {{"none", 0}, {"async", 1}, {"adaptive", 2}, {"sync", 3}};
        auto type = f.find("type");
        if (type == f.end() || !kTypes.count(type->second))
            return Fail("endpoint type must be iso, bulk or interrupt");
        uint8_t attributes = kTypes.at(type->second);
        if (auto sync = f.find("sync"); sync != f.end()) {
            if (!kSync.count(sync->second))
                return Fail("bad sync type " + sync->second);
            // The synchronization type sits in bits 2 and 3: iso with async gives 1 | (1 << 2) =
            // 5.
            attributes |= uint8_t(kSync.at(sync->second) << 2);
        }
        // Bits 11 and 12 hold the additional transactions per microframe: size=1024 with
        // transactions=3 gives 1024 | (2 << 11) = 0x1400. A count of 0 is treated as 1.
        uint16_t wMax = uint16_t(size | ((transactions ? transactions - 1 : 0) << 11));
        if (attributes & 1) {
            mConfig->AudioEndpoint(uint8_t(address), attributes, wMax, uint8_t(interval));
            if (mClass == usbclass::kAudio && mSubClass == usbclass::kAudioStreaming)
                mConfig->AudioEndpointGeneral(true);
            // The format statement must come before the endpoint, or no stream is bound. An
            // address used in several alternate settings collects one binding for each, and
            // AlternateChanged picks among them.
            if (mFormat)
                mBindings[uint8_t(address)].push_back(
                    {mConfigValue, mInterface, mAlternate, uint8_t(interval ? interval : 1), *mFormat});
        } else {
            mConfig->Endpoint(uint8_t(address), attributes, wMax, uint8_t(interval));
        }
        return true;
    }
    if (keyword == "request") {
        ProfileDevice::Reply r;
        uint32_t type = 0, req = 0;
        if (!Number(f, "type", type, true, 255) || !Number(f, "request", req, true, 255))
            return false;
        // Bits 5 and 6 of the request type are zero for standard requests; 0x20 marks a class
        // request and 0x40 a vendor request.
        if ((type & 0x60) == 0)
            return Fail("standard requests are answered by the device itself");
        r.type = uint8_t(type);
        r.request = uint8_t(req);
        // Value, index and length are conditions only when given. A field left out stays unset and
        // matches any request in Answer.
        if (f.count("value")) {
            if (!Number(f, "value", v, true))
                return false;
            r.value = uint16_t(v);
        }
        if (f.count("index")) {
            if (!Number(f, "index", v, true))
                return false;
            r.index = uint16_t(v);
        }
        if (f.count("length")) {
            if (!Number(f, "length", v, true))
                return false;
            r.length = uint16_t(v);
        }
        auto reply = f.find("reply");
        if (reply == f.end())
            return Fail("missing reply");
        // "ok" leaves the data empty, so a matching IN request gets a successful reply of no
        // bytes. Otherwise the list gives the bytes in order: "1,0x10" is two bytes.
        if (reply->second != "ok") {
            std::stringstream list(reply->second);
            for (std::string b; std::getline(list, b, ',');) {
                char* end = nullptr;
                unsigned long x = std::strtoul(b.c_str(), &end, 0);
                if (b.empty() || *end || x > 255)
                    return Fail("bad reply byte " + b);
                r.data.push_back(uint8_t(x));
            }
        }
        // Answer takes the first match, so a narrow statement has to stand before a general one
        // for the same request.
        mReplies.push_back(std::move(r));
        return true;
    }
    if (keyword == "feature") {
        uint32_t unit = 0, channels = 0, mute = 0;
        int16_t minimum = -32768, maximum = 0, volume = 0;
        if (!Number(f, "unit", unit, true) || !Number(f, "channels", channels, true, 8) ||
            !Number(f, "mute", mute, false, 1) || !Signed(f, "min", minimum) || !Signed(f, "max", maximum) ||
            !Signed(f, "volume", volume))
            return false;
        mUnits.AddFeature(uint16_t(unit), uint8_t(channels), minimum, maximum, volume, uint8_t(mute));
        return true;
    }
    if (keyword == "register") {
        uint32_t req = 0, index = 0, value = 0;
        if (!Number(f, "request", req, true, 255) || !Number(f, "index", index, true) ||
            !Number(f, "value", value, false, 255))
            return false;
        // A register is identified by request and index together; stating the same pair again
        // replaces its start value.
        mRegisters[{uint8_t(req), uint16_t(index)}] = uint8_t(value);
        return true;
    }
    if (keyword == "selector") {
        uint32_t unit = 0, value = 0;
        if (!Number(f, "unit", unit, true) || !Number(f, "value", value, false, 255))
            return false;
        mUnits.AddSelector(uint16_t(unit), uint8_t(value));
        return true;
    }
    return Fail("unknown statement " + keyword);
}

// Stops at the first line that fails and returns null, with the message both in error and on the
// console. On success error is not touched.
std::shared_ptr<ProfileDevice> ProfileReader::Read(const std::string& text, std::string& error)
{
    std::stringstream in(text);
    for (std::string line; std::getline(in, line);) {
        ++mLine;
        std::string keyword;
        Fields fields;
        if (!Tokenize(line, keyword, fields) || (!keyword.empty() && !Statement(keyword, fields)))
            break;
    }
    if (mError.empty() && !mHaveDevice)
        Fail("no device statement");
    // No further statement closes the last configuration, so it is closed here, before the check
    // that there is at least one.
    FlushConfiguration();
    if (mError.empty() && mConfigurations.empty())
        Fail("no configuration");
    if (!mError.empty()) {
        error = mError;
        platform::log::Writef(platform::log::Channel::Console, LOG_ERR, "%s\n", mError.c_str());
        return nullptr;
    }
    // The count must be taken before the configurations are moved away below, and before the
    // device descriptor is built from these fields.
    mDevice.numConfigurations = uint8_t(mConfigurations.size());
    auto device = std::make_shared<ProfileDevice>(mSpeed);
    device->SetDescriptors(BuildDeviceDescriptor(mDevice), std::move(mConfigurations), std::move(mStrings));
    device->mReplies = std::move(mReplies);
    device->mUnits = std::move(mUnits);
    device->mRegisters = std::move(mRegisters);
    device->mBindings = std::move(mBindings);
    // One stream per address, however many bindings it has. AlternateChanged dereferences the
    // entry without a check, so each bound address needs its stream from the start.
    for (const auto& [address, bindings] : device->mBindings)
        device->mStreams[address] = std::make_unique<IsochronousStream>(address);
    return device;
}

// A full-speed device with one stereo 24-bit stream each way. The extra text follows the last
// endpoint, so an endpoint statement in it joins interface 2, alternate 1, unless it opens another
// interface first. At 48000 Hz a 1 ms packet holds 48 frames of 6 bytes, 288 bytes; the 300 bytes
// of the IN endpoint leave room for two more frames.
std::string StereoDeviceProfile(uint16_t vendor, uint16_t product, const std::string& extra)
{
    char head[160];
    std::snprintf(head, sizeof head,
                  "device vendor=0x%04X product=0x%04X release=0x0100 speed=full manufacturer=\"Maker\" "
                  "name=\"Duo\"\n",
                  unsigned(vendor), unsigned(product));
    return std::string(head) +
           "configuration value=1 power=100\n"
           "interface number=0 class=1 subclass=1\n"
           "interface number=1 class=1 subclass=2\n"
           "interface number=1 alternate=1 class=1 subclass=2\n"
           "format channels=2 bits=24 rates=44100,48000\n"
           "endpoint address=0x01 type=iso sync=adaptive size=288 interval=1\n"
           "interface number=2 class=1 subclass=2\n"
           "interface number=2 alternate=1 class=1 subclass=2\n"
           "format channels=2 bits=24 rates=44100,48000\n"
           "endpoint address=0x82 type=iso sync=async size=300 interval=1\n" +
           extra;
}

// --- ProfileDevice ----------------------------------------------------------------

ProfileDevice::ProfileDevice(Speed speed) : StandardDevice(speed) {}

// Returns null when the text is refused. A given error string is written in both cases, so success
// clears an old message. The reader keeps state between lines, hence a fresh one for each load.
std::shared_ptr<ProfileDevice> ProfileDevice::Load(const std::string& text, std::string* error)
{
    std::string why;
    auto device = ProfileReader().Read(text, why);
    if (error)
        *error = why;
    return device;
}

uint16_t ProfileDevice::VendorID() const
{
    // The device descriptor holds the vendor ID at bytes 8 and 9 and the product ID at 10 and 11,
    // low byte first.
    return uint16_t(DeviceDescriptorBytes()[8] | (DeviceDescriptorBytes()[9] << 8));
}

uint16_t ProfileDevice::ProductID() const
{
    return uint16_t(DeviceDescriptorBytes()[10] | (DeviceDescriptorBytes()[11] << 8));
}

// The device keeps ownership of the stream; the result is null for an address that has no binding
// in the profile.
IsochronousStream* ProfileDevice::Stream(uint8_t address)
{
    auto it = mStreams.find(address);
    return it == mStreams.end() ? nullptr : it->second.get();
}

void ProfileDevice::Queue(uint8_t address, std::vector<uint8_t> packet) { mQueued[address].push_back(std::move(packet)); }

// Looking up an address without traffic adds an empty list, so the reference is valid for any
// address. It refers to the live list, which grows with later packets.
const std::vector<std::vector<uint8_t>>& ProfileDevice::Received(uint8_t address) { return mReceived[address]; }

uint32_t ProfileDevice::IntervalsPerSecond(uint8_t interval) const
{
    if (OperatingSpeed() < Speed::High)
        return 1000;
    // At high speed an interval of n means one packet each 2^(n-1) microframes: 1 gives 8000 per
    // second, 3 gives 2000. The clamp at 4 keeps the result at 1000 or more, so StartOfFrame never
    // divides by zero.
    return 8000 >> (std::clamp<uint32_t>(interval, 1, 4) - 1);
}

void ProfileDevice::AddBehaviour(std::shared_ptr<EndpointBehaviour> behaviour)
{
    if (behaviour)
        mBehaviours.push_back(std::move(behaviour));
}

// The first behaviour that claims the address wins, in the order they were added; null means the
// device's own handling applies.
EndpointBehaviour* ProfileDevice::BehaviourFor(uint8_t address) const
{
    for (const auto& b : mBehaviours)
        if (b->Handles(address))
            return b.get();
    return nullptr;
}

void ProfileDevice::StartOfFrame(uint64_t frame, uint32_t microframe)
{
    for (const auto& b : mBehaviours)
        b->StartOfFrame(frame, microframe);
    for (auto& [address, stream] : mStreams) {
        if (!stream->Active())
            continue;
        uint32_t perFrame = IntervalsPerSecond(mStreamInterval[address]) / 1000;
        // At high speed, interval 2 gives 4 packets per frame, so the stream ticks at microframes
        // 0, 2, 4 and 6. At full speed perFrame is 1 and only microframe 0 ticks.
        if (microframe % (8 / perFrame) == 0 && (OperatingSpeed() >= Speed::High || microframe == 0))
            stream->Tick();
    }
}

size_t ProfileDevice::IsochronousIn(uint8_t address, std::span<uint8_t> packet)
{
    if (EndpointBehaviour* b = BehaviourFor(address)) {
        const int bytes = b->PacketIn(address, packet);
        // An isochronous endpoint has no way to say "not ready", so a negative result from the
        // behaviour becomes an empty packet.
        return bytes > 0 ? size_t(bytes) : 0;
    }
    IsochronousStream* s = Stream(address);
    return s ? s->In(packet) : 0;
}

void ProfileDevice::IsochronousOut(uint8_t address, std::span<const uint8_t> packet)
{
    if (IsochronousStream* s = Stream(address))
        s->Out(packet, CurrentFrame());
}

// One queue entry is one packet. An empty queue returns -1, which differs from a queued empty
// packet, which returns 0. An entry longer than the buffer is cut, and its rest is dropped with
// it: 100 bytes into 64 sends 64.
int ProfileDevice::PacketIn(uint8_t address, std::span<uint8_t> packet)
{
    if (EndpointBehaviour* b = BehaviourFor(address))
        return b->PacketIn(address, packet);
    auto& q = mQueued[address];
    if (q.empty())
        return -1;
    size_t n = std::min(q.front().size(), packet.size());
    std::memcpy(packet.data(), q.front().data(), n);
    q.pop_front();
    return int(n);
}

bool ProfileDevice::PacketOut(uint8_t address, std::span<const uint8_t> packet)
{
    if (EndpointBehaviour* b = BehaviourFor(address))
        return b->PacketOut(address, packet);
    mReceived[address].emplace_back(packet.begin(), packet.end());
    return true;
}

// Expects the caller to hold mStateLock. The replies of the profile are searched first and so
// override what an endpoint behaviour or stream would answer; a request nobody takes is stalled.
ControlReply ProfileDevice::Answer(const SetupPacket& setup, std::span<uint8_t> data)
{
    for (const Reply& r : mReplies) {
        if (r.type != setup.bmRequestType || r.request != setup.bRequest || (r.value && *r.value != setup.wValue) ||
            (r.index && *r.index != setup.wIndex) || (r.length && *r.length != setup.wLength))
            continue;
        // For an OUT request the host's data is accepted in full and the reply bytes of the
        // statement are not used.
        if (!setup.IsIn())
            return ControlReply::Ok(uint32_t(data.size()));
        size_t n = std::min(r.data.size(), data.size());
        std::memcpy(data.data(), r.data.data(), n);
        return ControlReply::Ok(uint32_t(n));
    }
    // Sampling frequency of a streaming endpoint, when the profile does not
    // answer it itself.
    if (setup.Recipient() == request::kEndpoint) {
        // For an endpoint request the low byte of wIndex is the endpoint address. A behaviour may
        // decline with an empty result, and the stream is then asked.
        if (EndpointBehaviour* b = BehaviourFor(uint8_t(setup.wIndex)))
            if (std::optional<ControlReply> reply = b->EndpointRequest(setup, data))
                return *reply;
        if (IsochronousStream* s = Stream(uint8_t(setup.wIndex)))
            return s->SamplingFrequencyRequest(setup, data);
    }
    return ControlReply::Stall();
}

ControlReply ProfileDevice::ClassRequest(const SetupPacket& setup, std::span<uint8_t> data)
{
    std::lock_guard lock(mStateLock);
    // Logged before it is answered, so a stalled request shows up in the log too.
    Log(setup, data);
    // The units come first, but they leave requests they don't know open. A request statement can
    // therefore supply, say, GET_RES for a feature unit.
    if (std::optional<ControlReply> reply = mUnits.Request(setup, data))
        return *reply;
    return Answer(setup, data);
}

ControlReply ProfileDevice::VendorRequest(const SetupPacket& setup, std::span<uint8_t> data)
{
    std::lock_guard lock(mStateLock);
    Log(setup, data);
    // A device register: written through wValue, read as one byte.
    if (setup.Recipient() == request::kDevice)
        if (auto r = mRegisters.find({setup.bRequest, setup.wIndex}); r != mRegisters.end()) {
            // A register takes precedence over a request statement with the same request and
            // index. Only the low byte of wValue is stored: writing 0x1234 leaves 0x34.
            if (!setup.IsIn()) {
                r->second = uint8_t(setup.wValue);
                return ControlReply::Ok();
            }
            if (data.empty())
                return ControlReply::Stall();
            data[0] = r->second;
            return ControlReply::Ok(1);
        }
    return Answer(setup, data);
}

uint8_t ProfileDevice::Register(uint8_t request, uint16_t index) const
{
    std::lock_guard lock(mStateLock);
    auto r = mRegisters.find({request, index});
    return r != mRegisters.end() ? r->second : 0;
}

// Creates the register if the profile did not state it, and vendor requests for that pair are
// answered from then on.
void ProfileDevice::SetRegister(uint8_t request, uint16_t index, uint8_t value)
{
    std::lock_guard lock(mStateLock);
    mRegisters[{request, index}] = value;
}

// The caller must hold mStateLock. Data is kept for OUT requests only, because the buffer of an IN
// request has not been filled yet at this point.
void ProfileDevice::Log(const SetupPacket& setup, std::span<const uint8_t> data)
{
    LoggedRequest r{setup, {}};
    if (!setup.IsIn())
        r.data.assign(data.begin(), data.end());
    mLog.push_back(std::move(r));
}

// Hands out a copy made under the lock, so the caller can walk through it while new requests
// arrive.
std::vector<ProfileDevice::LoggedRequest> ProfileDevice::Requests() const
{
    std::lock_guard lock(mStateLock);
    return mLog;
}

void ProfileDevice::ClearRequests()
{
    std::lock_guard lock(mStateLock);
    mLog.clear();
}

// The units have no lock of their own, so this read and the two below take the one that
// ClassRequest holds.
int16_t ProfileDevice::Volume(uint16_t unit, uint8_t channel) const
{
    std::lock_guard lock(mStateLock);
    return mUnits.Volume(unit, channel);
}

uint8_t ProfileDevice::Mute(uint16_t unit, uint8_t channel) const
{
    std::lock_guard lock(mStateLock);
    return mUnits.Mute(unit, channel);
}

uint8_t ProfileDevice::Selector(uint16_t unit) const
{
    std::lock_guard lock(mStateLock);
    return mUnits.Selector(unit);
}

void ProfileDevice::ConfigurationChanged(uint8_t value)
{
    // Streams are stopped first because AlternateChanged only touches bindings of the active
    // configuration; one started under the previous configuration would otherwise keep running.
    for (auto& [address, stream] : mStreams)
        stream->Stop();
    for (auto& [address, q] : mQueued)
        q.clear();
    // Alternate 0 of every interface may already carry a stream.
    const ConfigurationLayout* layout = ActiveLayout();
    if (layout)
        for (uint8_t n : layout->InterfaceNumbers())
            AlternateChanged(n, 0);
    // Behaviours are told after the streams are settled, and get a null layout when no
    // configuration is active.
    for (const auto& b : mBehaviours)
        b->ConfigurationChanged(layout);
    (void)value;
}

// Starts or stops the streams bound to one interface in the active configuration. With the stereo
// profile, alternate 1 of interface 1 starts 0x01 and alternate 0 stops it; 0x82 hangs on
// interface 2 and is left alone.
void ProfileDevice::AlternateChanged(uint8_t interfaceNumber, uint8_t alternate)
{
    for (auto& [address, bindings] : mBindings) {
        bool usesInterface = false;
        const StreamBinding* chosen = nullptr;
        for (const StreamBinding& b : bindings) {
            if (b.configuration != Configuration() || b.interfaceNumber != interfaceNumber)
                continue;
            usesInterface = true;
            if (b.alternate == alternate)
                chosen = &b;
        }
        // An address with no binding on this interface must be skipped, not stopped, or switching
        // one interface would silence another.
        if (!usesInterface)
            continue;
        IsochronousStream& stream = *mStreams[address];
        if (chosen) {
            // StartOfFrame reads this interval for an active stream, so it is set before the
            // stream starts.
            mStreamInterval[address] = chosen->interval;
            stream.Start(chosen->format, IntervalsPerSecond(chosen->interval));
        } else {
            stream.Stop();
        }
    }
}

} // namespace sim
