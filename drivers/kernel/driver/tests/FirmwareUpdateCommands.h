#pragma once
// What a client may send while the device is in firmware-update mode, and
// what the driver answers there: the device commands and driver requests
// that would reach the device (a register, a codec, the control port, a
// control request, the audio-class controls, the mixer, the Varnak map or
// name, a re-enumeration) or its configuration or stream are refused; the
// others answer from the driver's own state. Records that ask for a change,
// as a client would send them. For the kernel driver's tests on the rig and
// on its own bus (user-side records only).
#include "drivers/common/SharedRecords.h"

#include <cstring>
#include <map>

namespace firmwareupdate {

// Refused with kIOReturnBadArgument, the record unchanged (the audio
// client's Req_Dispatch answers success and shows the refusal in the record
// only, as it does for every command).
inline const std::map<uint32_t, const char*>& RefusedCommands()
{
    static const std::map<uint32_t, const char*> commands = {
        {EJV_SetDigitalOutSelector, "digital output selector"},
        {EJV_SetCpldByte, "CPLD byte"},
        {EJV_SetChannelSettings, "channel settings"},
        {EJV_SetClockSource, "clock source"},
        {EJV_SetUSB1Mode, "USB 1 mode"},
        {EJV_SetDigitalOutMode, "digital output mode"},
        {EJV_DeviceRequest, "control request"},
        {EJV_SendCPortData, "control port data"},
        {EJV_ResumeStreaming, "resume streaming"},
        {EJV_SuspendStreaming, "suspend streaming"},
        {EJV_SetWMCodecValues, "codec register"},
        {EJV_SetVarnakChannelMap, "Varnak channel map"},
        {EJV_SetVarnakConfigAndChannelMap, "Varnak configuration"},
        {EJV_SetVarnakDeviceName, "Varnak device name"},
        {EJV_ReEnumerateDevice, "re-enumeration"},
    };
    return commands;
}

// Refused with kIOReturnNotPrivileged. The configure request keeps its own
// refusal (kIOReturnError).
inline const std::map<uint32_t, const char*>& RefusedRequests()
{
    static const std::map<uint32_t, const char*> requests = {
        {Req_PrepareNewConfigRegular, "new configuration"},
        {Req_PrepareNewConfigAnonymous, "anonymous new configuration"},
        {Req_UpdateMuteStatus, "mute"},
        {Req_UpdateMonitorStatus, "monitor"},
        {Req_UpdateVolumeStatus, "volume"},
        {Req_stdOrVendorRequest, "control request"},
        {Req_UpdateDataSourceSelector, "data source"},
        {Req_HandleStreamBroken1, "recovery stage 1"},
        {Req_HandleStreamBroken2, "recovery stage 2"},
        {Req_ReEnumerateDevice, "re-enumeration"},
        {Req_UpdateSelvornRouting, "routing"},
        {Req_SetMixerMode, "mixer mode"},
        {Req_SetMixerValues, "mixer values"},
        {Req_SystemSleep, "sleep request"},
    };
    return requests;
}

// The last command code the driver knows, and some beyond it.
constexpr uint32_t kCommandsSwept = EJV_ReEnumerateDevice + 4;

// The status register the control requests below would write.
constexpr uint8_t kRegisterRequest = 0x49;
constexpr uint8_t kStatusIndex = 0;

inline void WriteStatusRegister(OSXControlRequest& r)
{
    r = OSXControlRequest{};
    r.wValue = 0x7F;
    r.wIndex = kStatusIndex;
    r.direction = kDirectionOut;
    r.type = kLevelVendor;
    r.recipient = kRecipientDevice;
    r.bRequest = kRegisterRequest;
}

// A device command whose arguments ask for a change.
inline JV_Dispatch CommandRecord(uint32_t code)
{
    JV_Dispatch c{};
    c.command() = code;
    for (uint32_t i = 1; i < 8; ++i)
        c.words[i] = 1;
    switch (code) {
    case EJV_SetChannelSettings:
    case EJV_SetVarnakConfigAndChannelMap:
        c.words[1] = 48000, c.words[2] = 2, c.words[3] = 24, c.words[4] = 2, c.words[5] = 24;
        break;
    case EJV_SetCpldByte: c.bytes[4] = 0x18; break;
    case EJV_DeviceRequest: {
        OSXControlRequest r;
        WriteStatusRegister(r);
        static_assert(sizeof r == 152, "the control block of a device command");
        std::memcpy(c.bytes + 4, &r, sizeof r);
        break;
    }
    case EJV_SendCPortData: c.bytes[4] = 3, c.bytes[5] = 0x10, c.bytes[6] = 0x20, c.bytes[7] = 0x30; break;
    case EJV_SetWMCodecValues: c.halves[2] = 0, c.halves[3] = 5, c.halves[4] = 0x1FF; break;
    case EJV_SetVarnakDeviceName: std::memcpy(c.bytes + 4, "Update", 7); break;
    default: break;
    }
    return c;
}

// A driver request record that asks for a change; `settings`: the device's.
inline OSXDispatch RequestRecord(uint32_t code, const JvChannelSettings& settings)
{
    OSXDispatch r{};
    r.iReq = code;
    switch (code) {
    case Req_PrepareNewConfigRegular:
    case Req_PrepareNewConfigAnonymous:
        r.body.settings = settings;
        r.body.settings.iFrequency = settings.iFrequency == 48000 ? 44100 : 48000;
        break;
    case Req_stdOrVendorRequest: WriteStatusRegister(r.body.control); break;
    case Req_SetMixerMode: r.body.bytes[0] = 1, r.body.bytes[1] = 0; break;
    case Req_SetMixerValues: r.body.bytes[0] = 3, r.body.bytes[2] = 5; break;
    case Req_UpdateMonitorStatus:
    case Req_UpdateSelvornRouting: r.body.words[0] = 1; break;
    default: break;
    }
    return r;
}

} // namespace firmwareupdate
