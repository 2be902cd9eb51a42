#pragma once
// USB identities of the synthesizer and of the other devices that the driver
// framework treats specially. Every layer that tests a device's identity (the
// kernel driver, the device library, the device registry, the simulated
// hardware and the tests) takes the numbers from here; none is written twice.
//
// The vendor IDs are this project's own choice and, as far as we know, are not
// assigned to any real maker.
#include <cstddef>
#include <cstdint>

// ---- Vendors ---------------------------------------------------------------

constexpr uint16_t kMorvexVendorID = 0x7E4D;  // the synthesizer's maker (also Selvorn)
constexpr uint16_t kVantrelVendorID = 0x7E56; // the driver framework's firm (Karn, KRN)
constexpr uint16_t kVarnakVendorID = 0x7E4B;  // Varnak

// Other makers whose devices get special treatment somewhere in the drivers.
constexpr uint16_t kFixedInterfaceMakerVendorID = 0x7E46; // four fixed-interface devices
constexpr uint16_t kBulkInMakerVendorID = 0x7E42;         // bulk-input, isochronous-output devices
constexpr uint16_t kNamedDeviceMakerVendorID = 0x7E4E;    // devices whose names are replaced
constexpr uint16_t kMonitorMatrixMakerVendorID = 0x7E4F;  // monitor-matrix and three-source interfaces
constexpr uint16_t kClockSourceMakerVendorID = 0x7E43;    // two-clock and own-transport interfaces
constexpr uint16_t kMixerMakerVendorID = 0x7E58;          // interfaces with a stored mixer mode
constexpr uint16_t kNamedChannelsMakerVendorID = 0x7E41;  // an interface with fixed channel names

// ---- The synthesizer ---------------------------------------------------------

// One product ID per hardware generation. Talvo ZN and Talvo ZN Mirel are the
// first generation and are told apart by their USB product string; Talvo ZN2
// is the second generation. The boot loader (update mode) answers under the
// same identity as normal operation.
constexpr uint16_t kTalvoZNProductID = 0x0101;
constexpr uint16_t kTalvoZN2ProductID = 0x0102;

constexpr const char* kTalvoManufacturerString = "Morvex";

// The USB identity each model presents, indexed by product number (the row
// number of the device registry's model table).
struct TalvoModelIdentity {
    int product;               // 0 Talvo ZN, 1 Talvo ZN Mirel, 2 Talvo ZN2
    uint16_t idVendor;
    uint16_t idProduct;
    uint16_t bcdDevice;        // release
    const char* productString; // USB product string
};

constexpr TalvoModelIdentity kTalvoModelIdentities[] = {
    {0, kMorvexVendorID, kTalvoZNProductID, 0x0100, "Talvo ZN"},
    {1, kMorvexVendorID, kTalvoZNProductID, 0x0100, "Talvo ZN Mirel"},
    {2, kMorvexVendorID, kTalvoZN2ProductID, 0x0300, "Talvo ZN"},
};

constexpr bool isTalvoSynthesizer(uint16_t vendor, uint16_t product)
{
    return vendor == kMorvexVendorID && (product == kTalvoZNProductID || product == kTalvoZN2ProductID);
}

// ---- Other devices -------------------------------------------------------------

constexpr uint16_t kAnyRelease = 0xFFFF;

struct DeviceIdentity {
    uint16_t idVendor;
    uint16_t idProduct;
    uint16_t bcdDevice; // kAnyRelease: every release

    constexpr bool matches(uint16_t vendor, uint16_t product, uint16_t release) const
    {
        return vendor == idVendor && product == idProduct &&
               (bcdDevice == kAnyRelease || release == bcdDevice);
    }
};

template <size_t N>
constexpr bool identityInList(const DeviceIdentity (&list)[N], uint16_t vendor, uint16_t product,
                              uint16_t release)
{
    for (const DeviceIdentity& entry : list)
        if (entry.matches(vendor, product, release))
            return true;
    return false;
}

// The maker's other device (Selvorn).
constexpr uint16_t kSelvornProductID = 0x6000;

// Karn and KRN192 compatibility by identity (used while no feature record is valid).
constexpr DeviceIdentity kKarnFallbackDevice = {kVantrelVendorID, 0x6A02, 0x0200};
// The KRN30, which streams over interrupt pipes.
constexpr uint16_t kKRN30ProductID = 0xA300;
// Further KRN30-compatible devices the device library accepts (the Core Audio
// server driver takes the KRN30 only).
constexpr DeviceIdentity kKRN30LibraryDevices[] = {
    {kVantrelVendorID, 0xAE30, kAnyRelease},
    {kBulkInMakerVendorID, 0x007A, kAnyRelease},
    {kBulkInMakerVendorID, 0x007C, kAnyRelease},
};
// Varnak Farlink models.
constexpr uint16_t kVarnakFarlinkProducts[] = {4, 6, 8};
constexpr uint16_t kVarnakFarlink12Product = 8; // the 10-in/12-out model

// Devices whose streams sit on fixed interfaces (output on 1, input on 2,
// alternate setting 2).
constexpr DeviceIdentity kFixedInterfaceDevices[] = {
    kKarnFallbackDevice,
    {kVantrelVendorID, 0x6A10, kAnyRelease},
    {kVantrelVendorID, 0x6A11, kAnyRelease},
    {kFixedInterfaceMakerVendorID, 0x0310, kAnyRelease},
    {kFixedInterfaceMakerVendorID, 0x0311, kAnyRelease},
    {kFixedInterfaceMakerVendorID, 0x0312, kAnyRelease},
    {kFixedInterfaceMakerVendorID, 0x0313, kAnyRelease},
};

// Devices with a bulk input and an isochronous output, when no feature record
// says so. The list carries one entry twice, as the framework's list does; the
// further device is tested after the list.
constexpr DeviceIdentity kBulkInIsocOutDevices[] = {
    {kBulkInMakerVendorID, 0x0401, kAnyRelease}, {kBulkInMakerVendorID, 0x0402, kAnyRelease},
    {kBulkInMakerVendorID, 0x0403, kAnyRelease}, {kBulkInMakerVendorID, 0x0404, kAnyRelease},
    {kBulkInMakerVendorID, 0x0405, kAnyRelease}, {kBulkInMakerVendorID, 0x0406, kAnyRelease},
    {kBulkInMakerVendorID, 0x0407, kAnyRelease}, {kBulkInMakerVendorID, 0x0408, kAnyRelease},
    {kBulkInMakerVendorID, 0x0409, kAnyRelease}, {kBulkInMakerVendorID, 0x040A, kAnyRelease},
    {kBulkInMakerVendorID, 0x040B, kAnyRelease}, {kBulkInMakerVendorID, 0x040C, kAnyRelease},
    {kBulkInMakerVendorID, 0x040D, kAnyRelease}, {kBulkInMakerVendorID, 0x040E, kAnyRelease},
    {kBulkInMakerVendorID, 0x040F, kAnyRelease}, {kBulkInMakerVendorID, 0x0410, kAnyRelease},
    {kBulkInMakerVendorID, 0x0411, kAnyRelease}, {kBulkInMakerVendorID, 0x0412, kAnyRelease},
    {kBulkInMakerVendorID, 0x0413, kAnyRelease}, {kBulkInMakerVendorID, 0x0414, kAnyRelease},
    {kBulkInMakerVendorID, 0x0415, kAnyRelease}, {kBulkInMakerVendorID, 0x0416, kAnyRelease},
    {kBulkInMakerVendorID, 0x0417, kAnyRelease}, {kBulkInMakerVendorID, 0x0418, kAnyRelease},
    {kBulkInMakerVendorID, 0x0419, kAnyRelease}, {kBulkInMakerVendorID, 0x041A, kAnyRelease},
    {kBulkInMakerVendorID, 0x0405, kAnyRelease},
};
constexpr DeviceIdentity kBulkInIsocOutFurtherDevice = {kFixedInterfaceMakerVendorID, 0x0320, kAnyRelease};

// Devices whose USB names are replaced by fixed texts (vendor text null: the
// device's own vendor name stays).
struct RenamedDevice {
    uint16_t idVendor;
    uint16_t idProduct;
    const char* vendorName;
    const char* productName;
};
constexpr RenamedDevice kRenamedDevices[] = {
    {kNamedDeviceMakerVendorID, 0x0501, "Ostrel Audio", "Ostrel Duo"},
    {kNamedDeviceMakerVendorID, 0x0502, "Ostrel Audio", "Ostrel Quattro"},
    {kNamedDeviceMakerVendorID, 0x0503, "Ostrel Audio", "Ostrel Studio 8"},
    {kVantrelVendorID, 0x6A02, "Vantrel", "Karn USB Audio"},
    {kVantrelVendorID, 0xA300, "Vantrel", "KRN30"},
    {kBulkInMakerVendorID, 0x0401, nullptr, "Bulk Audio 2x2"},
    {kBulkInMakerVendorID, 0x0402, nullptr, "Bulk Audio 4x4"},
    {kVarnakVendorID, 8, nullptr, "Farlink 12"},
};

// Interfaces that the device commons treat specially.
constexpr uint16_t kMonitorMatrixProductID = 0x4040; // kMonitorMatrixMakerVendorID
constexpr uint16_t kThreeSourceProductID = 0x1000;   // kMonitorMatrixMakerVendorID
constexpr uint16_t kTwoClockProductID = 0x3000;      // kClockSourceMakerVendorID
constexpr uint16_t kOwnTransportProductID = 0x0104;  // kClockSourceMakerVendorID
constexpr uint16_t kMixerProductA = 0x8048;          // kMixerMakerVendorID
constexpr uint16_t kMixerProductB = 0x8046;          // kMixerMakerVendorID

// Devices whose stream formats and rates the device commons shape.
constexpr uint16_t kSixOutputProductID = 0xC150; // kVantrelVendorID: always six output channels
constexpr uint16_t kRIAAProductID = 0x5B01;      // kVantrelVendorID: RIAA equaliser on the inputs
// The side not preferred takes the preferred side's bit depth.
constexpr DeviceIdentity kMirrorResolutionDevices[] = {
    {kMorvexVendorID, kSelvornProductID, kAnyRelease},
    {kVantrelVendorID, 0xB100, kAnyRelease},
    {kFixedInterfaceMakerVendorID, 0x0330, kAnyRelease},
};
// Mono (or one-sided stereo) only at 88.2 and 96 kHz on a full-speed bus.
constexpr DeviceIdentity kHighRateMonoDevices[] = {
    {kMorvexVendorID, kSelvornProductID, kAnyRelease},
    {kVantrelVendorID, 0xB200, kAnyRelease},
    {kFixedInterfaceMakerVendorID, 0x0340, kAnyRelease},
    {kFixedInterfaceMakerVendorID, 0x0341, kAnyRelease},
};
// A sample-rate change starts from the settings in force on these.
constexpr DeviceIdentity kRatePresetCurrentDevices[] = {
    {kClockSourceMakerVendorID, 0x3100, kAnyRelease},
    {kClockSourceMakerVendorID, 0x3101, kAnyRelease},
};
constexpr uint16_t kNamedChannelsProductID = 0x03EB; // kNamedChannelsMakerVendorID
