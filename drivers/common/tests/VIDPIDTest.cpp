/*
 * Checks how a device's vendor, product and release numbers, with an optional feature record,
 * decide what the driver takes it for. A VIDPID is built from the three numbers and a record
 * pointer that may be null, and is then asked yes-or-no questions or for its number of clock
 * sources. For the feature tests a record marked valid decides the answer, and otherwise fixed
 * identities do; some product families ignore the record altogether. The identity tables are also
 * checked against each other, so that the synthesizer models do not fall under the special lists.
 */
#include "drivers/common/DeviceIdentities.h"
#include "drivers/common/VIDPID.h"

#include <gtest/gtest.h>

#include <cstring>

namespace {

// Builds a record with just the given features set. Clearing it first leaves the unlisted flags at
// 0, and the valid flag is added even for an empty list. That gives a record saying the device has
// none of the features, which is not the same as having no record.
APISpecificFeatures validRecord(std::initializer_list<eSpecFeatureEnum> flags)
{
    APISpecificFeatures features;
    std::memset(&features, 0, sizeof features);
    for (eSpecFeatureEnum flag : flags)
        features.setFeature(flag);
    features.setFeature(kSpecFeatureValid);
    return features;
}

TEST(DeviceIdentities, SynthesizerModelsUseTheMakersVendorAndTwoGenerations)
{
    for (const TalvoModelIdentity& model : kTalvoModelIdentities) {
        EXPECT_EQ(model.idVendor, kMorvexVendorID);
        EXPECT_TRUE(isTalvoSynthesizer(model.idVendor, model.idProduct));
    }
    // Entries 0 and 1 share a product number and entry 2 has another, so the product number alone
    // does not tell all the models apart.
    EXPECT_EQ(kTalvoModelIdentities[0].idProduct, kTalvoModelIdentities[1].idProduct);
    EXPECT_NE(kTalvoModelIdentities[0].idProduct, kTalvoModelIdentities[2].idProduct);
    // Neither half of the identity is enough: the right vendor with another product fails, and so
    // does the right product under another vendor.
    EXPECT_FALSE(isTalvoSynthesizer(kMorvexVendorID, kSelvornProductID));
    EXPECT_FALSE(isTalvoSynthesizer(kVantrelVendorID, kTalvoZNProductID));
}

TEST(DeviceIdentities, SynthesizerIsInNoSpecialList)
{
    for (const TalvoModelIdentity& model : kTalvoModelIdentities) {
        EXPECT_FALSE(identityInList(kFixedInterfaceDevices, model.idVendor, model.idProduct, model.bcdDevice));
        EXPECT_FALSE(identityInList(kBulkInIsocOutDevices, model.idVendor, model.idProduct, model.bcdDevice));
        // Renamed devices are compared by vendor and product without the release, so a match at
        // any release would count as an overlap.
        for (const RenamedDevice& renamed : kRenamedDevices)
            EXPECT_FALSE(renamed.idVendor == model.idVendor && renamed.idProduct == model.idProduct);
    }
}

TEST(VIDPID, IsDeviceMatchesReleaseUnlessAnyRelease)
{
    // The case that passes 0xFFFF for the release matches although the device reports 0x0200. The
    // wildcard covers the release alone, so a wrong product still fails with it.
    const VIDPID id(0x1234, 0x5678, 0x0200, nullptr);
    struct Case {
        uint16_t vendor, product, release;
        bool expected;
    } cases[] = {
        {0x1234, 0x5678, 0x0200, true},  {0x1234, 0x5678, 0xFFFF, true}, {0x1234, 0x5678, 0x0201, false},
        {0x1234, 0x5679, 0xFFFF, false}, {0x1235, 0x5678, 0x0200, false},
    };
    for (const Case& c : cases)
        EXPECT_EQ(id.isDevice(c.vendor, c.product, c.release), c.expected)
            << std::hex << c.vendor << ":" << c.product << ":" << c.release;
}

TEST(VIDPID, FeatureTestsFallBackToFixedIdentitiesWithoutValidRecord)
{
    APISpecificFeatures invalid = validRecord({kSpecFeatureKarn, kSpecFeatureKRN192, kSpecFeatureAC3,
                                               kSpecFeatureBulk, kSpecFeatureBulkInIsocOut});
    // Clearing this after the helper has set it leaves the feature flags in place, so a test that
    // reads them without looking at the valid flag would answer wrongly for the synthesizer below.
    invalid.mFlags[kSpecFeatureValid] = 0; // flags set but the record is not marked valid
    const APISpecificFeatures* records[] = {nullptr, &invalid};
    // A null record and one not marked valid must lead to the same answers.
    for (const APISpecificFeatures* record : records) {
        const VIDPID karn(kVantrelVendorID, 0x6A02, 0x0200, record);
        // One release step away from the identity above, which is enough to lose both features
        // when no valid record speaks for the device.
        const VIDPID karnOtherRelease(kVantrelVendorID, 0x6A02, 0x0201, record);
        const VIDPID synth(kMorvexVendorID, kTalvoZNProductID, 0x0100, record);
        EXPECT_TRUE(karn.isKarnCompatible());
        EXPECT_TRUE(karn.isKRN192Compatible());
        EXPECT_FALSE(karnOtherRelease.isKarnCompatible());
        EXPECT_FALSE(karnOtherRelease.isKRN192Compatible());
        EXPECT_FALSE(synth.isKarnCompatible());
        EXPECT_FALSE(synth.isAC3compatible());
        // The argument says the device runs at high speed, so the false answer comes from the
        // identity and not from the speed.
        EXPECT_FALSE(synth.isVantrelBulkDevice(true));
        EXPECT_FALSE(synth.isVantrelBulkInIsocOutDevice(true));
    }
}

TEST(VIDPID, ValidRecordDecidesFeatureTests)
{
    struct Case {
        eSpecFeatureEnum flag;
        // Captureless lambdas convert to plain function pointers, so a single loop can pair each
        // flag with the question it should answer.
        bool (*test)(const VIDPID&);
    } cases[] = {
        {kSpecFeatureKarn, [](const VIDPID& v) { return v.isKarnCompatible(); }},
        {kSpecFeatureKRN192, [](const VIDPID& v) { return v.isKRN192Compatible(); }},
        {kSpecFeatureAC3, [](const VIDPID& v) { return v.isAC3compatible(); }},
        {kSpecFeatureBulk, [](const VIDPID& v) { return v.isVantrelBulkDevice(true); }},
        {kSpecFeatureBulkInIsocOut, [](const VIDPID& v) { return v.isVantrelBulkInIsocOutDevice(true); }},
    };
    const APISpecificFeatures none = validRecord({});
    for (const Case& c : cases) {
        // The record carries one feature flag at a time, on an identity that gets no feature from
        // the fallback, so a true answer can come only from that flag.
        const APISpecificFeatures with = validRecord({c.flag});
        // Even the fixed Karn identity answers from a valid record.
        EXPECT_TRUE(c.test(VIDPID(kMorvexVendorID, kTalvoZNProductID, 0x0100, &with))) << c.flag;
        EXPECT_FALSE(c.test(VIDPID(kVantrelVendorID, 0x6A02, 0x0200, &none))) << c.flag;
    }
}

TEST(VIDPID, BulkTestsCountOnlyAtHighSpeed)
{
    // Both bulk flags are set, so the speed argument is the one thing that changes between the
    // true and false answers below.
    const APISpecificFeatures bulk = validRecord({kSpecFeatureBulk, kSpecFeatureBulkInIsocOut});
    const VIDPID device(kVantrelVendorID, 0x7000, 0x0100, &bulk);
    EXPECT_TRUE(device.isVantrelBulkDevice(true));
    EXPECT_FALSE(device.isVantrelBulkDevice(false));
    EXPECT_TRUE(device.isVantrelBulkInIsocOutDevice(true));
    EXPECT_FALSE(device.isVantrelBulkInIsocOutDevice(false));
}

TEST(VIDPID, BulkInIsocOutListWithoutRecord)
{
    const DeviceIdentity listed = kBulkInIsocOutDevices[3];
    // The release passed is 0x0123 and not the entry's own, so the entry is matched without its
    // release being copied over.
    EXPECT_TRUE(VIDPID(listed.idVendor, listed.idProduct, 0x0123, nullptr).isVantrelBulkInIsocOutDevice(true));
    EXPECT_FALSE(VIDPID(listed.idVendor, listed.idProduct, 0x0123, nullptr).isVantrelBulkInIsocOutDevice(false));
    // This identity is a constant of its own beside the list, and the lookup without a record has
    // to recognize it as well.
    const DeviceIdentity further = kBulkInIsocOutFurtherDevice;
    EXPECT_TRUE(VIDPID(further.idVendor, further.idProduct, 0x0100, nullptr).isVantrelBulkInIsocOutDevice(true));
    // Another product of a bulk-in maker is refused, so the vendor number alone does not decide.
    EXPECT_FALSE(VIDPID(kBulkInMakerVendorID, 0x0500, 0x0100, nullptr).isVantrelBulkInIsocOutDevice(true));
}

TEST(VIDPID, FixedProductFamilies)
{
    // Products 4, 6 and 8 count as Farlink under one vendor. Product 5 between them does not, and
    // neither does product 4 under the other vendor, so a range check or a product-only check
    // would fail.
    struct Case {
        uint16_t vendor, product;
        bool krn30, farlink;
    } cases[] = {
        {kVantrelVendorID, kKRN30ProductID, true, false}, {kVarnakVendorID, kKRN30ProductID, false, false},
        {kVarnakVendorID, 4, false, true},                {kVarnakVendorID, 6, false, true},
        {kVarnakVendorID, 8, false, true},                {kVarnakVendorID, 5, false, false},
        {kVantrelVendorID, 4, false, false},
    };
    const APISpecificFeatures karn = validRecord({kSpecFeatureKarn});
    // Each identity is tried at two releases, and the answer must be the same for both.
    for (const Case& c : cases)
        for (uint16_t release : {0x0100, 0x0200}) {
            const VIDPID id(c.vendor, c.product, release, &karn); // records do not matter here
            EXPECT_EQ(id.isKRN30Compatible(), c.krn30) << c.vendor << ":" << c.product;
            EXPECT_EQ(id.isVarnakFarlink(), c.farlink) << c.vendor << ":" << c.product;
        }
}

// The clock sources each kind of device offers: two where the clock can be
// chosen (the two-clock interface; a clock-select device; the framework's
// family, and its two models without a record, where the input-select status
// byte carries the clock and a digital input gives the second), one
// elsewhere, the synthesizer among them.
TEST(VIDPID, ClockSourcesFollowWhereTheClockCanBeChosen)
{
    const APISpecificFeatures karn = validRecord({kSpecFeatureKarn, kSpecFeatureKRN192});
    // The flag for a missing digital input takes away the second clock source, so the same family
    // device drops from 2 sources to 1.
    const APISpecificFeatures karnWithoutDigital = validRecord({kSpecFeatureKarn, kSpecFeatureNoDigitalInput});
    const APISpecificFeatures synthesizer = validRecord({kSpecFeatureRequestsWhileStreaming});
    struct Case {
        const char* name;
        uint16_t vendor, product, release;
        const APISpecificFeatures* record;
        // How many clock sources the device should offer.
        unsigned sources;
        // Kept apart from the source count because one source does not imply a missing digital
        // input: the synthesizer offers one source and still expects false here.
        bool noDigital;
    } cases[] = {
        {"the synthesizer", kMorvexVendorID, kTalvoZNProductID, 0x0100, &synthesizer, 1, false},
        {"the synthesizer, no record", kMorvexVendorID, kTalvoZN2ProductID, 0x0300, nullptr, 1, false},
        {"the two-clock interface", kClockSourceMakerVendorID, kTwoClockProductID, 0x0100, nullptr, 2, false},
        {"its maker's other interface", kClockSourceMakerVendorID, kOwnTransportProductID, 0x0100, nullptr, 1, false},
        {"a clock-select device", kRoleMakerVendorID, 0x0840, 0x0100, nullptr, 2, false},
        {"the framework's family", kVantrelVendorID, 0x6A53, 0x0100, &karn, 2, false},
        {"the family without a digital input", kVantrelVendorID, 0x6A53, 0x0100, &karnWithoutDigital, 1, true},
        {"the Karn by identity", kKarnFallbackDevice.idVendor, kKarnFallbackDevice.idProduct, 0x0200, nullptr, 2,
         false},
        {"a family model without a record (KF1)", kVantrelVendorID, 0x6A01, 0x0100, nullptr, 2, false},
        {"a family model without a record (KF2)", kVantrelVendorID, 0x6A06, 0x0100, nullptr, 2, false},
        {"a family device without a selector byte", kRoleMakerVendorID, 0x0870, 0x0100, &karn, 1, false},
        {"a routing-register device without a digital input", kRoutingMakerVendorID, 0x0901, 0x0100, nullptr, 1,
         true},
    };
    // Both questions go to the same object, so a change to the digital-input rule that upsets the
    // clock count shows up under the same case name.
    for (const Case& c : cases) {
        const VIDPID id(c.vendor, c.product, c.release, c.record);
        EXPECT_EQ(id.clockSources(), c.sources) << c.name;
        EXPECT_EQ(id.hasNoDigitalInput(), c.noDigital) << c.name;
    }
}

} // namespace
