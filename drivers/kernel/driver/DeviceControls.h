#pragma once
// The device-controls unit: fills the audio-class control block of a device
// (outputs, inputs, monitor sources with mute and volumes, selector units,
// sync sources, monitor and routing switches) from its layout and its present
// values, and applies a requested block back to the device. Every request
// goes through the service's deviceRequest. None of this may run on the
// service thread or in a USB completion: the requests are synchronous.
#include "drivers/common/DeviceIdentities.h"
#include "drivers/common/SharedRecords.h"
#include "drivers/kernel/support/KernelNamespace.h"

#include <cstdint>

class QvKernelDeviceTalvo;

TALVO_KERNEL_BEGIN

void usbInitDeviceControls(QvKernelDeviceTalvo& service, uint16_t vid, uint16_t pid, XsDeviceControls& out);
void usbInitEndpoint(QvKernelDeviceTalvo& service, XsEndpoint& endpoint, const char* name, int16_t channels,
                     int16_t volumeUnit, int16_t muteUnit, int16_t auxUnit);
void usbInitVolumes(QvKernelDeviceTalvo& service, XsEndpoint& endpoint);
void usbInitMute(QvKernelDeviceTalvo& service, XsEndpoint& endpoint);
void usbInitSelectorValue(QvKernelDeviceTalvo& service, uint16_t selectorUnit, uint8_t& selector);
void usbSendMute(QvKernelDeviceTalvo& service, uint16_t muteUnit, bool mute);

// `modified`: the requested block differs from the current one and is to be
// stored; `restart`: the device must be reconfigured to take the change.
// The requested block is a request (ControlBlockRequest.h): the fields no
// request changes are taken from the current block. The four answer false
// when the device refused a control or a value is outside its control's set
// (the requested block then holds the current value of each refused one);
// usbApplyDeviceControls then sets back what the device took of the rest,
// so its requested block ends as the device holds it.
[[nodiscard]] bool usbApplyDeviceControls(QvKernelDeviceTalvo& service, uint16_t vid, uint16_t pid, const XsDeviceControls& current,
                            XsDeviceControls& requested, bool& modified, bool& restart);
[[nodiscard]] bool usbApplyDeviceControlGroup(QvKernelDeviceTalvo& service, uint16_t vid, uint16_t pid,
                                const XsControlGroup& current, XsControlGroup& requested, bool& modified,
                                bool& restart);
[[nodiscard]] bool usbApplyDeviceControlEndPoint(QvKernelDeviceTalvo& service, uint16_t vid, uint16_t pid,
                                   const XsEndpoint& current, XsEndpoint& requested, bool& modified, bool& restart,
                                   bool force);
[[nodiscard]] bool usbApplyDeviceControlsSync(QvKernelDeviceTalvo& service, uint16_t vid, uint16_t pid,
                                              const XsSyncSources& current, XsSyncSources& requested, bool& modified,
                                              bool& restart);
// After a refused application: sends `before` again over what the device
// took (`held`); `held` ends as the device holds it, `modified` when that is
// not `before` (the device refused to go back too).
void usbSetControlsBack(QvKernelDeviceTalvo& service, uint16_t vid, uint16_t pid, const XsDeviceControls& before,
                        XsDeviceControls& held, bool& modified);
// True when `bits` uses only the lowest `count` bits (count 0..8).
bool usbApplyValidateXeBitCombination(int count, uint8_t bits);
// The output of the device that chooses it by interface (layout L3), the
// interface number in the requested output iSelector; true when the output
// runs on it. A choice the device cannot take (no such interface, no
// alternate for the stream's resolution, no output pipe, a pipe that does
// not open) is refused before the stream stops, or with the output set back
// on the interface in force; either way the stream runs as it did, both
// ways (OutputInterfaceChoice.cpp).
[[nodiscard]] bool usbApplyInterfaceSelector(QvKernelDeviceTalvo& service, uint16_t vid, uint16_t pid,
                               const XsDeviceControls& current, XsDeviceControls& requested, bool& modified,
                               bool& restart);

// Channel entries of an endpoint's volume array that are in use: 1 for a
// master-only endpoint, n for n channels (1..8), else 0. The block is written
// by user space, so out-of-range counts select nothing.
unsigned usbVolumeEntries(const XsEndpoint& endpoint);

TALVO_KERNEL_END
