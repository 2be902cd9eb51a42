#pragma once
// A client's control block is a request, never the record. The block in
// DriverSM is shared memory every client writes; the driver keeps the
// controls in force in its own memory (QvDevice::mControlsInForce) and
// publishes them to the block after every change. A client's block (and the
// stored settings applied at configuration) is read only for the fields a
// request may change; every other field comes from the record in force. A
// value outside the control's set is refused (the value in force kept, the
// application answers false) before anything is sent.
//
// | field                                  | comes from                        | changed by (checked)                                   | on refusal           | test |
// |----------------------------------------|-----------------------------------|--------------------------------------------------------|----------------------|------|
// | group iCount, iMode, iSelectorUnit;    | the layout table at configuration | nothing                                                | -                    | AClientsBlockCannotChangeWhatTheConfigurationRead; ControlBlockRule |
// |   endpoint szName, iChannels, bHasMute,|                                   |                                                        |                      |      |
// |   iMuteUnit, bHasVolume, iVolumeUnit,  |                                   |                                                        |                      |      |
// |   iAuxUnit; sync iCount, szNames;      |                                   |                                                        |                      |      |
// |   bCanMonitor, uMonitorAux; padding,   |                                   |                                                        |                      |      |
// |   reserved words, uReserved            |                                   |                                                        |                      |      |
// | cVolume[i].min, .max                   | GET_MIN, GET_MAX at configuration | nothing (the clamp's range)                            | -                    | AClientsBlockCannotChangeWhatTheConfigurationRead; L4Device.ALevelOutsideTheRange... |
// | uClientValue                           | 0 at configuration                | nothing (no program writes it; a client's word would   | -                    | AClientsBlockCannotChangeWhatTheConfigurationRead |
// |                                        |                                   | be shown to every client and stored as the driver's)   |                      |      |
// | cVolume[i].cur of an endpoint applied  | GET_CUR; the unit's SET_CUR       | mute, volume, data-source requests (the block); the    | value in force       | ARefusedLevelOrMute...; ControlBlockRule |
// |   (every one of a mixing group, the    |                                   | level clamped to min..max (a range with min >= max is  |                      |      |
// |   chosen one of a selector group)      |                                   | unknown: as asked)                                     |                      |      |
// | cVolume[i].cur of an endpoint not      | as above                          | nothing (not sent, so not recorded)                    | -                    | ControlBlockRule |
// |   chosen, or beyond the channels       |                                   |                                                        |                      |      |
// | iMute (endpoint with a mute)           | GET_CUR; SET_CUR                  | the block's requests; 0 or 1                           | value in force       | ARefusedLevelOrMute...; ControlBlockRule |
// | iSelector of a selector group          | the unit's GET_CUR (or the layout)| the block's requests; one bit of an endpoint the group | value in force       | L4Device.ASelectionOfTwoEndpointsOrBeyondTheGroupIsRefused; ControlBlockRule |
// |                                        |                                   | has (the unit's SET_CUR; recorded where no unit)       |                      |      |
// | iSelector of a mixing group            | 0 (L3: the interface the output   | the block's requests; one bit of an endpoint the group | value in force       | ControlBlockRule |
// |                                        | runs on at configuration)         | has, or 0, recorded only (every endpoint is active; the|                      |      |
// |                                        |                                   | device library shows it as the data source). L3: the  |                      | AnOutputInterfaceChoiceKeepsTheStreamRunningBothWays |
// |                                        |                                   | output interface, one with the stream's alternate     |                      |      |
// | cSync.iCurrent                         | the layout                        | the block's requests; bits of the sources it has       | value in force       | LayoutPaths.SyncChoice...; ControlBlockRule |
// | iMonitor (device with a monitor)       | the device's read or the layout   | Req_UpdateMonitorStatus, the block's requests; the     | value in force       | AMonitorValueTheMatrixHasNotIsRefused; ARefusedMonitorOrRouting...; ControlBlockRule |
// |                                        |                                   | monitor matrix 0, 1, 12, 34, the others 0 or 1         |                      |      |
// | iSelvornRouting                        | the output choice (Selvorn: 1 for | Req_UpdateSelvornRouting (0 or 1, sent as the output   | value in force, and  | TheSelvornRoutingIsSentAndReadBackOrRefused; ControlBlockRule |
// |                                        | the second output), else 0        | choice), the output choice of the block's requests     | the output choice    |      |
//
// Every application is all or nothing: when the device refuses one control
// of it, what it took of the others is set back (usbApplyDeviceControls),
// so a refused request leaves the record, and the device, as they were.
#include "drivers/common/DeviceIdentities.h"
#include "drivers/common/SharedRecords.h"
#include "drivers/kernel/support/KernelNamespace.h"

#include <cstdint>

TALVO_KERNEL_BEGIN

// The endpoint asked for: the record's, with the mute and the channels'
// levels of the client's block.
XsEndpoint requestedEndpoint(const XsEndpoint& inForce, const XsEndpoint& asked);
// The group asked for: the record's, with the choice (selector groups) and
// the applied endpoints' requests of the client's block.
XsControlGroup requestedGroup(const XsControlGroup& inForce, const XsControlGroup& asked);
// The whole block asked for.
XsDeviceControls requestedControls(const XsDeviceControls& inForce, const XsDeviceControls& asked);

// The endpoint a selector group's one-hot choice names: 0..count-1, or -1
// for no bit, several bits or a bit beyond the group.
int chosenEndpoint(uint8_t selector, unsigned count);
// Whether the device's monitor takes `value` (the monitor matrix codes 1,
// 12 and 34 and 0 for off; the other monitors are on or off).
bool monitorValueAllowed(ControlLayout layout, uint32_t value);

TALVO_KERNEL_END
