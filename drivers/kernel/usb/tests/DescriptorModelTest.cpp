/*
 * Feeds descriptor bytes to the scanners and checks the objects they produce: interfaces, their
 * alternates, pipes and format parts. The bytes come from the simulated synthesizer, from a
 * ConfigurationBuilder or from literal arrays. Most tests pass them through Scan, which returns
 * the configuration together with the scan's result; the pipe and device descriptor tests call
 * their scanners directly on a USBByteBuffer. Scanned owns the configuration, so the interface and
 * pipe pointers taken from it are used only while that object is in scope. Several tests then
 * convert the model into API records and check their limits.
 */
#include "drivers/kernel/usb/QvConfigurationDescriptor.h"
#include "drivers/kernel/usb/tests/DescriptorTestSupport.h"
#include "sim/talvo/Synthesizer.h"

#include <gtest/gtest.h>

#include <cstring>
#include <random>

using namespace kernelusbtest;
using sim::ConfigurationBuilder;
using sim::PcmFormat;

namespace {

std::vector<uint8_t> SynthesizerConfiguration()
{
    sim::Synthesizer synth;
    return synth.ConfigurationBytes(0);
}

TEST(DescriptorModel, SynthesizerConfigurationIsModelledWhole)
{
    Scanned s = Scan(SynthesizerConfiguration());
    ASSERT_TRUE(s.ok);
    QvConfigurationDescriptor& c = *s.config;
    EXPECT_EQ(c.bConfigurationValue, 1);
    EXPECT_EQ(c.bNumInterfaces, 5);
    // getInterfaceCount counts interface objects, not interface descriptors: further alternates do
    // not raise it. getInterface looks up by interface number, not by position, as the tests with
    // a lone interface 1 rely on.
    ASSERT_EQ(c.getInterfaceCount(), 5);

    EXPECT_EQ(c.findAudioControlInterface(), c.getInterface(0));
    EXPECT_EQ(c.findAudioStreamingOutInterface(), c.getInterface(1));
    EXPECT_EQ(c.findAudioStreamingInInterface(), c.getInterface(2));
    // The finder returns interface 3, while the bulk pipes checked below sit on interface 4, so
    // the two must not be taken for one object.
    EXPECT_EQ(c.findMidiInterface(), c.getInterface(3));
    EXPECT_EQ(c.findHIDInterface(), nullptr);
    EXPECT_EQ(c.findVendorInterface(), nullptr);

    EXPECT_GT(c.getInterface(0)->getAudioControlCount(), 0);
    // The count leaves out alternate 0, which is the interface object itself, so 2 here means
    // alternates 1 and 2.
    EXPECT_EQ(c.getInterface(1)->getAlternateCount(), 2);
    EXPECT_EQ(c.getInterface(2)->getAlternateCount(), 4);
    // MIDI streaming class descriptors are not kept; the bulk pipes are.
    QvInterfaceDescriptor* midi = c.getInterface(4);
    EXPECT_EQ(midi->getAudioStreamingCount(), 0);
    EXPECT_NE(midi->getBulkOutPipe(), nullptr);
    EXPECT_EQ(midi->getBulkInPipe()->m_uAddressByte, 0x84);

    QvInterfaceDescriptor* six = c.getInterface(2)->getAlternateSetting(1);
    ASSERT_NE(six, nullptr);
    QvInterfaceDescriptorSpecificAS* format = six->getAudioStreamingSpecific(1);
    ASSERT_TRUE(format && format->isFormatType());
    EXPECT_EQ(format->getNumChannels(), 6);
    EXPECT_EQ(format->getBitResolution(), 24);
    EXPECT_EQ(format->getFrequency(1), 48000u);
    EXPECT_EQ(six->getIsocInPipe()->m_uMaxPacketSize, 900);

    APIConfigInfo info{};
    c.getAPIConfigInfo(info, PlainDevice());
    EXPECT_EQ(info.numInterfaces, 5);
    // The record's interface slots are indexed by interface number, but its alternates are packed:
    // alternate 0 gets no entry, so slot 0 holds alternate 1 and slot 3 holds alternate 4.
    const APIInterfaceInfo& toHost = info.interfaces[2];
    ASSERT_EQ(toHost.numAlternates, 4);
    EXPECT_EQ(toHost.alternates[0].bAlternateSetting, 1);
    EXPECT_EQ(toHost.alternates[0].streaming.bNrChannels, 6);
    EXPECT_EQ(toHost.alternates[3].streaming.bBitResolution, 16);
    EXPECT_EQ(toHost.alternates[0].streaming.numRates, 2);
    EXPECT_EQ(toHost.alternates[0].endpoints[0].bEndpointAddress, 0x82);
    EXPECT_EQ(info.interfaces[1].numAlternates, 2);
    EXPECT_EQ(info.interfaces[3].numAlternates, 0);
}

// A match needs rate, channel count and resolution together. 96000 Hz with 6 channels at 24 bits
// fails on the rate alone, and 48000 Hz with 6 channels at 16 bits fails because that rate and
// channel count exist only at 24 bits.
TEST(DescriptorModel, FindAlternateSettingMatchesRateChannelsAndBits)
{
    Scanned s = Scan(SynthesizerConfiguration());
    QvInterfaceDescriptor* toHost = s.config->getInterface(2);
    struct Case {
        int rate, channels, bits, alternate; // -1: none
    } cases[] = {
        {48000, 6, 24, 1}, {44100, 4, 24, 2}, {44100, 2, 16, 4}, {96000, 6, 24, -1}, {48000, 6, 16, -1},
    };
    for (const Case& k : cases) {
        QvInterfaceDescriptor* found = toHost->findAlternateSetting(k.rate, k.channels, k.bits, PlainDevice());
        int alternate = found ? found->bAlternateSetting : -1;
        EXPECT_EQ(alternate, k.alternate) << k.rate << "/" << k.channels << "/" << k.bits;
    }
    EXPECT_EQ(s.config->getInterface(0)->findAlternateSetting(44100, 2, 24, PlainDevice()), nullptr);
    // Asking for alternate 0 gives back the same object, so callers need no special case for it.
    EXPECT_EQ(toHost->getAlternateSetting(0), toHost);
}

// Damaged and odd configuration descriptor sets: the scan stays inside the
// bytes, never stalls, and keeps what is sound.
TEST(DescriptorModel, DamagedSetsAreWalkedSafely)
{
    const std::vector<uint8_t> good = SynthesizerConfiguration();
    // Each call works on a fresh copy, so damage does not add up between rows; at() throws if the
    // offset lies outside the set.
    auto withByte = [&](size_t at, uint8_t value) {
        std::vector<uint8_t> b = good;
        b.at(at) = value;
        return b;
    };
    // Offset of the first interface descriptor (after the 9-byte header).
    const size_t firstInterface = 9;
    // The expected count follows from where the damage falls. Cutting at 14 bytes leaves the
    // header and 5 of the first interface's 9 bytes, so no interface is kept. A length of 8 makes
    // only the first interface unusable, leaving 4 of 5. Trailing bytes after a whole set leave
    // all 5 in place.
    struct Case {
        const char* name;
        std::vector<uint8_t> bytes;
        bool scans;
        int interfaces; // -1: not checked
    } cases[] = {
        {"empty", {}, false, 0},
        {"short header", {8, 2, 0, 0, 1, 1, 0, 0x80}, false, 0},
        {"device descriptor instead", sim::BuildDeviceDescriptor({}), false, 0},
        {"header only", std::vector<uint8_t>(good.begin(), good.begin() + 9), true, 0},
        {"cut inside the first interface", std::vector<uint8_t>(good.begin(), good.begin() + 14), true, 0},
        {"cut in the middle", std::vector<uint8_t>(good.begin(), good.begin() + long(good.size() / 2)), true, -1},
        {"interface length 0", withByte(firstInterface, 0), true, -1},
        {"interface length 255", withByte(firstInterface, 255), true, -1},
        {"interface length 8", withByte(firstInterface, 8), true, 4},
        {"trailing single byte", [&] { auto b = good; b.push_back(7); return b; }(), true, 5},
        {"zeros after the set", [&] { auto b = good; b.resize(b.size() + 40); return b; }(), true, 5},
    };
    for (const Case& k : cases) {
        Scanned s = Scan(k.bytes);
        // The scan's result depends on the header only: a set with a good header and a damaged
        // body still reports success, with whatever interfaces could be read.
        EXPECT_EQ(s.ok, k.scans) << k.name;
        if (k.interfaces >= 0) {
            // Reading the count after a refused scan is fine because Scanned creates the
            // configuration before scanning; it then simply holds no interfaces.
            EXPECT_EQ(s.config->getInterfaceCount(), k.interfaces) << k.name;
        }
    }
}

TEST(DescriptorModel, EveryLengthByteOfTheSynthesizerSetMayBeDamaged)
{
    // Any one byte set to 0, 1, 2 or 0xFF: the walk ends and stays in bounds
    // (the sanitizers watch the reads).
    const std::vector<uint8_t> good = SynthesizerConfiguration();
    // Every offset is tried, not just the length bytes, so types, numbers and the total length in
    // the header get the same damage.
    for (size_t at = 0; at < good.size(); ++at) {
        for (uint8_t value : {0, 1, 2, 0xFF}) {
            std::vector<uint8_t> bytes = good;
            bytes[at] = value;
            Scanned s = Scan(bytes);
            // Damage can make other bytes look like interface descriptors, so no exact count can
            // be expected, only the capacity of the array.
            EXPECT_LE(s.config->getInterfaceCount(), QvSimpleArray::kCapacity);
        }
    }
    // The fixed seed replays the same 300 sets on each run, so a failure can be reproduced.
    std::mt19937 random(7);
    for (int round = 0; round < 300; ++round) {
        std::vector<uint8_t> bytes(9 + random() % 200);
        for (auto& b : bytes)
            b = uint8_t(random());
        // Length 9 and type 2 get the random set past the header check; without them nearly every
        // round would be refused before the walk over the body starts. The total length stays
        // random. The result is dropped, since only ending and staying in bounds matter.
        bytes[0] = 9;
        bytes[1] = 2;
        Scan(bytes);
    }
}

TEST(DescriptorModel, AlternatesBelongToTheirAlternateZeroObject)
{
    ConfigurationBuilder c;
    c.Interface(1, 0, 1, 2);
    // The two formats differ on purpose: alternates with one equal format each are reduced to a
    // single one, which would spoil the count below.
    StreamingAlternate(c, 1, 1, {2, 3, 24, {44100}}, 0x01, 200);
    StreamingAlternate(c, 1, 2, {2, 2, 16, {44100}}, 0x01, 100);
    Scanned s = Scan(c.Build());
    ASSERT_EQ(s.config->getInterfaceCount(), 1);
    QvInterfaceDescriptor* i = s.config->getInterface(1);
    ASSERT_EQ(i->getAlternateCount(), 2);
    for (int alt = 1; alt <= 2; ++alt) {
        QvInterfaceDescriptor* a = i->getAlternateSetting(uint16_t(alt));
        ASSERT_NE(a, nullptr);
        // Each further alternate is an object of its own with its own pipes and parts, and points
        // back to the alternate 0 object.
        EXPECT_EQ(a->m_pcParent, i);
        EXPECT_EQ(a->getPipeCount(), 1);
        // The two parts are the general streaming descriptor and the format type, in the order
        // they were scanned.
        EXPECT_EQ(a->getAudioStreamingCount(), 2);
    }
    EXPECT_EQ(i->getAlternateSetting(3), nullptr);
}

// One endpoint and what the scan should make of it. When kept is false no pipe exists and the
// remaining values are not looked at.
struct PipeCase {
    const char* name;
    std::vector<uint8_t> bytes; // endpoint (and class endpoint) descriptors
    bool kept;
    uint16_t perMicroframe, packet;
    uint8_t maxPacketsOnly;
    bool isocData;
};

TEST(DescriptorModel, PipeScanTable)
{
    // Builds a 9-byte audio endpoint with the packet size low byte first, followed on request by a
    // 7-byte class endpoint whose attributes have the top bit clear, hence the expected
    // maxPacketsOnly of 0.
    auto iso = [](uint8_t address, uint16_t size, uint8_t interval, bool withClass) {
        std::vector<uint8_t> b = {9, 5, address, kIsoAsync, uint8_t(size), uint8_t(size >> 8), interval, 0, 0};
        if (withClass)
            b.insert(b.end(), {7, 0x25, 1, 0x01, 2, 0x34, 0x12});
        return b;
    };
    // The packet size field holds the bytes in bits 0 to 10 and the extra transactions in bits 11
    // and 12. 0x1400 gives 0x400 = 1024 bytes and 2 extra, so 3 per microframe. 0x18C4 gives 0xC4
    // = 196 bytes and 3 extra, which would make 4 and is held at 3. The 3-byte feedback endpoint
    // is kept as a pipe but does not count as isochronous data. A pipe with no class endpoint
    // reports maxPacketsOnly as 1.
    PipeCase cases[] = {
        {"high bandwidth 3x1024", iso(0x81, 0x1400, 1, true), true, 3, 1024, 0, true},
        {"reserved transaction value capped", iso(0x81, 0x18C4, 1, true), true, 3, 196, 0, true},
        {"feedback 3 bytes", iso(0x81, 3, 1, true), true, 1, 3, 0, false},
        {"interval 2 refused", iso(0x81, 200, 2, true), false, 0, 0, 0, false},
        {"interval 4 accepted", iso(0x01, 200, 4, true), true, 1, 200, 0, true},
        {"7-byte without class endpoint", {7, 5, 0x83, 3, 8, 0, 10}, true, 1, 8, 1, false},
        {"length 8 refused", {8, 5, 0x83, 3, 8, 0, 10, 0}, false, 0, 0, 0, false},
    };
    for (const PipeCase& k : cases) {
        ConfigurationBuilder c;
        c.Interface(1, 0, 1, 2);
        std::vector<uint8_t> bytes = c.Build();
        bytes.insert(bytes.end(), k.bytes.begin(), k.bytes.end());
        // The endpoint was appended after Build() had finished, so the total length in bytes 2 and
        // 3, low byte first, is rewritten to cover it.
        bytes[2] = uint8_t(bytes.size());
        bytes[3] = uint8_t(bytes.size() >> 8);
        Scanned s = Scan(bytes);
        QvInterfaceDescriptor* i = s.config->getInterface(1);
        // A refused endpoint does not cost the interface its place in the model.
        ASSERT_NE(i, nullptr) << k.name;
        QvPipeDescriptor* p = i->getPipeByIndex(0);
        EXPECT_EQ(p != nullptr, k.kept) << k.name;
        if (!p)
            continue;
        EXPECT_EQ(p->mMaxPerMF, k.perMicroframe) << k.name;
        EXPECT_EQ(p->m_uMaxPacketSize, k.packet) << k.name;
        // The bandwidth is the size of one packet, not multiplied by the transactions: the 3x1024
        // row expects 1024, not 3072.
        EXPECT_EQ(p->m_uBandwidth, k.packet) << k.name;
        EXPECT_EQ(p->m_bMaxPacketsOnly, k.maxPacketsOnly) << k.name;
        EXPECT_EQ(p->isIsocInPipe() || p->isIsocOutPipe(), k.isocData) << k.name;
    }
}

TEST(DescriptorModel, ClassEndpointFieldsComeFromTheClassDescriptor)
{
    // Bytes 0 to 8 are the endpoint, 9 to 15 the class endpoint, and the last two begin an
    // interface descriptor that the scan must not touch.
    uint8_t bytes[] = {9, 5, 0x82, kIsoAsync, 0x84, 0x03, 1, 2, 3, 7, 0x25, 1, 0x81, 2, 0x34, 0x12, 9, 4};
    USBByteBuffer buffer(bytes, sizeof bytes);
    QvPipeDescriptor pipe(nullptr);
    ASSERT_TRUE(pipe.scan(buffer));
    EXPECT_EQ(pipe.m_uEndpointID, 2);
    // Bits 2 and 3 of the attributes hold the synchronisation type: 0x05 gives 1, asynchronous.
    EXPECT_EQ(pipe.m_eSyncType, 1u);
    EXPECT_EQ(pipe.m_uRefresh, 2);
    EXPECT_EQ(pipe.m_uSyncAddress, 3);
    // The class attributes 0x81 supply both this value, from the low bit, and m_bMaxPacketsOnly,
    // from the top bit.
    EXPECT_EQ(pipe.m_eControlType, 1u);
    EXPECT_EQ(pipe.m_bMaxPacketsOnly, 1);
    EXPECT_EQ(pipe.m_uLockDelayUnits, 2);
    EXPECT_EQ(pipe.m_uLockDelay, 0x1234);
    EXPECT_EQ(buffer.mReadPos, 16u); // both descriptors consumed, nothing more
    APIEndpointInfo info{};
    pipe.getAPIEndpointInfo(info);
    EXPECT_EQ(info.wMaxPacketSize, 0x0384);
    EXPECT_EQ(info.bEndpointAddress, 0x82);
}

TEST(DescriptorModel, AShortClassEndpointIsConsumedByItsLengthByte)
{
    // A 4-byte class endpoint, then an interface descriptor: the pipe takes
    // the attributes and leaves the interface's bytes alone.
    uint8_t bytes[] = {9, 5, 0x82, kIsoAsync, 0x84, 0x03, 1, 0, 0, 4, 0x25, 1, 0x81, 9, 4, 2, 0, 1, 1, 2, 0, 0};
    USBByteBuffer buffer(bytes, sizeof bytes);
    QvPipeDescriptor pipe(nullptr);
    ASSERT_TRUE(pipe.scan(buffer));
    EXPECT_EQ(pipe.m_eControlType, 1u);
    EXPECT_EQ(pipe.m_bMaxPacketsOnly, 1);
    // Reading a full 7-byte layout here would take the interface's bytes 9, 4, 2 as a lock delay
    // of 0x0204 in units of 9; fields beyond the length byte must stay 0.
    EXPECT_EQ(pipe.m_uLockDelayUnits, 0);
    EXPECT_EQ(pipe.m_uLockDelay, 0);
    EXPECT_EQ(buffer.mReadPos, 13u);
    EXPECT_EQ(buffer.peek(1), 4); // the interface descriptor is next
}

TEST(DescriptorModel, AnUnlistedDescriptorEndsAFurtherAlternate)
{
    ConfigurationBuilder c;
    c.Interface(1, 0, 1, 2);
    c.Interface(1, 1, 1, 2).StreamingGeneral(1).FormatTypeI({2, 3, 24, {48000}});
    // Raw takes the descriptor without its length byte and adds it, so these 7 bytes become an
    // 8-byte descriptor.
    c.Raw({0x0B, 0, 2, 1, 2, 0, 0}); // an interface association descriptor
    c.AudioEndpoint(0x81, kIsoAsync, 300, 1).AudioEndpointGeneral(true);
    Scanned s = Scan(c.Build());
    QvInterfaceDescriptor* i = s.config->getInterface(1);
    ASSERT_NE(i, nullptr);
    ASSERT_EQ(i->getAlternateCount(), 1);
    EXPECT_EQ(i->getAlternateSetting(1)->getPipeCount(), 0);
    // The walk goes on after the unlisted descriptor, but back at the interface's own level: the
    // endpoint that follows is attached to the alternate 0 object, not to alternate 1.
    EXPECT_EQ(i->getPipeCount(), 1);
}

TEST(DescriptorModel, OfTwoAlternatesWithOneEqualFormatTheLargerPacketsStay)
{
    // Both orders are run because keeping simply the first or the last alternate would pass one of
    // them.
    for (bool largerFirst : {false, true}) {
        ConfigurationBuilder c;
        c.Interface(1, 0, 1, 2);
        const PcmFormat format{2, 3, 24, {48000}};
        StreamingAlternate(c, 1, 1, format, 0x81, largerFirst ? 582 : 294);
        StreamingAlternate(c, 1, 2, format, 0x81, largerFirst ? 294 : 582);
        Scanned s = Scan(c.Build());
        QvInterfaceDescriptor* i = s.config->getInterface(1);
        ASSERT_EQ(i->getAlternateCount(), 1) << largerFirst;
        EXPECT_EQ(i->getAlternateSettingByIndex(0)->getPipeByIndex(0)->m_uMaxPacketSize, 582) << largerFirst;
        // The survivor keeps its own number, so the alternate later selected on the device is the
        // one with the larger packets.
        EXPECT_EQ(i->getAlternateSettingByIndex(0)->bAlternateSetting, largerFirst ? 1 : 2);
    }
}

TEST(DescriptorModel, DescriptionRecordLimits)
{
    // Twenty rates from 8000 to 27000 Hz in steps of 1000, four more than a record entry lists.
    // The last one listed, at index 15, is 8000 + 15 * 1000 = 23000.
    PcmFormat many{2, 3, 24, {}};
    for (uint32_t r = 0; r < 20; ++r)
        many.rates.push_back(8000 + 1000 * r);
    ConfigurationBuilder c;
    c.Interface(0, 0, 1, 2).StreamingGeneral(1).FormatTypeI({2, 3, 24, {44100}}); // format in alternate 0 only
    c.Interface(1, 0, 1, 2);
    c.Interface(1, 1, 1, 2).StreamingGeneral(1).FormatTypeI(many).FormatTypeI({4, 3, 24, {48000}});
    c.AudioEndpoint(0x81, kIsoAsync, 300, 1);
    c.Interface(16, 0, 1, 2);
    c.Interface(16, 1, 1, 2).StreamingGeneral(1).FormatTypeI({2, 3, 24, {44100}});
    std::vector<uint8_t> bytes = c.Build();
    // Together with the real interface 16 this tries to push the record past its 16 interfaces;
    // the number reported must stop at 16.
    bytes[4] = 17; // bNumInterfaces
    Scanned s = Scan(bytes);
    APIConfigInfo info{};
    // The non-zero fill tells a slot that was never written from one that was written with zeros.
    std::memset(&info, 0xEE, sizeof info);
    s.config->getAPIConfigInfo(info, PlainDevice());
    EXPECT_EQ(info.numInterfaces, 16);
    EXPECT_EQ(info.interfaces[0].numAlternates, 0);
    ASSERT_EQ(info.interfaces[1].numAlternates, 2); // one entry per format part
    EXPECT_EQ(info.interfaces[1].alternates[0].streaming.numRates, 16);
    EXPECT_EQ(info.interfaces[1].alternates[0].streaming.rates[15], 23000u);
    EXPECT_EQ(info.interfaces[1].alternates[1].streaming.bNrChannels, 4);
    EXPECT_EQ(info.interfaces[2].bInterfaceNumber, 0xEE); // no interface 2: slot untouched
}

TEST(DescriptorModel, LongAudioControlPartKeepsItsFirstBytes)
{
    ConfigurationBuilder c;
    c.Interface(0, 0, 1, 1);
    std::vector<uint8_t> body(199, 0x5A);
    body[0] = 0x24; // CS_INTERFACE, 200 bytes with the length
    c.Raw(body);
    c.Interface(1, 0, 0xFF, 0);
    Scanned s = Scan(c.Build());
    QvInterfaceDescriptor* control = s.config->getInterface(0);
    ASSERT_EQ(control->getAudioControlCount(), 1);
    EXPECT_EQ(control->getAudioControlSpecific(0)->m_aData[127], 0x5A);
    // Finding interface 1 shows that the walk stepped over the whole 200 bytes of the long part,
    // although only its first bytes are checked.
    EXPECT_EQ(s.config->findVendorInterface(), s.config->getInterface(1));
}

TEST(DescriptorModel, ClassCorrectionsOfFeatureRecordDevices)
{
    APISpecificFeatures features{};
    features.setFeature(kSpecFeatureKRN192);
    features.setFeature(kSpecFeatureValid);
    ConfigurationBuilder c;
    // Four identical vendor-specific interfaces go in, so the differences below can come only from
    // the feature record and the interface number.
    for (uint8_t n = 1; n <= 4; ++n)
        c.Interface(n, 0, 0xFF, 0);
    Scanned s = Scan(c.Build(), VIDPID(0x1234, 0x5678, 0x0100, &features));
    EXPECT_EQ(s.config->getInterface(1)->bInterfaceSubClass, 2);
    EXPECT_EQ(s.config->getInterface(2)->bInterfaceSubClass, 2);
    EXPECT_TRUE(s.config->getInterface(3)->isMidiInterface());
    EXPECT_TRUE(s.config->getInterface(4)->isVendorInterface());
}

TEST(DescriptorModel, DeviceDescriptorScan)
{
    sim::DeviceFields fields;
    fields.idVendor = 0x7E4D;
    fields.idProduct = 0x0101;
    fields.bcdDevice = 0x0100;
    fields.numConfigurations = 2;
    std::vector<uint8_t> bytes = sim::BuildDeviceDescriptor(fields);
    JV_DeviceDescriptor d{};
    USBByteBuffer buffer(bytes.data(), uint32_t(bytes.size()));
    scanDeviceDescriptor(d, buffer);
    EXPECT_EQ(d.idVendor, 0x7E4D);
    EXPECT_EQ(d.idProduct, 0x0101);
    EXPECT_EQ(d.bNumConfigurations, 2);
    EXPECT_EQ(d.bcdUSB, 0x0200);

    // Each pair is an offset and a value: a length of 17 instead of 18, then the type of a
    // configuration descriptor.
    for (auto damage : {std::pair<size_t, uint8_t>{0, 17}, {1, 2}}) {
        std::vector<uint8_t> bad = bytes;
        bad[damage.first] = damage.second;
        USBByteBuffer b(bad.data(), uint32_t(bad.size()));
        JV_DeviceDescriptor zero{};
        // The fill proves that a refused scan clears the whole structure instead of leaving the
        // caller's old values in it.
        std::memset(&d, 0xAA, sizeof d);
        scanDeviceDescriptor(d, b);
        EXPECT_EQ(std::memcmp(&d, &zero, sizeof d), 0);
    }
}

TEST(DescriptorModel, SynthesisedFormatPartBytes)
{
    QvInterfaceDescriptorSpecificAS part;
    part.genInit(2, 24);
    part.genAddSRBitmap(6);
    // The length is 8 fixed bytes plus 3 per rate, 8 + 2 * 3 = 14. Bits 1 and 2 of the bitmap
    // value 6 select 44100 and 48000 Hz, stored low byte first: 44 AC 00 is 0x00AC44 = 44100.
    const uint8_t expected[] = {14, 0x24, 2, 1, 2, 3, 24, 2, 0x44, 0xAC, 0x00, 0x80, 0xBB, 0x00};
    EXPECT_EQ(std::memcmp(part.m_aData, expected, sizeof expected), 0);
    EXPECT_EQ(part.m_aData[14], 0);
    // The subframe is the resolution rounded up to whole bytes, so 20 bits take 3; 40 bits is not
    // supported and yields 0.
    struct Depth {
        uint8_t bits, subframe;
    } depths[] = {{8, 1}, {16, 2}, {20, 3}, {24, 3}, {32, 4}, {40, 0}};
    for (const Depth& d : depths) {
        part.genInit(1, d.bits);
        EXPECT_EQ(part.getSubframeSize(), d.subframe) << int(d.bits);
    }
    part.genAddSRBitmap(0x1FF);
    // Nine, not eleven: genInit has dropped the two rates added earlier to the same part.
    EXPECT_EQ(part.getCountFrequencies(), 9);
    EXPECT_EQ(part.getFrequency(8), 384000u);
    part.clearFrequency(8);
    EXPECT_EQ(part.getFrequency(8), 0u);
    // Clearing a rate zeroes its slot without closing the gap or lowering the count, so code that
    // walks the rates must expect a 0 among them.
    EXPECT_EQ(part.getCountFrequencies(), 9);
    part.clear();
    EXPECT_FALSE(part.isFormatType());
}

} // namespace
