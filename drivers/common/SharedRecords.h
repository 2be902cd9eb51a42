#pragma once
// The records that the kernel driver and its user-space clients share, laid
// out byte for byte as both sides expect them: included by both.
#include "drivers/common/records/AudioRing.h"         // AudioSM, TimeStampsBuffer, VarnakSM
#include "drivers/common/records/DeviceDescription.h" // APIDeviceInfo, JV_DeviceDescriptor
#include "drivers/common/records/DeviceSettings.h"    // JvChannelSettings, JvZkExtData, Varnak map
#include "drivers/common/records/DriverProtocol.h"    // OSXDispatch, JV_Dispatch, JV_StateChange, codes
#include "drivers/common/records/DriverState.h"       // DriverSM, ClientData, XsDeviceControls
