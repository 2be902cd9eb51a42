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

// Device library: devices shown under their USB product name (with
// "_Bit_Accurate" on newer systems) instead of the display name.
constexpr uint16_t kProductNamedMakerVendorID = 0x7E50;
constexpr DeviceIdentity kProductNamedDevices[] = {
    {kProductNamedMakerVendorID, 0x0701, kAnyRelease},
    {kProductNamedMakerVendorID, 0x0702, kAnyRelease},
    {kProductNamedMakerVendorID, 0x0703, kAnyRelease},
};
// Device library: the channel counts of the description follow the device's
// mixer mode.
constexpr DeviceIdentity kMixerModeChannelsDevice = {kMixerMakerVendorID, kMixerProductA, kAnyRelease};
// Device library: devices whose latencies and output write-ahead get extra frames.
constexpr DeviceIdentity kLatencyExtraDevices[] = { // 150 extra frames, half to each side
    {kFixedInterfaceMakerVendorID, 0x0401, kAnyRelease},
    {kFixedInterfaceMakerVendorID, 0x0402, kAnyRelease},
};
constexpr DeviceIdentity kLatencyExtraMsDevices[] = { // the same and one millisecond more
    {kFixedInterfaceMakerVendorID, 0x0403, kAnyRelease},
    {kFixedInterfaceMakerVendorID, 0x0404, kAnyRelease},
};
constexpr DeviceIdentity kLatencyExtraBufferDevice = {kClockSourceMakerVendorID, 0x0501, kAnyRelease};
constexpr DeviceIdentity kLatencyShortBufferDevices[] = { // one millisecond, two below 128 frames
    {kVantrelVendorID, kSixOutputProductID, kAnyRelease},
    {kMixerMakerVendorID, 0x0601, kAnyRelease},
    {kMixerMakerVendorID, 0x0602, kAnyRelease},
};

// ---- Kernel driver: descriptor model ------------------------------------------

// The framework firm's three fixed-interface products are the kVantrelVendorID
// entries of kFixedInterfaceDevices, the other firm's four the rest: their
// interfaces are declared vendor-specific and taken as audio (and MIDI).
constexpr uint16_t kFixedRateMakerVendorID = 0x7E52; // devices with a fixed rate list

// Devices whose declared rates the driver replaces by a fixed list.
struct FixedRateListDevice {
    DeviceIdentity device;
    uint32_t rates[3]; // 0: no further rate
};
constexpr FixedRateListDevice kFixedRateListDevices[] = {
    {{kFixedRateMakerVendorID, 0x0601, kAnyRelease}, {32000, 44100, 48000}},
    {{kFixedRateMakerVendorID, 0x0602, kAnyRelease}, {44100, 48000, 0}},
    {{kFixedRateMakerVendorID, 0x0603, kAnyRelease}, {44100, 48000, 0}},
};

// ---- Kernel driver: synthesised stream formats ---------------------------------

constexpr uint16_t kKarnProductID = 0x6A02;          // the Karn (releases 0x0100 and 0x0200)
constexpr uint16_t kKarnSecondProductID = 0x6A03;    // the framework firm's second Karn-class product
constexpr uint16_t kVantrelHostedProductID = 0x6A20; // another firm's product under kVantrelVendorID

// Other firms' devices whose stream formats the kernel driver synthesises.
constexpr uint16_t kFormatMakerVendorID = 0x7E53;
constexpr DeviceIdentity kHighSpeedQuadFormatDevice = {kFormatMakerVendorID, 0x0705, kAnyRelease};
constexpr DeviceIdentity kTemplateOnInterface1Device = {kFormatMakerVendorID, 0x0706, kAnyRelease};
constexpr DeviceIdentity kTemplateOnManyDevice = {kFormatMakerVendorID, 0x0707, kAnyRelease}; // loses 32000 Hz
constexpr DeviceIdentity kTemplateOnInterface0Device = {kFormatMakerVendorID, 0x0708, kAnyRelease};
constexpr DeviceIdentity kHighSpeed32BitFormatDevice = {kFormatMakerVendorID, 0x0709, kAnyRelease};
constexpr DeviceIdentity kTwoDepthFormatDevice = {kFormatMakerVendorID, 0x070A, kAnyRelease};

// ---- Kernel driver: device roles of the interface search ----------------------

// Devices the kernel driver's interface search treats by role. A device with
// a valid feature record in the driver's personality is told apart by the
// record first where the record says something.
enum class KernelDeviceRole {
    OM1, OM2, OM3, OM4, OM5, OM6, OM7, OM8, OM9, OM10, // other makers' models with built-in stream wishes
    CpldDevice,        // 16 inputs, 8 outputs
    KF1b,              // the framework firm's model that can run at 192 kHz
    KF4, KF5, KF7, KF8, KF9, KF10,
    VeskoDevice,       // 16 channels each way, 192 kHz capable
    TenWithDigitalPair, // bulk output of 10 channels, the last pair digital
    BulkStallClear,    // the bulk pipes' stalls are cleared at every bulk stream start
    IM1, IM2, IM3,     // MIDI port on alternate 1 of interface 0 (IM-3 also bulk in, isochronous out)
    MidiBelow,         // MIDI port one interface below the class MIDI interface
    ClockSelect,       // input from interface 4 (analog) or 5 (digital)
    LateOutput,        // output interface 1, selected late
    RRA, RRB, RRC, RRD, RRW, // routing-register devices
    // Device settings.
    KF1, KF2,          // input-select and firmware paths without a record; 44.1 kHz before a lock measurement
    KF3,               // re-reads its status byte after a rate read
    NoSelector,        // no input-select status byte
    ExtendedData,      // channel counts in the extended firmware data
    ExtendedDataTwoInputs,        // extended data, corrected to 2 inputs
    ExtendedDataFourInputsIfNone, // extended data, 4 inputs when it reports none
    ExtendedDataTwoInputsIfFour,  // extended data, 2 inputs when it reports 4
    MicrocontrollerCommand, // power and rate through one-byte microcontroller commands
    SyncSelect,        // digital input through selector unit 5, follows digital sync
    TwoChannelMeter,   // level meters of 2 channels each way
    // Configuration and control requests of single models.
    ControlRequestPause,       // 2 ms before every control request
    RateRetries,               // the sampling-rate request repeated up to 200 more times
    SetInterfaceAfterConfiguration, // of the framework's family: SET_INTERFACE 0 on interface 2 once configured
    InterfaceWaits,            // 50 ms after opening its streaming interfaces and before some pipes
    MorvexLayout,              // one-channel 24-bit streams in the Morvex sample layout
    FourChannelSwap,           // four-channel input with swapped channel pairs
    ResetKeptByFirmware,       // of the 30-series: firmware 0x1050100 and later takes no reset at unconfigure
    ResetAtUnconfigure,        // reset while unconfiguring whatever was asked, never again after
    NoResetAfterUnconfigure,   // never reset after unconfiguring
    AlwaysResetAfterUnconfigure, // always reset after unconfiguring
};

constexpr uint16_t kRoleMakerVendorID = 0x7E54;     // the other makers' role devices
constexpr uint16_t kRoutingMakerVendorID = 0x7E55;  // the routing-register maker
constexpr uint16_t kExtendedDataMakerA = 0x7E5A;    // extended channel data, counts as reported
constexpr uint16_t kExtendedDataMakerB = 0x7E5B;    // extended channel data, some models corrected

struct KernelRoleIdentity {
    DeviceIdentity device;
    KernelDeviceRole role;
};

constexpr KernelRoleIdentity kKernelDeviceRoles[] = {
    {{kRoleMakerVendorID, 0x0801, kAnyRelease}, KernelDeviceRole::OM1},
    {{kRoleMakerVendorID, 0x0802, kAnyRelease}, KernelDeviceRole::OM2},
    {{kRoleMakerVendorID, 0x0803, kAnyRelease}, KernelDeviceRole::OM3},
    {{kRoleMakerVendorID, 0x0804, kAnyRelease}, KernelDeviceRole::OM4},
    {{kRoleMakerVendorID, 0x0805, kAnyRelease}, KernelDeviceRole::OM5},
    {{kRoleMakerVendorID, 0x0806, kAnyRelease}, KernelDeviceRole::OM6},
    {{kRoleMakerVendorID, 0x0807, kAnyRelease}, KernelDeviceRole::OM7},
    {{kRoleMakerVendorID, 0x0808, kAnyRelease}, KernelDeviceRole::OM8},
    {{kRoleMakerVendorID, 0x0809, kAnyRelease}, KernelDeviceRole::OM9},
    {{kRoleMakerVendorID, 0x080A, kAnyRelease}, KernelDeviceRole::OM10},
    {{kRoleMakerVendorID, 0x0810, kAnyRelease}, KernelDeviceRole::CpldDevice},
    {{kVantrelVendorID, 0x6A02, 0x0300}, KernelDeviceRole::KF1b},
    {{kVantrelVendorID, 0x6A04, kAnyRelease}, KernelDeviceRole::KF4},
    {{kVantrelVendorID, 0x6A05, kAnyRelease}, KernelDeviceRole::KF5},
    {{kVantrelVendorID, 0x6A07, kAnyRelease}, KernelDeviceRole::KF7},
    {{kVantrelVendorID, 0x6A08, kAnyRelease}, KernelDeviceRole::KF8},
    {{kVantrelVendorID, 0x6A09, kAnyRelease}, KernelDeviceRole::KF9},
    {{kVantrelVendorID, 0x6A0A, kAnyRelease}, KernelDeviceRole::KF10},
    {{kVantrelVendorID, 0x6B16, kAnyRelease}, KernelDeviceRole::VeskoDevice},
    {{kVantrelVendorID, 0x6B21, kAnyRelease}, KernelDeviceRole::TenWithDigitalPair},
    {{kVantrelVendorID, 0x6B22, kAnyRelease}, KernelDeviceRole::TenWithDigitalPair},
    {{kVantrelVendorID, 0x6B30, kAnyRelease}, KernelDeviceRole::BulkStallClear},
    {{kRoleMakerVendorID, 0x0821, kAnyRelease}, KernelDeviceRole::IM1},
    {{kRoleMakerVendorID, 0x0822, kAnyRelease}, KernelDeviceRole::IM2},
    {{kBulkInMakerVendorID, 0x0420, kAnyRelease}, KernelDeviceRole::IM3},
    {{kRoleMakerVendorID, 0x0831, kAnyRelease}, KernelDeviceRole::MidiBelow},
    {{kRoleMakerVendorID, 0x0832, kAnyRelease}, KernelDeviceRole::MidiBelow},
    {{kRoleMakerVendorID, 0x0840, kAnyRelease}, KernelDeviceRole::ClockSelect},
    {{kRoleMakerVendorID, 0x0850, kAnyRelease}, KernelDeviceRole::LateOutput},
    {{kRoutingMakerVendorID, 0x0901, kAnyRelease}, KernelDeviceRole::RRA},
    {{kRoutingMakerVendorID, 0x0902, kAnyRelease}, KernelDeviceRole::RRB},
    {{kRoutingMakerVendorID, 0x0903, kAnyRelease}, KernelDeviceRole::RRC},
    {{kRoutingMakerVendorID, 0x0904, kAnyRelease}, KernelDeviceRole::RRD},
    {{kRoutingMakerVendorID, 0x0905, kAnyRelease}, KernelDeviceRole::RRW},
    {{kVantrelVendorID, 0x6A01, kAnyRelease}, KernelDeviceRole::KF1},
    {{kVantrelVendorID, 0x6A06, kAnyRelease}, KernelDeviceRole::KF2},
    {{kVantrelVendorID, 0x6A0B, kAnyRelease}, KernelDeviceRole::KF3},
    {{kRoleMakerVendorID, 0x0870, kAnyRelease}, KernelDeviceRole::NoSelector},
    {{kRoleMakerVendorID, 0x0871, kAnyRelease}, KernelDeviceRole::NoSelector},
    {{kExtendedDataMakerA, 0x0C01, kAnyRelease}, KernelDeviceRole::ExtendedData},
    {{kExtendedDataMakerA, 0x0C02, kAnyRelease}, KernelDeviceRole::ExtendedData},
    {{kExtendedDataMakerB, 0x0D01, kAnyRelease}, KernelDeviceRole::ExtendedData},
    {{kExtendedDataMakerB, 0x0D02, kAnyRelease}, KernelDeviceRole::ExtendedDataTwoInputs},
    {{kExtendedDataMakerB, 0x0D03, kAnyRelease}, KernelDeviceRole::ExtendedDataTwoInputs},
    {{kExtendedDataMakerB, 0x0D04, kAnyRelease}, KernelDeviceRole::ExtendedDataFourInputsIfNone},
    {{kExtendedDataMakerB, 0x0D05, kAnyRelease}, KernelDeviceRole::ExtendedDataFourInputsIfNone},
    {{kExtendedDataMakerB, 0x0D06, kAnyRelease}, KernelDeviceRole::ExtendedDataFourInputsIfNone},
    {{kExtendedDataMakerB, 0x0D07, kAnyRelease}, KernelDeviceRole::ExtendedDataFourInputsIfNone},
    {{kExtendedDataMakerB, 0x0D08, kAnyRelease}, KernelDeviceRole::ExtendedDataTwoInputsIfFour},
    {{kRoleMakerVendorID, 0x0860, kAnyRelease}, KernelDeviceRole::MicrocontrollerCommand},
    {{kRoleMakerVendorID, 0x0880, kAnyRelease}, KernelDeviceRole::TwoChannelMeter},
    {{kMonitorMatrixMakerVendorID, kThreeSourceProductID, kAnyRelease}, KernelDeviceRole::SyncSelect},
    {{kRoleMakerVendorID, 0x0890, kAnyRelease}, KernelDeviceRole::ControlRequestPause},
    {{kRoleMakerVendorID, 0x0891, kAnyRelease}, KernelDeviceRole::RateRetries},
    {{kVantrelVendorID, 0x6A61, kAnyRelease}, KernelDeviceRole::SetInterfaceAfterConfiguration},
    {{kVantrelVendorID, 0x6A62, kAnyRelease}, KernelDeviceRole::SetInterfaceAfterConfiguration},
    {{kRoleMakerVendorID, 0x0892, kAnyRelease}, KernelDeviceRole::InterfaceWaits},
    {{kRoleMakerVendorID, 0x0894, kAnyRelease}, KernelDeviceRole::MorvexLayout},
    {{kRoleMakerVendorID, 0x0895, kAnyRelease}, KernelDeviceRole::MorvexLayout},
    {{kRoleMakerVendorID, 0x0893, kAnyRelease}, KernelDeviceRole::FourChannelSwap},
    {{kVantrelVendorID, kKRN30ProductID, kAnyRelease}, KernelDeviceRole::ResetKeptByFirmware},
    {{kRoleMakerVendorID, 0x0896, kAnyRelease}, KernelDeviceRole::ResetAtUnconfigure},
    {{kRoleMakerVendorID, 0x0897, kAnyRelease}, KernelDeviceRole::NoResetAfterUnconfigure},
    {{kRoleMakerVendorID, 0x0898, kAnyRelease}, KernelDeviceRole::NoResetAfterUnconfigure},
    {{kRoleMakerVendorID, 0x0899, kAnyRelease}, KernelDeviceRole::NoResetAfterUnconfigure},
    {{kRoleMakerVendorID, 0x089A, kAnyRelease}, KernelDeviceRole::AlwaysResetAfterUnconfigure},
};

// Whether the device (vendor, product, release) has the role.
constexpr bool hasKernelRole(KernelDeviceRole role, uint16_t vendor, uint16_t product, uint16_t release)
{
    for (const KernelRoleIdentity& entry : kKernelDeviceRoles)
        if (entry.role == role && entry.device.matches(vendor, product, release))
            return true;
    return false;
}

// ---- Kernel driver: descriptor corrections ---------------------------------------

constexpr uint16_t kCorrectionMakerVendorID = 0x7E57;
// Whose stream settings start as stereo 16 bit, once per load.
constexpr DeviceIdentity kStereo16CorrectionDevice = {kCorrectionMakerVendorID, 0x0A01, kAnyRelease};
// Configuration bytes rewritten before the scan.
constexpr DeviceIdentity kRawCorrectionDeviceA = {kCorrectionMakerVendorID, 0x0A0A, kAnyRelease};
constexpr uint16_t kRawCorrectionAPosition = 31;
constexpr DeviceIdentity kRawCorrectionDeviceB = {kCorrectionMakerVendorID, 0x0A0B, kAnyRelease};
constexpr DeviceIdentity kRawCorrectionDeviceC = {kCorrectionMakerVendorID, 0x0A0C, kAnyRelease};
constexpr DeviceIdentity kRawCorrectionDeviceD = {kCorrectionMakerVendorID, 0x0A0D, kAnyRelease};
constexpr uint16_t kRawCorrectionDPositions[4] = {60, 78, 96, 114};
// The scanned model corrected afterwards.
constexpr DeviceIdentity kModelCorrectionDeviceE = {kCorrectionMakerVendorID, 0x0A0E, kAnyRelease};
constexpr DeviceIdentity kModelCorrectionDeviceF = {kCorrectionMakerVendorID, 0x0A0F, kAnyRelease};
constexpr DeviceIdentity kModelCorrectionDeviceG = {kCorrectionMakerVendorID, 0x0A10, kAnyRelease};
constexpr DeviceIdentity kModelCorrectionDeviceH = {kCorrectionMakerVendorID, 0x0A11, kAnyRelease};

// ---- Core Audio server driver: device names --------------------------------------

// The three models whose device name the server driver always suffixes
// "_CoreAudio", whoever reads it.
constexpr uint16_t kSuffixNameMakerVendorID = 0x7E59;
constexpr DeviceIdentity kSuffixNameDevices[] = {
    {kSuffixNameMakerVendorID, 0x0E01, kAnyRelease},
    {kSuffixNameMakerVendorID, 0x0E02, kAnyRelease},
    {kSuffixNameMakerVendorID, 0x0E03, kAnyRelease},
};

// ---- Kernel driver: audio-class control layouts ---------------------------------

// Which audio-class controls (outputs, inputs, monitor, sync sources) the
// kernel driver shows for a device; a device of no layout shows none.
enum class ControlLayout {
    None,
    L1, L2, L3, L4, L5, L6, L7, L8, L9, L10, L11, L12, L13, L14, L15, L16, L17, L18, L19, L20,
    L21, L22, L23, L24, L25, L26, L27,
};

constexpr uint16_t kLayoutMakerVendorID = 0x7E59; // the makers of the plain layout devices

struct ControlLayoutIdentity {
    DeviceIdentity device;
    ControlLayout layout;
};

// L3 chooses its output by interface; L5 is the Selvorn; L6 the monitor-matrix
// interface; L15 the three-source interface (the sync-select device); L16 the
// clock-select device.
constexpr ControlLayoutIdentity kControlLayouts[] = {
    {{kLayoutMakerVendorID, 0x0B01, kAnyRelease}, ControlLayout::L1},
    {{kLayoutMakerVendorID, 0x0B02, kAnyRelease}, ControlLayout::L2},
    {{kLayoutMakerVendorID, 0x0B03, kAnyRelease}, ControlLayout::L3},
    {{kLayoutMakerVendorID, 0x0B04, kAnyRelease}, ControlLayout::L4},
    {{kMorvexVendorID, kSelvornProductID, kAnyRelease}, ControlLayout::L5},
    {{kMonitorMatrixMakerVendorID, kMonitorMatrixProductID, kAnyRelease}, ControlLayout::L6},
    {{kLayoutMakerVendorID, 0x0B07, kAnyRelease}, ControlLayout::L7},
    {{kLayoutMakerVendorID, 0x0B08, kAnyRelease}, ControlLayout::L8},
    {{kLayoutMakerVendorID, 0x0B09, kAnyRelease}, ControlLayout::L9},
    {{kLayoutMakerVendorID, 0x0B0A, kAnyRelease}, ControlLayout::L10},
    {{kLayoutMakerVendorID, 0x0B0B, kAnyRelease}, ControlLayout::L11},
    {{kLayoutMakerVendorID, 0x0B0C, kAnyRelease}, ControlLayout::L12},
    {{kLayoutMakerVendorID, 0x0B0D, kAnyRelease}, ControlLayout::L13},
    {{kLayoutMakerVendorID, 0x0B0E, kAnyRelease}, ControlLayout::L14},
    {{kMonitorMatrixMakerVendorID, kThreeSourceProductID, kAnyRelease}, ControlLayout::L15},
    {{kRoleMakerVendorID, 0x0840, kAnyRelease}, ControlLayout::L16},
    {{kLayoutMakerVendorID, 0x0B11, kAnyRelease}, ControlLayout::L17},
    {{kLayoutMakerVendorID, 0x0B12, kAnyRelease}, ControlLayout::L18},
    {{kLayoutMakerVendorID, 0x0B13, kAnyRelease}, ControlLayout::L19},
    {{kLayoutMakerVendorID, 0x0B14, kAnyRelease}, ControlLayout::L20},
    {{kLayoutMakerVendorID, 0x0B15, kAnyRelease}, ControlLayout::L21},
    {{kLayoutMakerVendorID, 0x0B16, kAnyRelease}, ControlLayout::L22},
    {{kLayoutMakerVendorID, 0x0B17, kAnyRelease}, ControlLayout::L23},
    {{kLayoutMakerVendorID, 0x0B18, kAnyRelease}, ControlLayout::L24},
    {{kLayoutMakerVendorID, 0x0B19, kAnyRelease}, ControlLayout::L25},
    {{kLayoutMakerVendorID, 0x0B1A, kAnyRelease}, ControlLayout::L26},
    {{kLayoutMakerVendorID, 0x0B1B, kAnyRelease}, ControlLayout::L27},
};

constexpr ControlLayout controlLayoutOf(uint16_t vendor, uint16_t product)
{
    for (const ControlLayoutIdentity& entry : kControlLayouts)
        if (entry.device.matches(vendor, product, kAnyRelease))
            return entry.layout;
    return ControlLayout::None;
}
