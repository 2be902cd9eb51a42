/*
 * Checks the search that picks an interface and alternate setting for a requested stream format,
 * together with the bandwidth sum and the descriptor match that go with it. Device records come
 * from a builder and are passed to the scan, whose results then feed the bandwidth calculation.
 * The cases cover three ways of choosing a setting: by endpoint direction, by a valid feature
 * record, and by the identity of a fixed-interface device. Expected interfaces and alternates are
 * array indexes, not USB numbers, and the two often differ.
 */
#include "drivers/common/DeviceIdentities.h"
#include "drivers/common/StreamFormatSearch.h"
#include "drivers/common/testing/APIDeviceInfoBuilder.h"

#include <gtest/gtest.h>

#include <cstring>

namespace {

using drivercommon::test::APIDeviceInfoBuilder;

// A device with output formats on interface 1, input on 2, six-channel output
// on 3, and a second configuration.
APIDeviceInfoBuilder genericDevice(uint16_t vendor = 0x1234, uint16_t product = 0x0001, uint16_t release = 0x0100)
{
    // Interface 1 has a setting 0, so its setting 1 sits at index 1. Interfaces 2 and 3 start at
    // setting 1, which therefore sits at index 0. Adding or reordering entries here shifts the
    // indexes that the rule table expects.
    APIDeviceInfoBuilder b(vendor, product, release);
    b.configuration()
        .interface(0, 1)
        .interface(1)
        .alternate(0, 0, 0)
        .alternate(1, 24, 2).rates({44100, 48000}).endpoint(0x01, 294)
        .alternate(2, 16, 2).rateRange(8000, 96000).endpoint(0x01, 200)
        .interface(2)
        .alternate(1, 24, 2).rates({44100, 48000}).endpoint(0x82, 294)
        .alternate(2, 20, 2).rates({48000}).endpoint(0x82, 3)
        .interface(3)
        .alternate(1, 24, 6).rates({48000}).endpoint(0x03, 882)
        .alternate(2, 24, 6).rates({48000}).endpoint(0x83, 882)
        .alternate(3, 32, 6).rates({48000});
    // This configuration has no interface 0, so interface 1 is found at index 0.
    b.configuration(2).interface(1).alternate(1, 32, 2).rates({48000}).endpoint(0x01, 392);
    return b;
}

// Setting 1 carries the format with an OUT endpoint, setting 2 with an IN endpoint.
APIDeviceInfoBuilder fixedInterfaceDevice(const DeviceIdentity& id)
{
    // The any-release value is a wildcard for matching and not a release a device reports, so a
    // concrete one takes its place.
    APIDeviceInfoBuilder b(id.idVendor, id.idProduct, id.bcdDevice == kAnyRelease ? 0x0100 : id.bcdDevice);
    b.configuration();
    // Both interfaces carry the same format in both directions, so the format alone cannot settle
    // the choice and the index found tells which rule was applied. For output, the fixed rule
    // gives alternate index 1 and the endpoint rule gives index 0.
    for (uint8_t number : {1, 2})
        b.interface(number)
            .alternate(1, 24, 2).rates({48000}).endpoint(0x01, 294)
            .alternate(2, 24, 2).rates({48000}).endpoint(0x82, 294);
    return b;
}

struct ScanCase {
    const char* what;
    const APIDeviceInfoBuilder* device;
    // The configuration is an index from 0, so 1 means the second one.
    unsigned configuration, rate;
    uint8_t bits, channels;
    bool discreteOnly, isOutput;
    bool found;
    uint16_t interface, alternate; // indexes, when found
};

TEST(ScanAPIDeviceInfo, RuleTable)
{
    const APIDeviceInfoBuilder plain = genericDevice();
    APIDeviceInfoBuilder personality = genericDevice();
    // Names interface 2 setting 1 for input and interface 3 setting 2 for output. That output
    // setting has an IN endpoint, so finding it proves that the record overrides the endpoint
    // direction.
    personality.streamInterfaces(2, 1, 3, 2);
    const APIDeviceInfoBuilder karn = fixedInterfaceDevice(kKarnFallbackDevice);
    const APIDeviceInfoBuilder fixedOther = fixedInterfaceDevice(kFixedInterfaceDevices[4]);
    // Same product with another release, which must drop the device out of the fixed-interface
    // rule.
    const APIDeviceInfoBuilder karnOtherRelease =
        fixedInterfaceDevice({kVantrelVendorID, kKarnFallbackDevice.idProduct, 0x0300});
    APIDeviceInfoBuilder validEmpty = genericDevice();
    validEmpty.feature(kSpecFeatureBulk); // valid, but names interface 0 setting 0 both ways
    APIDeviceInfoBuilder invalidRecord = genericDevice();
    invalidRecord.invalidFeature(kSpecFeatureBulk);

    // Many rows change one part of a request that succeeds elsewhere in the table, so a failure
    // points to a single rule. For example, 96000 Hz at 16 bits is found through the continuous
    // range and is refused once discreteOnly is set.
    const ScanCase cases[] = {
        {"discrete output", &plain, 0, 48000, 24, 2, false, true, true, 1, 1},
        {"discrete input", &plain, 0, 48000, 24, 2, false, false, true, 2, 0},
        {"rate not offered", &plain, 0, 96000, 24, 2, false, true, false, 0, 0},
        {"bit depth not offered", &plain, 0, 48000, 8, 2, false, true, false, 0, 0},
        {"continuous range", &plain, 0, 96000, 16, 2, false, true, true, 1, 2},
        {"continuous range, lower bound", &plain, 0, 8000, 16, 2, false, true, true, 1, 2},
        {"continuous range, above", &plain, 0, 96001, 16, 2, false, true, false, 0, 0},
        {"continuous skipped when discrete only", &plain, 0, 96000, 16, 2, true, true, false, 0, 0},
        {"wrong endpoint direction", &plain, 0, 48000, 16, 2, false, false, false, 0, 0},
        {"packet size 3 never taken", &plain, 0, 48000, 20, 2, false, false, false, 0, 0},
        {"six channels out", &plain, 0, 48000, 24, 6, false, true, true, 3, 0},
        {"six channels in", &plain, 0, 48000, 24, 6, false, false, true, 3, 1},
        {"no endpoints never taken", &plain, 0, 48000, 32, 6, false, true, false, 0, 0},
        {"second configuration", &plain, 1, 48000, 32, 2, false, true, true, 0, 0},
        {"configuration beyond the count", &plain, 2, 48000, 32, 2, false, true, false, 0, 0},
        {"configuration beyond the array", &plain, 9, 48000, 24, 2, false, true, false, 0, 0},
        // A valid feature record names the interfaces; endpoints do not matter.
        {"record: output on 3/2", &personality, 0, 48000, 24, 6, false, true, true, 3, 1},
        {"record: output on 1 refused", &personality, 0, 48000, 24, 2, false, true, false, 0, 0},
        {"record: input on 2/1", &personality, 0, 48000, 24, 2, false, false, true, 2, 0},
        {"record: no endpoints still never taken", &personality, 0, 48000, 32, 6, false, true, false, 0, 0},
        // Fixed-interface devices: output on interface 1, input on 2, setting 2.
        {"fixed: output", &karn, 0, 48000, 24, 2, false, true, true, 0, 1},
        {"fixed: input", &karn, 0, 48000, 24, 2, false, false, true, 1, 1},
        {"fixed, other maker: output", &fixedOther, 0, 48000, 24, 2, false, true, true, 0, 1},
        {"fixed release only: endpoint rule", &karnOtherRelease, 0, 48000, 24, 2, false, true, true, 0, 0},
        {"valid record naming no stream interface", &validEmpty, 0, 48000, 24, 2, false, false, false, 0, 0},
        {"record not marked valid: endpoint rule", &invalidRecord, 0, 48000, 24, 2, false, false, true, 2, 0},
    };
    for (const ScanCase& c : cases) {
        const APIDeviceInfoScanResult r = scanAPIDeviceInfo(c.device->info(), c.configuration, c.rate, c.bits,
                                                            c.channels, c.discreteOnly, c.isOutput);
        // The rate, bit depth and channel count are echoed from the request even when nothing was
        // found, so callers have to look at found and not at these fields.
        EXPECT_EQ(r.found, c.found) << c.what;
        EXPECT_EQ(r.sampleRate, c.rate) << c.what;
        EXPECT_EQ(r.bitsPerSample, c.bits) << c.what;
        EXPECT_EQ(r.channels, c.channels) << c.what;
        // The indexes are compared for a hit only; the zeros in the other rows are placeholders.
        if (c.found) {
            EXPECT_EQ(r.configuration, c.configuration) << c.what;
            EXPECT_EQ(r.interface, c.interface) << c.what;
            EXPECT_EQ(r.alternate, c.alternate) << c.what;
        }
    }
}

TEST(ScanAPIDeviceInfo, CountsFromTheRecordNeverIndexPastItsArrays)
{
    APIDeviceInfoBuilder b = genericDevice();
    auto info = b.build();
    // The counts are raised far above what the builder filled in. The search has to bound them
    // itself while still finding the formats that are really there.
    info->numConfigurations = 200;
    info->configurations[0].numInterfaces = 200;
    info->configurations[0].interfaces[1].numAlternates = 255;
    info->configurations[0].interfaces[1].alternates[1].numEndpoints = 77;
    info->configurations[0].interfaces[1].alternates[1].streaming.numRates = 99;
    // Index 7 is below the claimed count of 200, so comparing with the count alone would not
    // refuse it.
    EXPECT_FALSE(scanAPIDeviceInfo(*info, 7, 48000, 24, 2, false, true).found);
    EXPECT_TRUE(scanAPIDeviceInfo(*info, 0, 48000, 24, 2, false, true).found);
    // No 24-bit stereo setting offers 12345 Hz, so the search cannot stop early and has to pass
    // through the inflated counts.
    EXPECT_FALSE(scanAPIDeviceInfo(*info, 0, 12345, 24, 2, false, true).found);
}

TEST(UsbBandwidth, BytesPerMillisecondOfFoundStreams)
{
    const APIDeviceInfoBuilder plain = genericDevice();
    APIDeviceInfoScanResult in = scanAPIDeviceInfo(plain.info(), 0, 48000, 24, 2, false, false);
    APIDeviceInfoScanResult out = scanAPIDeviceInfo(plain.info(), 0, 48000, 24, 2, false, true);
    // Each direction carries 48 frames per millisecond * 2 channels * 3 bytes = 288 bytes, and the
    // two add up to 576.
    EXPECT_EQ(usbCalculateBandwidth(in, out), 576u);
    // Eight channels are not offered. The result still echoes 48000 Hz, 24 bits and 8 channels,
    // which would add 1152 bytes if the sum did not check found.
    APIDeviceInfoScanResult missing = scanAPIDeviceInfo(plain.info(), 0, 48000, 24, 8, false, false);
    EXPECT_EQ(usbCalculateBandwidth(missing, out), 288u); // only the output counts
    APIDeviceInfoScanResult odd = out;
    odd.bitsPerSample = 18; // no byte size: adds nothing
    EXPECT_EQ(usbCalculateBandwidth(in, odd), 288u);
    out.sampleRate = 44100; // divided per direction: 264.6 -> 264
    EXPECT_EQ(usbCalculateBandwidth(missing, out), 264u);
}

TEST(UsbBandwidth, BytesFromBits)
{
    // 20-bit samples take three bytes like 24-bit ones. The other sizes listed, negative ones
    // included, give 0, which callers can treat as unsupported.
    const struct {
        int bits, bytes;
    } cases[] = {{16, 2}, {20, 3}, {24, 3}, {32, 4}, {8, 0}, {0, 0}, {-16, 0}, {64, 0}};
    // Both functions run over the same table, so they have to agree.
    for (const auto& c : cases) {
        EXPECT_EQ(getBytesFromBits(c.bits), c.bytes) << c.bits;
        EXPECT_EQ(QvAudio__bytesFromBits(c.bits), c.bytes) << c.bits;
    }
}

TEST(JVDeviceDescriptor, IsDeviceAndClear)
{
    JV_DeviceDescriptor d{};
    d.idVendor = kMorvexVendorID;
    d.idProduct = kTalvoZN2ProductID;
    d.bcdDevice = 0x0300;
    d.bNumConfigurations = 1;
    // A release of 0xFFFF in the query matches whatever release the descriptor holds, whereas a
    // concrete release has to be equal.
    EXPECT_TRUE(d.isDevice(kMorvexVendorID, kTalvoZN2ProductID, 0xFFFF));
    EXPECT_TRUE(d.isDevice(kMorvexVendorID, kTalvoZN2ProductID, 0x0300));
    EXPECT_FALSE(d.isDevice(kMorvexVendorID, kTalvoZN2ProductID, 0x0100));
    EXPECT_FALSE(d.isDevice(kMorvexVendorID, kTalvoZNProductID, 0xFFFF));
    d.clear();
    const JV_DeviceDescriptor zero{};
    EXPECT_EQ(std::memcmp(&d, &zero, sizeof d), 0);
}

} // namespace
