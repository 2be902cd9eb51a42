// The device-controls unit: the layout table of the devices with audio-class
// controls, reading the block from the device and applying requested blocks.
#include "drivers/kernel/driver/DeviceControls.h"
#include "drivers/kernel/driver/ControlBlockRequest.h"
#include "drivers/tools/StepLog.h"

#include "drivers/common/StreamFormatSearch.h"
#include "drivers/kernel/driver/QvDevice.h"
#include "drivers/kernel/driver/QvKernelDeviceTalvo.h"
#include "drivers/kernel/streaming/PcmCoders.h"
#include "drivers/kernel/usb/QvInterfaceDescriptor.h"
#include "drivers/kernel/usb/QvPipeDescriptor.h"
#include "drivers/kernel/usb/RequestCodes.h"
#include "platform/iokit/kernel/IOLib.h"

#include <algorithm>
#include <cstring>

TALVO_KERNEL_BEGIN

namespace {

using usbrequest::kGetCur;
using usbrequest::kGetMax;
using usbrequest::kGetMin;
using usbrequest::kSetCur;
constexpr uint16_t kMuteControl = 0x0100, kVolumeControl = 0x0200;
constexpr int kControlTries = 5;
constexpr int16_t kMaster = -1;

// ---- The layout table --------------------------------------------------------

struct EndpointSpec {
    const char* name;
    int16_t channels; // kMaster: master only
    uint16_t volumeUnit;
    uint16_t muteUnit;
    uint16_t auxUnit;
};

struct GroupSpec {
    uint8_t count;         // endpoints listed; 0: the group is absent
    uint8_t mode;          // 1: all endpoints active; 0: one chosen
    uint16_t selectorUnit; // 0: the choice is only recorded
    uint8_t selector;      // initial choice
    bool readSelector;     // read the selector unit into the choice
    bool hidden;           // read, then shown as absent
    EndpointSpec endpoints[3];
};

struct LayoutSpec {
    ControlLayout layout;
    GroupSpec out, in, monitor;
};

constexpr GroupSpec kNoGroup{};

constexpr GroupSpec all1(EndpointSpec a) { return {1, 1, 0, 0, false, false, {a}}; }
constexpr GroupSpec all2(EndpointSpec a, EndpointSpec b) { return {2, 1, 0, 0, false, false, {a, b}}; }
constexpr GroupSpec all3(EndpointSpec a, EndpointSpec b, EndpointSpec c)
{
    return {3, 1, 0, 0, false, false, {a, b, c}};
}
constexpr GroupSpec sel2(uint16_t unit, bool read, EndpointSpec a, EndpointSpec b)
{
    return {2, 0, unit, 0, read, false, {a, b}};
}
constexpr GroupSpec sel3(uint16_t unit, bool read, EndpointSpec a, EndpointSpec b, EndpointSpec c)
{
    return {3, 0, unit, 0, read, false, {a, b, c}};
}
// A selector group without a unit whose first endpoint is chosen.
constexpr GroupSpec recorded2(EndpointSpec a, EndpointSpec b) { return {2, 0, 0, 1, false, false, {a, b}}; }

constexpr LayoutSpec kLayouts[] = {
    {ControlLayout::L1, all2({"HP 1+2", 2, 0x0400, 0x0400, 0}, {"Out 1+2", 2, 0x0700, 0x0700, 0}),
     all1({"In 1+2", 2, 0x0A00, 0x0A00, 0}), kNoGroup},
    {ControlLayout::L2, all2({"Headphone", 4, 0x0400, 0x0400, 0}, {"Output", 4, 0x0700, 0x0700, 0}),
     {1, 1, 0, 0, false, true, {{"Input", 4, 0x0A00, 0x0A00, 0}}}, kNoGroup},
    {ControlLayout::L3,
     all2({"Headphone", 2, 0x0C00, 0x0C00, 0x0F00}, {"Speaker", 2, 0x0B00, 0x0B00, 0x1000}), kNoGroup, kNoGroup},
    {ControlLayout::L4, all1({"Output", 2, 0x0200, 0x0200, 0}),
     sel3(0x0C00, true, {"Analog", 2, 0x0800, 0x0800, 0}, {"S/PDIF", kMaster, 0x0A00, 0, 0},
          {"Optical", kMaster, 0x0B00, 0, 0}),
     kNoGroup},
    {ControlLayout::L5, recorded2({"Analog", 0, 0, 0, 0}, {"Analog to SPDIF", 0, 0, 0, 0}), kNoGroup, kNoGroup},
    {ControlLayout::L6, kNoGroup, kNoGroup, kNoGroup},
    {ControlLayout::L7, all1({"Output", kMaster, 0, 0x0200, 0}), kNoGroup, kNoGroup},
    {ControlLayout::L8, all1({"Phones", kMaster, 0x0900, 0x0900, 0}),
     sel2(0x0800, true, {"Mic", kMaster, 0, 0x0A00, 0}, {"Line", 2, 0x0B00, 0x0B00, 0}),
     all2({"Mic", kMaster, 0, 0x0D00, 0}, {"Line", 2, 0x0E00, 0x0E00, 0})},
    {ControlLayout::L9, all1({"Output", 6, 0x0200, 0x0200, 0}), all1({"Input", kMaster, 0, 0x0500, 0}), kNoGroup},
    {ControlLayout::L10, all1({"Out 1+3 2+4", 2, 0x0700, 0x0700, 0}), all1({"In 1+3 2+4", 2, 0x0A00, 0x0A00, 0}),
     all2({"In 1+2", 2, 0x0200, 0x0200, 0}, {"In 3+4", 2, 0x0400, 0x0400, 0})},
    {ControlLayout::L11, all1({"Output", 2, 0x0100, 0x0100, 0}), all1({"Input", kMaster, 0x0600, 0x0600, 0}),
     kNoGroup},
    {ControlLayout::L12, kNoGroup, sel2(0x0800, false, {"Mic", kMaster, 0, 0, 0}, {"S/PDIF", kMaster, 0, 0, 0}),
     kNoGroup},
    {ControlLayout::L13, all1({"Output", kMaster, 0x0900, 0x0900, 0}),
     sel2(0x0800, false, {"Mic", kMaster, 0x0A00, 0x0A00, 0}, {"Line", 2, 0x0B00, 0x0B00, 0}), kNoGroup},
    {ControlLayout::L14, all1({"Output", kMaster, 0x0900, 0x0900, 0}),
     sel3(0x0800, false, {"Mic", kMaster, 0x0A00, 0x0A00, 0}, {"Line", 2, 0x0B00, 0x0B00, 0},
          {"S/PDIF", kMaster, 0, 0x0C00, 0}),
     kNoGroup},
    {ControlLayout::L15, kNoGroup, recorded2({"Analog", 0, 0, 0, 0}, {"S/PDIF (RCA)", 0, 0, 0, 0}), kNoGroup},
    {ControlLayout::L16, kNoGroup, recorded2({"Analog", 0, 0, 0, 0}, {"S/PDIF (RCA)", 0, 0, 0, 0}), kNoGroup},
    {ControlLayout::L17, all1({"Out", kMaster, 0x0200, 0x0200, 0}), kNoGroup, kNoGroup},
    {ControlLayout::L18, all1({"Line", 2, 0x0900, 0x0900, 0}),
     sel3(0x0800, true, {"Mic", kMaster, 0x0A00, 0x0A00, 0}, {"Line", 2, 0x0B00, 0x0B00, 0},
          {"Digital", kMaster, 0, 0x0C00, 0}),
     all2({"Mic", kMaster, 0x0D00, 0x0D00, 0}, {"Line", 2, 0x0E00, 0x0E00, 0})},
    {ControlLayout::L19,
     all3({"Phones", kMaster, 0, 0x1E00, 0}, {"Speaker", kMaster, 0, 0x1C00, 0}, {"Digital", kMaster, 0, 0x1600, 0}),
     sel3(0x0E00, false, {"Line", kMaster, 0x0C00, 0, 0}, {"Digital", kMaster, 0, 0, 0},
          {"Monitor", kMaster, 0x0B00, 0, 0}),
     all1({"Mix", 8, 0x1200, 0x1200, 0})},
    {ControlLayout::L20, all2({"Wave", kMaster, 0x0200, 0x0200, 0}, {"Master", 2, 0x1200, 0x1200, 0}),
     sel3(0x0B00, true, {"Line", kMaster, 0x0C00, 0x0C00, 0}, {"Mic", kMaster, 0x0C00, 0x0C00, 0},
          {"Monitor", kMaster, 0x0C00, 0x0C00, 0}),
     all3({"Mic", kMaster, 0x0A00, 0x0A00, 0}, {"Line", 2, 0x0800, 0x0800, 0},
          {"Digital", kMaster, 0x0600, 0x0600, 0})},
    {ControlLayout::L21, all1({"Wave", 2, 0x0900, 0x0900, 0}), kNoGroup, kNoGroup},
    {ControlLayout::L22, all1({"Wave", 2, 0x0200, 0x0200, 0}), kNoGroup, kNoGroup},
    {ControlLayout::L23, all1({"Output", 2, 0x0200, 0x0200, 0}), kNoGroup, kNoGroup},
    {ControlLayout::L24, all1({"Output", 2, 0x0B00, 0x0B00, 0}), all1({"Input", 2, 0x0900, 0, 0}), kNoGroup},
    {ControlLayout::L25, all1({"Output", 2, 0x0900, 0x0900, 0}),
     sel3(0x0B00, false, {"Line", kMaster, 0, 0, 0}, {"Mic", kMaster, 0, 0, 0}, {"Monitor", kMaster, 0, 0, 0}),
     kNoGroup},
    {ControlLayout::L26, kNoGroup, kNoGroup, kNoGroup},
    {ControlLayout::L27, all1({"Wave", 2, 0, 0x0200, 0}), kNoGroup, kNoGroup},
};

const LayoutSpec* layoutSpec(ControlLayout layout)
{
    for (const LayoutSpec& row : kLayouts)
        if (row.layout == layout)
            return &row;
    return nullptr;
}

// ---- Requests ------------------------------------------------------------------

[[nodiscard]] IOReturn classIn(QvKernelDeviceTalvo& s, uint8_t request, uint16_t value, uint16_t unit, void* data, uint32_t size)
{
    uint32_t length = size;
    return s.deviceRequest(kDirectionIn, kLevelClass, kRecipientInterface, request, value, unit, data, length, false,
                           kControlTries);
}

[[nodiscard]] IOReturn classOut(QvKernelDeviceTalvo& s, uint8_t request, uint16_t value, uint16_t unit, void* data, uint32_t size)
{
    uint32_t length = size;
    return s.deviceRequest(kDirectionOut, kLevelClass, kRecipientInterface, request, value, unit, data, length,
                           false, kControlTries);
}

[[nodiscard]] IOReturn vendorInterface(QvKernelDeviceTalvo& s, uint32_t direction, uint8_t request, uint16_t index, uint8_t& byte)
{
    uint32_t length = 1;
    return s.deviceRequest(direction, kLevelVendor, kRecipientInterface, request, 0, index, &byte, length, false,
                           kControlTries);
}

// The monitor-matrix device codes its monitor value in the high nibble.
constexpr uint8_t kMatrixMonitorIndexRead = 0x30, kMatrixMonitorIndexWrite = 0x20;

uint8_t matrixMonitorFromNibble(uint8_t byte)
{
    switch (byte & 0xF0) {
    case 0x80: return 34;
    case 0x40: return 1;
    case 0x00: return 12;
    default: return 0;
    }
}

uint8_t matrixNibbleFromMonitor(uint8_t monitor)
{
    switch (monitor) {
    case 1: return 0x40;
    case 34: return 0x80;
    case 12: return 0x00;
    default: return 0xC0;
    }
}

void initGroup(QvKernelDeviceTalvo& service, const GroupSpec& row, XsControlGroup& group)
{
    if (row.count == 0)
        return;
    group.iMode = row.mode;
    group.iSelectorUnit = row.selectorUnit;
    group.iSelector = row.selector;
    for (unsigned i = 0; i < row.count; ++i) {
        const EndpointSpec& e = row.endpoints[i];
        usbInitEndpoint(service, group.cEndpoints[i], e.name, e.channels, int16_t(e.volumeUnit), int16_t(e.muteUnit),
                        int16_t(e.auxUnit));
    }
    group.iCount = row.hidden ? 0 : row.count;
    if (row.readSelector)
        usbInitSelectorValue(service, row.selectorUnit, group.iSelector);
}

void initSyncSources(XsSyncSources& sync, const char* first, const char* second)
{
    sync.iCount = 2;
    sync.iCurrent = 1;
    std::strncpy(sync.szNames[0], first, sizeof sync.szNames[0] - 1);
    std::strncpy(sync.szNames[1], second, sizeof sync.szNames[1] - 1);
}

// Whether the device runs in its digital mode: its description offers a
// 32 kHz 16-bit stereo input.
bool inDigitalMode(QvKernelDeviceTalvo& service)
{
    APIDeviceInfo* info = service.getAPIDeviceInfoPtr();
    return info && scanAPIDeviceInfo(*info, 0, 32000, 16, 2, false, true).found;
}

bool isRestartDevice(ControlLayout layout)
{
    return layout == ControlLayout::L15 || layout == ControlLayout::L16;
}

// One vendor write of the Selvorn device (its monitor or the routing of its
// output choice), logged as `title` and `what`; false when the device
// refused it.
[[nodiscard]] bool sentSelvornWrite(QvKernelDeviceTalvo& service, const char* title, const char* what,
                                    uint16_t index, uint8_t byte)
{
    IOLog("---------%s SELVORNDIGITAL MODIFIED\n", title);
    const IOReturn r = vendorInterface(service, kDirectionOut, 0x01, index, byte);
    if (r != kIOReturnSuccess) {
        IOLog("---------%s SETTING FAILED %08X\n", what, r);
        return false;
    }
    IOLog("---------%s SET TO %d\n", what, byte);
    return true;
}

// Sends the monitor value to the device; false when the device refused it.
// A layout without a monitor request only records the value.
[[nodiscard]] bool sendMonitor(QvKernelDeviceTalvo& service, ControlLayout layout, uint8_t monitor)
{
    const bool on = monitor != 0;
    const char* stateText = on ? "---------MONITOR ON------------" : "---------MONITOR OFF------------";
    switch (layout) {
    case ControlLayout::L27: {
        uint8_t byte = on ? 0 : 1;
        if (classOut(service, kSetCur, kMuteControl, 0x0600, &byte, 1) == kIOReturnSuccess)
            return true;
        IOLog("%s\n", stateText);
        return false;
    }
    case ControlLayout::L26: {
        uint8_t byte = on ? 1 : 0;
        if (vendorInterface(service, kDirectionOut, 0x01, 3, byte) == kIOReturnSuccess)
            return true;
        IOLog("%s\n", stateText);
        return false;
    }
    case ControlLayout::L5: return sentSelvornWrite(service, "MONITOR", "MONITOR", on ? 3 : 1, on ? 1 : 0);
    case ControlLayout::L6: {
        uint8_t read = 0;
        if (vendorInterface(service, kDirectionIn, 0x81, kMatrixMonitorIndexRead, read) != kIOReturnSuccess)
            read = 0;
        uint8_t byte = uint8_t((read & 0x0F) | matrixNibbleFromMonitor(monitor));
        if (vendorInterface(service, kDirectionOut, 0x01, kMatrixMonitorIndexWrite, byte) == kIOReturnSuccess)
            return true;
        IOLog("---------MONITOR SET TO %d\n", byte);
        return false;
    }
    default: return true;
    }
}

} // namespace

unsigned usbVolumeEntries(const XsEndpoint& endpoint)
{
    if (endpoint.iChannels == kMaster)
        return 1;
    return endpoint.iChannels >= 1 && endpoint.iChannels <= 8 ? unsigned(endpoint.iChannels) : 0;
}

// ---- Reading -----------------------------------------------------------------------

void usbInitEndpoint(QvKernelDeviceTalvo& service, XsEndpoint& endpoint, const char* name, int16_t channels,
                     int16_t volumeUnit, int16_t muteUnit, int16_t auxUnit)
{
    IOLog("...InitEndpoint channels %d\n", channels);
    std::memset(endpoint.szName, 0, sizeof endpoint.szName);
    std::strncpy(endpoint.szName, name ? name : "", sizeof endpoint.szName - 1);
    endpoint.iChannels = channels;
    endpoint.iVolumeUnit = uint16_t(volumeUnit);
    endpoint.iMuteUnit = uint16_t(muteUnit);
    endpoint.iAuxUnit = uint16_t(auxUnit);
    endpoint.bHasVolume = volumeUnit != 0 ? 1 : 0;
    if (endpoint.bHasVolume)
        usbInitVolumes(service, endpoint);
    endpoint.bHasMute = muteUnit != 0 ? 1 : 0;
    if (endpoint.bHasMute)
        usbInitMute(service, endpoint);
}

void usbInitVolumes(QvKernelDeviceTalvo& service, XsEndpoint& endpoint)
{
    IOLog("...init volumes for channels %d\n", endpoint.iChannels);
    const unsigned entries = usbVolumeEntries(endpoint);
    for (unsigned i = 0; i < entries; ++i) {
        const uint16_t value = endpoint.iChannels == kMaster ? kVolumeControl : uint16_t(kVolumeControl + 1 + i);
        auto& v = endpoint.cVolume[i];
        logIfRefused(classIn(service, kGetCur, value, endpoint.iVolumeUnit, &v.cur, 2), "classIn service");
        logIfRefused(classIn(service, kGetMin, value, endpoint.iVolumeUnit, &v.min, 2), "classIn service");
        logIfRefused(classIn(service, kGetMax, value, endpoint.iVolumeUnit, &v.max, 2), "classIn service");
        IOLog("Volume Cur %d\nVolume Min %d\nVolume max %d\n", v.cur, v.min, v.max);
    }
}

void usbInitMute(QvKernelDeviceTalvo& service, XsEndpoint& endpoint)
{
    IOLog("...init mute\n");
    if (endpoint.iChannels == 0)
        return;
    logIfRefused(classIn(service, kGetCur, kMuteControl, endpoint.iMuteUnit, &endpoint.iMute, 1), "classIn service");
    IOLog("Mute is %d\n", endpoint.iMute);
}

void usbInitSelectorValue(QvKernelDeviceTalvo& service, uint16_t selectorUnit, uint8_t& selector)
{
    uint8_t value = 0;
    logIfRefused(classIn(service, kGetCur, 0, selectorUnit, &value, 1), "classIn service");
    selector = value >= 1 && value <= 8 ? uint8_t(1u << (value - 1)) : 0;
    IOLog("Selector Value is %d\n", selector);
}

void usbSendMute(QvKernelDeviceTalvo& service, uint16_t muteUnit, bool mute)
{
    uint8_t byte = mute ? 1 : 0;
    logIfRefused(classOut(service, kSetCur, kMuteControl, muteUnit, &byte, 1), "classOut service");
}

void usbInitDeviceControls(QvKernelDeviceTalvo& service, uint16_t vid, uint16_t pid, XsDeviceControls& out)
{
    IOLog("INIT DEVICECONTROLS InitAll\n...VID/PID %04X %04X\n", vid, pid);
    std::memset(&out, 0, sizeof out);
    IOLog("...input selector is %d\n...output selector is %d\n...monitor is %d\n...sync is %d\n", out.cIn.iSelector,
          out.cOut.iSelector, out.iMonitor, out.cSync.iCurrent);
    const ControlLayout layout = controlLayoutOf(vid, pid);
    const LayoutSpec* row = layoutSpec(layout);
    if (!row)
        return;
    if (layout == ControlLayout::L18) {
        if (inDigitalMode(service)) {
            IOLog("...digital mode\n");
            return;
        }
        IOLog("...analog mode\n");
    }
    initGroup(service, row->out, out.cOut);
    initGroup(service, row->in, out.cIn);
    initGroup(service, row->monitor, out.cMonitor);
    switch (layout) {
    case ControlLayout::L5:
        out.bCanMonitor = 1;
        out.uMonitorAux = 1;
        logIfRefused(vendorInterface(service, kDirectionIn, 0x81, 1, out.iMonitor), "vendorInterface");
        break;
    case ControlLayout::L6: {
        out.bCanMonitor = 1;
        out.uMonitorAux = 1;
        uint8_t byte = 0;
        logIfRefused(vendorInterface(service, kDirectionIn, 0x81, kMatrixMonitorIndexRead, byte), "vendorInterface");
        out.iMonitor = matrixMonitorFromNibble(byte);
        break;
    }
    case ControlLayout::L15:
    case ControlLayout::L16: initSyncSources(out.cSync, "Analog", "S/PDIF (RCA)"); break;
    case ControlLayout::L26:
        out.bCanMonitor = 1;
        out.uMonitorAux = 1;
        out.iMonitor = 0;
        break;
    case ControlLayout::L27:
        out.bCanMonitor = 1;
        out.uMonitorAux = 0;
        out.iMonitor = 1;
        break;
    default: break;
    }
}

// ---- Applying -----------------------------------------------------------------------

bool usbApplyValidateXeBitCombination(int count, uint8_t bits)
{
    if (count < 0 || count > 8)
        return false;
    return count == 8 || bits < (1u << count);
}

// A level, mute, selector, monitor value or routing the device refuses, or a
// value outside the control's set (ControlBlockRequest.h), is not kept: the
// requested block takes back the value in force, the refusal is logged and
// the application answers false; what the device took of the same
// application is then set back (all or nothing).
//
//   request                    the requested block keeps        tests (Refused: DeviceControls.Refused-
//                                                               ControlsKeepWhatTheDeviceHas, the device
//                                                               refusing the first n requests; Rig:
//                                                               DeviceControlsOnRig.ARefusedLevelOrMute-
//                                                               AnswersAnErrorAndKeepsTheDevicesValue)
//   every one accepted         the wish; answers true           Refused n=0; Rig, second half
//   SET_CUR selector refused   the current choice; nothing else Refused n=1..; Rig "selector"
//                              of the group is sent
//   SET_CUR mute refused       the current mute                 Refused n=4..; Rig "mute"
//   SET_CUR level refused      the current level of that        Refused n=5..; Rig "level"
//                              channel
//   monitor refused            the monitor in force             Paths (L5, L6, L26, L27); RigM "monitor"
//   Selvorn routing refused    the routing and the output       Paths "L5 routing"; RigM "routing";
//                              choice in force                  RigS (TheSelvornRoutingIsSentAndReadBackOrRefused)
//   a value outside its set    the value in force; nothing of   L4Device.ASelectionOfTwoEndpointsOrBeyond-
//   (mute not 0/1, selector    it sent                          TheGroupIsRefused; Rig AMonitorValueThe-
//   not one endpoint's bit,                                     MatrixHasNotIsRefused; SyncChoice...
//   sync bits beyond the
//   sources, monitor outside
//   the device's values)
//   level outside the range    the level clamped to the range   Range (each case); RigR
//   read at configuration      (min < max), sent and recorded
//   (range unknown: min >= max) the level as asked              (the unit decides; no range to clamp to)
//   any of them refused        answers false; what the device   Refused (every n: the block and the units
//                              took of the application is set   as before); ControlBlockRule
//                              back; a client's update answers
//                              an error
//   (Paths: LayoutPaths.ARefusedMonitorOrRoutingKeepsTheValueInForce; RigM: DeviceControlsOnRig.-
//    ARefusedMonitorOrRoutingAnswersAnErrorAndKeepsTheValueInForce, each also taken once accepted;
//    Range: L4Device.ALevelOutsideTheRangeIsRecordedAsTheDeviceHoldsIt; RigR: DeviceControlsOnRig.-
//    ALevelOutsideTheRangeShowsTheLevelTheDeviceHolds; ControlBlockRule: sim/rig ControlBlockRuleTest)
namespace {

// The level a channel's unit holds for a requested one: within the range
// read at configuration (the unit clamps so). A range whose minimum is not
// below its maximum is unknown (not read: both stay 0) and leaves the level
// as asked.
int16_t levelInRange(const XsEndpoint& current, unsigned channel, int16_t level)
{
    const auto& range = current.cVolume[channel];
    return range.min < range.max ? std::clamp(level, range.min, range.max) : level;
}

[[nodiscard]] bool sentControl(QvKernelDeviceTalvo& service, uint16_t value, uint16_t unit, void* data, uint32_t size)
{
    const IOReturn result = classOut(service, kSetCur, value, unit, data, size);
    logIfRefused(result, "classOut service");
    return result == kIOReturnSuccess;
}

} // namespace

bool usbApplyDeviceControlEndPoint(QvKernelDeviceTalvo& service, uint16_t, uint16_t, const XsEndpoint& current,
                                   XsEndpoint& requested, bool& modified, bool&, bool force)
{
    requested = requestedEndpoint(current, requested);
    bool applied = true;
    if (requested.bHasMute && (force || requested.iMute != current.iMute)) {
        IOLog("...mute changed\n");
        uint8_t byte = requested.iMute;
        if (requested.iMute != current.iMute && requested.iMute > 1) {
            IOLog("...mute %d refused: a mute is 0 or 1\n", requested.iMute);
            requested.iMute = current.iMute;
            applied = false;
        } else if (requested.iMuteUnit != 0 && !sentControl(service, kMuteControl, requested.iMuteUnit, &byte, 1)) {
            requested.iMute = current.iMute;
            applied = false;
        } else {
            modified = true;
        }
    }
    if (!requested.bHasVolume)
        return applied;
    const unsigned entries = usbVolumeEntries(requested);
    for (unsigned i = 0; i < entries; ++i) {
        requested.cVolume[i].cur = levelInRange(current, i, requested.cVolume[i].cur);
        const bool changed = force || requested.cVolume[i].cur != current.cVolume[i].cur;
        const uint16_t value = requested.iChannels == kMaster ? kVolumeControl : uint16_t(kVolumeControl + 1 + i);
        int16_t cur = requested.cVolume[i].cur;
        if (requested.iVolumeUnit != 0 && !sentControl(service, value, requested.iVolumeUnit, &cur, 2)) {
            requested.cVolume[i].cur = current.cVolume[i].cur;
            applied = false;
        } else if (changed) {
            modified = true;
        }
    }
    return applied;
}

bool usbApplyDeviceControlGroup(QvKernelDeviceTalvo& service, uint16_t vid, uint16_t pid,
                                const XsControlGroup& current, XsControlGroup& requested, bool& modified,
                                bool& restart)
{
    requested = requestedGroup(current, requested);
    const unsigned count = current.endpointCount();
    if (count == 0)
        return true;
    // A choice that names no endpoint of the group (no bit, two bits, a bit
    // beyond it) has no pin to send: refused when it is a change, as a
    // choice the unit refused; nothing of the group is sent. A mixing group
    // also takes 0, its choice at configuration (none recorded).
    const int chosen = chosenEndpoint(requested.iSelector, count);
    const bool named = chosen >= 0 || (current.iMode == 1 && requested.iSelector == 0);
    if (!named && requested.iSelector != current.iSelector) {
        IOLog("...selector 0x%02X refused: it names no endpoint of the %u\n", requested.iSelector, count);
        requested = current;
        return false;
    }
    bool applied = true;
    if (current.iMode == 1) {
        // Every endpoint is active: the choice is only recorded.
        if (requested.iSelector != current.iSelector)
            modified = true;
        for (unsigned i = 0; i < count; ++i)
            applied &= usbApplyDeviceControlEndPoint(service, vid, pid, current.cEndpoints[i],
                                                     requested.cEndpoints[i], modified, restart, false);
        return applied;
    }
    if (chosen < 0)
        return true; // the choice in force names none: nothing to send
    if (requested.iSelectorUnit != 0) {
        IOLog("Selector Value is %d\n", chosen + 1);
        uint8_t byte = uint8_t(chosen + 1);
        if (!sentControl(service, 0, requested.iSelectorUnit, &byte, 1)) {
            requested = current;
            return false;
        }
        applied &= usbApplyDeviceControlEndPoint(service, vid, pid, current.cEndpoints[chosen],
                                                 requested.cEndpoints[chosen], modified, restart, true);
    }
    if (requested.iSelector != current.iSelector)
        modified = true;
    applied &= usbApplyDeviceControlEndPoint(service, vid, pid, current.cEndpoints[chosen],
                                             requested.cEndpoints[chosen], modified, restart, false);
    return applied;
}

bool usbApplyDeviceControlsSync(QvKernelDeviceTalvo&, uint16_t vid, uint16_t pid, const XsSyncSources& current,
                                XsSyncSources& requested, bool& modified, bool& restart)
{
    requested.iCount = current.iCount;
    std::memcpy(requested.szNames, current.szNames, sizeof requested.szNames);
    if (requested.iCurrent == current.iCurrent)
        return true;
    if (!usbApplyValidateXeBitCombination(int(requested.iCount), requested.iCurrent)) {
        IOLog("...sync %d refused: beyond the %u sources\n", requested.iCurrent, requested.iCount);
        requested.iCurrent = current.iCurrent;
        return false;
    }
    modified = true;
    IOLog("...sync set to %d\n", requested.iCurrent);
    if (isRestartDevice(controlLayoutOf(vid, pid)))
        restart = true;
    return true;
}

namespace {

// One application of a requested block (the request taken from it first):
// every control in turn, each refusal taking back its own value.
[[nodiscard]] bool applyControlsOnce(QvKernelDeviceTalvo& service, uint16_t vid, uint16_t pid,
                                     const XsDeviceControls& current, XsDeviceControls& requested, bool& modified,
                                     bool& restart)
{
    modified = false;
    restart = false;
    const ControlLayout layout = controlLayoutOf(vid, pid);
    requested = requestedControls(current, requested);

    if (isRestartDevice(layout) && requested.cIn.iSelector != current.cIn.iSelector) {
        modified = true;
        restart = true;
    }

    bool applied = true;
    if (current.bCanMonitor) {
        if (requested.iMonitor != current.iMonitor) {
            IOLog("---------MONITOR MODIFIED\n");
            if (!monitorValueAllowed(layout, requested.iMonitor)) {
                IOLog("---------MONITOR %d REFUSED: not a value of the device\n", requested.iMonitor);
                requested.iMonitor = current.iMonitor;
                applied = false;
            } else if (sendMonitor(service, layout, requested.iMonitor)) {
                modified = true;
            } else {
                requested.iMonitor = current.iMonitor;
                applied = false;
            }
        }
    } else {
        IOLog("---------NO MONITORING MODIFICATION\n");
    }

    // The Selvorn device's output choice is its routing: a refused routing
    // keeps the choice and the routing in force. A choice of neither output
    // is left to the group, which refuses it.
    if (layout == ControlLayout::L5 && requested.cOut.iSelector != current.cOut.iSelector &&
        chosenEndpoint(requested.cOut.iSelector, current.cOut.endpointCount()) >= 0) {
        const uint8_t byte = requested.cOut.iSelector == 2 ? 1 : 0;
        if (sentSelvornWrite(service, "Routing", "ROUTING", byte ? 4 : 2, byte)) {
            requested.iSelvornRouting = byte;
            if (requested.iSelvornRouting != current.iSelvornRouting)
                modified = true;
        } else {
            requested.cOut.iSelector = current.cOut.iSelector;
            applied = false;
        }
    }

    applied &= usbApplyDeviceControlGroup(service, vid, pid, current.cMonitor, requested.cMonitor, modified, restart);
    applied &= usbApplyDeviceControlGroup(service, vid, pid, current.cIn, requested.cIn, modified, restart);
    applied &= usbApplyDeviceControlGroup(service, vid, pid, current.cOut, requested.cOut, modified, restart);
    applied &= usbApplyDeviceControlsSync(service, vid, pid, current.cSync, requested.cSync, modified, restart);
    if (layout == ControlLayout::L5)
        requested.iSelvornRouting = requested.cOut.iSelector == 2 ? 1 : 0;

    if (modified)
        IOLog("...modified\n");
    if (restart)
        IOLog("...needs restart\n");
    if (!modified && !restart)
        IOLog("...no changes\n");
    return applied;
}

} // namespace

void usbSetControlsBack(QvKernelDeviceTalvo& service, uint16_t vid, uint16_t pid, const XsDeviceControls& before,
                        XsDeviceControls& held, bool& modified)
{
    IOLog("...refused: what the device took is set back\n");
    // First the levels and mutes, with the choices the device took still
    // in force (an endpoint chosen by the refused request is applied only
    // while it is chosen), then the choices.
    XsDeviceControls back = before;
    back.cOut.iSelector = held.cOut.iSelector;
    back.cIn.iSelector = held.cIn.iSelector;
    back.cMonitor.iSelector = held.cMonitor.iSelector;
    bool changed = false, restart = false;
    logIfFailed(applyControlsOnce(service, vid, pid, held, back, changed, restart), "setting the levels back");
    held = back;
    back = before;
    logIfFailed(applyControlsOnce(service, vid, pid, held, back, changed, restart), "setting the choices back");
    held = back;
    modified = std::memcmp(&held, &before, sizeof held) != 0;
}

bool usbApplyDeviceControls(QvKernelDeviceTalvo& service, uint16_t vid, uint16_t pid, const XsDeviceControls& current,
                            XsDeviceControls& requested, bool& modified, bool& restart)
{
    IOLog("\nusbApplyDeviceControls\n");
    if (applyControlsOnce(service, vid, pid, current, requested, modified, restart))
        return true;
    // The sync choice needs no request: set back with the rest, it asks for
    // no restart.
    restart = false;
    if (modified)
        usbSetControlsBack(service, vid, pid, current, requested, modified);
    return false;
}

// ---- The device model's entry ------------------------------------------------------

bool QvDevice::setSelectors(XsDeviceControls& requested)
{
    IOLog("void QvDevice::setSelectors(XsDeviceControls &)\n");
    DriverSM* sm = getDriverSM();
    if (!sm)
        return false;
    requested.uReserved = 0;
    bool modified = false, restart = false;
    const VIDPID id = getVIDPID();
    const uint16_t vid = id.idVendor(), pid = id.idProduct();
    const XsDeviceControls& current = mControlsInForce;
    // The output of the device that chooses it by interface is not a choice
    // of its (mixing) output group: it is taken from the client's block
    // first, and chosen once the levels and mutes are in force.
    const bool byInterface = controlLayoutOf(vid, pid) == ControlLayout::L3;
    const uint8_t output = requested.cOut.iSelector;
    if (byInterface)
        requested.cOut.iSelector = current.cOut.iSelector;
    bool applied = usbApplyDeviceControls(mService, vid, pid, current, requested, modified, restart);
    if (applied && byInterface && output != current.cOut.iSelector) {
        XsDeviceControls asked = current;
        asked.cOut.iSelector = output;
        bool unused = false;
        if (usbApplyInterfaceSelector(mService, vid, pid, current, asked, unused, unused)) {
            requested.cOut.iSelector = output;
            modified = true;
        } else {
            // The output stays where it is: the levels and mutes taken with
            // the choice are set back.
            if (modified)
                usbSetControlsBack(mService, vid, pid, current, requested, modified);
            applied = false;
        }
    }
    if (modified) {
        std::memcpy(&mControlsInForce, &requested, sizeof mControlsInForce);
        IOLog("setSelectors bModified myControls.cOut.iSelector=%d\n", mControlsInForce.cOut.iSelector);
        storeSettings();
    }
    if (restart && !refusedInFirmwareUpdate("restart for the controls"))
        restartForControls();
    publishControls();
    IOLog("setSelectors out cControls.cOut.iSelector=%d\n", mControlsInForce.cOut.iSelector);
    return applied;
}

void QvDevice::publishControls()
{
    if (DriverSM* sm = getDriverSM()) {
        std::memcpy(&sm->mControls, &mControlsInForce, sizeof sm->mControls);
        std::memcpy(&sm->mSavedControls, &mControlsInForce, sizeof sm->mSavedControls);
    }
}

// The sync-select and clock-select devices take a new input or sync choice
// by a reconfiguration.
void QvDevice::restartForControls()
{
    m_bStreamingSuspended = false;
    stopStreaming(true);
    terminateIsocRqBs();
    terminateBulkRqBs();
    terminateInterruptRqBs();
    createBulkBlocks(); // the pools filled again, as at the model's start
    mService.unconfigureDevice(true);
    JvChannelSettings settings = getCurrentSettings();
    logIfFailed(onPrepareNewConfig(settings, 0, true), "onPrepareNewConfig");
    DriverSM* sm = getDriverSM();
    if (!sm || sm->bIsConfigured.load() == 0) {
        IOLog("configureDevice failed\n");
        return;
    }
    reinitClientRings();
    startStreaming();
    mService.setChannelSettingsProperty();
    mService.setZkExtDataProperty();
    stcNotifyStreaming(STC_NewConfig, 0);
    IOLog("done\n");
}

void QvDevice::getSelectors(XsDeviceControls& out)
{
    std::memcpy(&out, &mControlsInForce, sizeof out);
}

TALVO_KERNEL_END
