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
// The three answer false when the device refused a level, mute or selector
// (the requested block then holds the current value of each refused one).
[[nodiscard]] bool usbApplyDeviceControls(QvKernelDeviceTalvo& service, uint16_t vid, uint16_t pid, const XsDeviceControls& current,
                            XsDeviceControls& requested, bool& modified, bool& restart);
[[nodiscard]] bool usbApplyDeviceControlGroup(QvKernelDeviceTalvo& service, uint16_t vid, uint16_t pid,
                                const XsControlGroup& current, XsControlGroup& requested, bool& modified,
                                bool& restart);
[[nodiscard]] bool usbApplyDeviceControlEndPoint(QvKernelDeviceTalvo& service, uint16_t vid, uint16_t pid,
                                   const XsEndpoint& current, XsEndpoint& requested, bool& modified, bool& restart,
                                   bool force);
void usbApplyDeviceControlsSync(QvKernelDeviceTalvo& service, uint16_t vid, uint16_t pid,
                                const XsSyncSources& current, XsSyncSources& requested, bool& modified,
                                bool& restart);
// True when `bits` uses only the lowest `count` bits (count 0..8).
bool usbApplyValidateXeBitCombination(int count, uint8_t bits);
// The output of the device that chooses it by interface (layout L3); true
// when the output now runs on the requested interface.
[[nodiscard]] bool usbApplyInterfaceSelector(QvKernelDeviceTalvo& service, uint16_t vid, uint16_t pid,
                               const XsDeviceControls& current, XsDeviceControls& requested, bool& modified,
                               bool& restart);

// Channel entries of an endpoint's volume array that are in use: 1 for a
// master-only endpoint, n for n channels (1..8), else 0. The block is written
// by user space, so out-of-range counts select nothing.
unsigned usbVolumeEntries(const XsEndpoint& endpoint);

TALVO_KERNEL_END
