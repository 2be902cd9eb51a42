/*
 * Checks the formats written into models whose interfaces are vendor-specific and declare none. A
 * test builds bare interfaces, scans them into a Model, runs buildDummyDescriptor or
 * addSingleAlternate on the result, and reads the parts back by interface number, alternate and
 * index. The scan has to come first, because synthesis only fills alternates that already exist,
 * and the same device identity is given to both steps. What gets built depends on that identity,
 * on its feature record if it has one, and on the bus speed.
 */
#include "drivers/common/DeviceIdentities.h"
#include "drivers/kernel/usb/SynthesisedDescriptors.h"
#include "drivers/kernel/usb/tests/DescriptorTestSupport.h"

#include <gtest/gtest.h>

#include <cstring>

using namespace kernelusbtest;
using sim::ConfigurationBuilder;

namespace {

// Vendor-specific interfaces 0..count-1, each with alternates 1..alternates
// and one isochronous endpoint per alternate, no formats.
std::vector<uint8_t> BareInterfaces(int count, int alternates)
{
    ConfigurationBuilder c;
    for (int n = 0; n < count; ++n) {
        c.Interface(uint8_t(n), 0, 0xFF, 0);
        for (int a = 1; a <= alternates; ++a)
            c.Interface(uint8_t(n), uint8_t(a), 0xFF, 0).AudioEndpoint(uint8_t(n ? 0x01 : 0x81), kIsoAsync, 400, 1);
    }
    return c.Build();
}

// Holds one scanned configuration in the array form buildDummyDescriptor takes, and looks things
// up in it afresh on each call, so changes made by the synthesis are seen.
struct Model {
    QvSimpleArray configurations;
    explicit Model(std::vector<uint8_t> bytes, const VIDPID& device)
    {
        auto* c = new QvConfigurationDescriptor;
        USBByteBuffer buffer(bytes.data(), uint32_t(bytes.size()));
        // These are EXPECT checks because gtest's ASSERT macros return from the function and
        // cannot be used in a constructor; a failure here is recorded and the test goes on.
        EXPECT_TRUE(c->scan(buffer, device));
        EXPECT_TRUE(configurations.add(c));
    }
    QvInterfaceDescriptor* alternate(int number, int alternate) const
    {
        auto* c = static_cast<QvConfigurationDescriptor*>(configurations.atPos(0));
        QvInterfaceDescriptor* i = c->getInterface(uint8_t(number));
        // Null means that either the interface or the alternate is absent. Alternate 0 gives the
        // interface object itself.
        return i ? i->getAlternateSetting(uint16_t(alternate)) : nullptr;
    }
    QvInterfaceDescriptorSpecificAS* part(int number, int alt, int index) const
    {
        QvInterfaceDescriptor* a = alternate(number, alt);
        return a ? a->getAudioStreamingSpecific(index) : nullptr;
    }
};

void ExpectFormat(const QvInterfaceDescriptorSpecificAS* part, int channels, int bits,
                  std::vector<uint32_t> rates, const char* what)
{
    // A failed ASSERT leaves only this helper, not the calling test, so each call names its place
    // in the message.
    ASSERT_NE(part, nullptr) << what;
    ASSERT_TRUE(part->isFormatType()) << what;
    EXPECT_EQ(part->getNumChannels(), channels) << what;
    EXPECT_EQ(part->getBitResolution(), bits) << what;
    // The counts must agree before the loop, which indexes the part by the length of the expected
    // list.
    ASSERT_EQ(part->getCountFrequencies(), rates.size()) << what;
    for (size_t i = 0; i < rates.size(); ++i)
        EXPECT_EQ(part->getFrequency(uint8_t(i)), rates[i]) << what << " rate " << i;
}

TEST(SynthesisedDescriptors, FullSpeedLimitsReportedChannelCounts)
{
    for (bool highSpeed : {false, true}) {
        // The limit applies even with no configuration in the array. At full speed 6 inputs become
        // 2, while the single output stays 1: the value is a ceiling, not a setting.
        QvSimpleArray none;
        DeviceSpecificData specific{};
        specific.mReadNumInputs = 6;
        specific.mReadNumOutputs = 1;
        USB::buildDummyDescriptor(PlainDevice(), none, highSpeed, specific);
        EXPECT_EQ(specific.mReadNumInputs, highSpeed ? 6 : 2);
        EXPECT_EQ(specific.mReadNumOutputs, 1);
    }
}

TEST(SynthesisedDescriptors, VarnakAlternateTable)
{
    const VIDPID varnak(kVarnakVendorID, kVarnakFarlinkProducts[0], 0x0100, nullptr);
    Model m(BareInterfaces(2, 7), varnak);
    DeviceSpecificData specific{};
    USB::buildDummyDescriptor(varnak, m.configurations, true, specific);
    for (int n = 0; n < 2; ++n) {
        for (int alt = 1; alt <= 7; ++alt) {
            QvInterfaceDescriptor* a = m.alternate(n, alt);
            ASSERT_NE(a, nullptr);
            EXPECT_EQ(a->bInterfaceSubClass, 2);
            // Alternate 5 is the only one with two formats, 4 channels at 24 bits and 6 channels
            // at 16 bits.
            EXPECT_EQ(a->getAudioStreamingCount(), alt == 5 ? 2 : 1);
            EXPECT_EQ(a->getAudioStreamingSpecific(0)->getFrequency(0), 48000u);
        }
        // Alternate 1 is expected to have a complete format part with a rate and a resolution but
        // a channel count of 0.
        ExpectFormat(m.part(n, 1, 0), 0, 16, {48000}, "alternate 1");
        ExpectFormat(m.part(n, 5, 0), 4, 24, {48000}, "alternate 5");
        ExpectFormat(m.part(n, 5, 1), 6, 16, {48000}, "alternate 5, second");
        ExpectFormat(m.part(n, 7, 0), 6, 24, {48000}, "alternate 7");
    }
}

// A feature record with its output at interface 1, alternate 3 and its input at interface 2,
// alternate 1. In the format rows the first value is the resolution, the second the channel count
// and the fourth the number of rates listed. The sides and speeds differ so that a value taken
// from the wrong row shows up.
APISpecificFeatures Record(bool bulkFlag)
{
    APISpecificFeatures r{};
    r.setFeature(kSpecFeatureValid);
    if (bulkFlag)
        r.setFeature(kSpecFeatureBulk);
    r.outputInterface = 1;
    r.outputAlternate = 3;
    r.inputInterface = 2;
    r.inputAlternate = 1;
    r.highSpeedInput = {24, 6, 0, 2, 0, 0, {44100, 48000}};
    r.highSpeedOutput = {16, 4, 0, 3, 0, 0, {44100, 48000, 96000}};
    r.fullSpeedInput = {16, 2, 0, 1, 0, 0, {44100}};
    r.fullSpeedOutput = {16, 2, 0, 1, 0, 0, {44100}};
    return r;
}

TEST(SynthesisedDescriptors, RecordWithBulkFlagBuildsBothSides)
{
    APISpecificFeatures r = Record(true);
    // The identity is given the record's address, so the record is declared first and stays in
    // scope for the whole test.
    const VIDPID device(0x1234, 0x5678, 0x0100, &r);
    Model m(BareInterfaces(3, 3), device);
    DeviceSpecificData specific{};
    USB::buildDummyDescriptor(device, m.configurations, true, specific);
    EXPECT_EQ(m.alternate(1, 1), nullptr); // cleared: it describes nothing any more
    // Output: its own channel count with the input's resolution.
    ExpectFormat(m.part(1, 3, 0), 4, 24, {44100, 48000, 96000}, "output");
    ExpectFormat(m.part(2, 1, 0), 6, 24, {44100, 48000}, "input");
    // On the input side the unused alternate still exists and merely has no parts, unlike
    // alternate 1 of the output interface.
    EXPECT_EQ(m.alternate(2, 2)->getAudioStreamingCount(), 0);
    EXPECT_EQ(m.alternate(2, 1)->bInterfaceClass, 0xFF); // the alternate itself is not marked
}

TEST(SynthesisedDescriptors, RecordWithoutFlagsBuildsTheInputOnly)
{
    struct Case {
        bool highSpeed;
        uint8_t outputInterface;
        std::vector<uint32_t> rates;
    } cases[] = {
        {false, 1, {44100, 48000}},
        {true, 1, {44100, 48000, 88200, 96000}},
        {false, 9, {44100, 48000}},
    };
    for (const Case& k : cases) {
        APISpecificFeatures r = Record(false);
        r.outputInterface = k.outputInterface;
        const VIDPID device(0x1234, 0x5678, 0x0100, &r);
        Model m(BareInterfaces(3, 3), device);
        DeviceSpecificData specific{};
        USB::buildDummyDescriptor(device, m.configurations, k.highSpeed, specific);
        // Only the position comes from the record. The format is 2 channels at 24 bits, not the
        // record's 6, and the rates depend on the bus speed: 88200 and 96000 are added at high
        // speed.
        ExpectFormat(m.part(2, 1, 0), 2, 24, k.rates, "input");
        // Without the bulk flag the alternate itself is marked as streaming, and the output
        // interface keeps its alternates but gets no format.
        EXPECT_EQ(m.alternate(2, 1)->bInterfaceSubClass, 2);
        EXPECT_EQ(m.part(1, 3, 0), nullptr);
        EXPECT_NE(m.alternate(1, 1), nullptr);
    }
}

TEST(SynthesisedDescriptors, TableRows)
{
    // Each row checks the first format at one position only. The rows with the same product differ
    // by revision or speed: Karn 1.0 gets nothing at full speed, where 2.0 gets two rates, and at
    // high speed both get the same six.
    struct Case {
        const char* name;
        VIDPID device;
        bool highSpeed;
        int interface, alternate; // where a format is expected
        int channels, bits;
        std::vector<uint32_t> rates; // empty: nothing built there
    } cases[] = {
        {"Karn 2.0 full speed", VIDPID(kVantrelVendorID, kKarnProductID, 0x0200, nullptr), false, 2, 2, 2, 24,
         {44100, 48000}},
        {"Karn 2.0 high speed", VIDPID(kVantrelVendorID, kKarnProductID, 0x0200, nullptr), true, 1, 2, 2, 24,
         {44100, 48000, 88200, 96000, 176400, 192000}},
        {"Karn 1.0 high speed", VIDPID(kVantrelVendorID, kKarnProductID, 0x0100, nullptr), true, 1, 2, 2, 24,
         {44100, 48000, 88200, 96000, 176400, 192000}},
        {"Karn 1.0 full speed", VIDPID(kVantrelVendorID, kKarnProductID, 0x0100, nullptr), false, 1, 2, 0, 0, {}},
        {"quad format device", VIDPID(kFormatMakerVendorID, 0x0705, 1, nullptr), true, 1, 2, 4, 24,
         {32000, 44100, 48000, 88200, 96000, 176400, 192000}},
        {"KRN30", VIDPID(kVantrelVendorID, kKRN30ProductID, 1, nullptr), false, 2, 5, 2, 32, {88200}},
        {"template on interface 0", VIDPID(kFormatMakerVendorID, 0x0708, 1, nullptr), false, 0, 2, 2, 24,
         {44100, 48000}},
        {"template on many", VIDPID(kFormatMakerVendorID, 0x0707, 1, nullptr), false, 2, 3, 2, 24, {44100, 48000}},
        {"32 bit full speed", VIDPID(kFormatMakerVendorID, 0x0709, 1, nullptr), false, 1, 1, 0, 0, {}},
        {"32 bit high speed", VIDPID(kFormatMakerVendorID, 0x0709, 1, nullptr), true, 2, 1, 2, 32,
         {44100, 48000, 88200, 96000, 176400, 192000}},
        {"two depths", VIDPID(kFormatMakerVendorID, 0x070A, 1, nullptr), false, 2, 2, 2, 24,
         {44100, 48000, 88200, 96000}},
        {"hosted product high speed", VIDPID(kVantrelVendorID, kVantrelHostedProductID, 1, nullptr), true, 2, 2, 6,
         24, {44100, 48000, 88200, 96000, 176400, 192000}},
        {"unknown device", PlainDevice(), true, 1, 2, 0, 0, {}},
    };
    for (const Case& k : cases) {
        // Six interfaces with eight alternates cover every position in the table, so a missing
        // format cannot be blamed on a missing alternate in the input.
        Model m(BareInterfaces(6, 8), k.device);
        DeviceSpecificData specific{};
        USB::buildDummyDescriptor(k.device, m.configurations, k.highSpeed, specific);
        if (k.rates.empty()) {
            // Null covers both an alternate without parts and one that was removed; the row's
            // channels and bits are not used.
            EXPECT_EQ(m.part(k.interface, k.alternate, 0), nullptr) << k.name;
        } else {
            ExpectFormat(m.part(k.interface, k.alternate, 0), k.channels, k.bits, k.rates, k.name);
        }
    }
}

TEST(SynthesisedDescriptors, HostedProductGetsASecondFormatAtHighSpeed)
{
    const VIDPID device(kVantrelVendorID, kVantrelHostedProductID, 1, nullptr);
    Model m(BareInterfaces(3, 2), device);
    DeviceSpecificData specific{};
    USB::buildDummyDescriptor(device, m.configurations, true, specific);
    EXPECT_EQ(m.alternate(1, 1), nullptr);
    // The two formats share one alternate and split the rates: 6 channels up to 96000 Hz, and only
    // 4 at 176400 and 192000 Hz.
    ExpectFormat(m.part(1, 2, 0), 6, 24, {44100, 48000, 88200, 96000}, "first");
    ExpectFormat(m.part(1, 2, 1), 4, 24, {176400, 192000}, "second");
}

TEST(SynthesisedDescriptors, AddSingleAlternateForAMissingAlternateChangesNothing)
{
    Model m(BareInterfaces(2, 1), PlainDevice());
    QvInterfaceDescriptor* interface = m.alternate(1, 0);
    // Alternate 4 does not exist, and the call must return before marking the interface: its class
    // is still 0xFF afterwards.
    addSingleAlternate(interface, 4, 2, 24, 6);
    EXPECT_EQ(m.alternate(1, 1)->getAudioStreamingCount(), 0);
    EXPECT_EQ(interface->bInterfaceClass, 0xFF);
    // With all three second values given, a second part follows the first. Rate bits 6 select
    // 44100 and 48000 Hz, and 4 selects 48000 Hz alone.
    addSingleAlternate(interface, 1, 2, 24, 6, 4, 16, 4);
    ExpectFormat(m.part(1, 1, 0), 2, 24, {44100, 48000}, "first");
    ExpectFormat(m.part(1, 1, 1), 4, 16, {48000}, "second");
}

} // namespace
