#pragma once
// The request protocol between user space and the kernel driver: the driver
// request record (OSXDispatch) and its codes, the device command record
// (JV_Dispatch) and its codes, the state-change notification (JV_StateChange),
// the user-client types and the shared-memory types.
#include "drivers/common/records/DeviceSettings.h"
#include "drivers/common/records/SharedWords.h"

#include <cstddef>
#include <cstdint>
#include "drivers/common/BuildNamespace.h"

TALVO_COMMON_BEGIN

// ---- codes ---------------------------------------------------------------------------

// Fields of a USB control request, OR-ed into its request-type byte; the
// kernel driver and the device library both name them so.
enum EDirection : uint32_t { kDirectionOut = 0, kDirectionIn = 0x80 };
enum EDRQ_Level : uint32_t { kLevelStandard = 0, kLevelClass = 0x20, kLevelVendor = 0x40 };
enum EDRQ_Recipient : uint32_t {
    kRecipientDevice = 0,
    kRecipientInterface = 1,
    kRecipientEndpoint = 2,
    kRecipientOther = 3
};
// The request byte itself.
using EDRQ_Request = int;

// Driver requests (OSXDispatch::iReq).
enum EDriverRequest : uint32_t {
    Req_ConfigureDevice = 1,
    Req_AttachClient = 2,
    Req_DetachClient = 3,
    Req_GetAPIDeviceInfo = 4,
    Req_PrepareNewConfigRegular = 6,
    Req_PrepareNewConfigAnonymous = 7,
    Req_UpdateMuteStatus = 10,
    Req_UpdateMonitorStatus = 11,
    Req_UpdateVolumeStatus = 12,
    Req_stdOrVendorRequest = 13,
    Req_GetAllocatedBandWidth = 15,
    Req_GetFreeBandWidth = 16,
    Req_GetCanMonitor = 17,
    Req_GetMonitorValue = 18,
    Req_UpdateDataSourceSelector = 19,
    Req_ProcessMidi = 21,
    Req_MidiConnect = 22,
    Req_MidiAttach = 23,
    Reg_SetHALversion = 24,
    Reg_GetHALversion = 25,
    Reg_GetUSBversion = 26,
    Req_getDriverClientID = 27,
    Reg_GetNumHubs = 28,
    Req_getConfigStatus = 29,
    Req_ConnectClient = 30,
    Req_HandleStreamBroken1 = 31,
    Req_HandleStreamBroken2 = 32,
    Req_UserConfigChanged = 33,
    Req_ReEnumerateDevice = 34,
    Req_Dispatch = 35,
    Req_GetSelvornRouting = 36,
    Req_UpdateSelvornRouting = 37,
    Req_SetMixerMode = 38,
    Req_GetMixerValues = 39,
    Req_SetMixerValues = 40,
    Req_GetTimeStamps = 41,
    Req_GetStreamingState = 42,
    Req_SystemSleep = 43,
    Req_SystemWakeUp = 44,
    Req_OpenAsyncVendorInterface = 45,
    Req_CloseAsyncVendorInterface = 46,
    Req_AbortAsyncVendorInterface = 47,
    Req_StartAsyncWrite = 48,
    Req_StartAsyncRead = 49,
};
constexpr uint32_t kFirstDriverRequest = 1;
constexpr uint32_t kLastDriverRequest = 47; // codes outside 1..47 are refused

// The driver's own version word (Reg_GetUSBversion, EJV_GetDriverVersion).
constexpr uint32_t kDriverVersionWord = 0x33020201;

// Device commands (JV_Dispatch word 0).
enum EJVCommand : uint32_t {
    EJV_Nop0 = 0,
    EJV_Nop1 = 1,
    EJV_GetDigitalOutSelector = 2,
    EJV_SetDigitalOutSelector = 3,
    EJV_GetCpldByte = 4,
    EJV_SetCpldByte = 5,
    EJV_GetChannelSettings = 8,
    EJV_SetChannelSettings = 9,
    EJV_Answer3 = 10,
    EJV_MultiplyBy4 = 11,
    EJV_Answer8 = 12,
    EJV_Answer12 = 13,
    EJV_GetClockSourceSetting = 14,
    EJV_GetClockSource = 15,
    EJV_SetClockSource = 16,
    EJV_GetDigitalStatus = 17,
    EJV_GetVendorName = 18,
    EJV_GetDeviceName = 19,
    EJV_IsUSB2Device = 20,
    EJV_GetDeviceIDs = 21,
    EJV_GetDriverVersion = 22,
    EJV_GetFirmwareVersion = 23,
    EJV_GetFirmwareVersionString = 24,
    EJV_GetUSB1Mode = 25,
    EJV_SetUSB1Mode = 26,
    EJV_GetDigitalOutMode = 27,
    EJV_SetDigitalOutMode = 28,
    EJV_GetInputsExclusive = 29,
    EJV_SetInputsExclusive = 30,
    EJV_GetOutputsExclusive = 31,
    EJV_SetOutputsExclusive = 32,
    EJV_EnterFirmwareUpdateMode = 33,
    EJV_DeviceRequest = 34,
    EJV_ReadLevelInfo = 35,
    EJV_SendCPortData = 36,
    EJV_ResumeStreaming = 37,
    EJV_SuspendStreaming = 38,
    EJV_GetRouting = 39,
    EJV_SetRouting = 40,
    EJV_GetWMCodecValues = 41,
    EJV_SetWMCodecValues = 42,
    EJV_GetHogID = 43,
    EJV_SetHogID = 44,
    EJV_GetStatus = 45,
    EJV_Get_Registers = 48,
    EJV_ReadOutputPeaks = 49,
    EJV_SetFootSwitchMode = 52,
    EJV_SetFootSwitchProtocol = 54,
    EJV_SetMixerFractions = 55,
    EJV_SetRoutingMatrix = 56,
    EJV_GetRoutingMatrix = 57,
    EJV_ReadOutputLevelInfo = 60,
    EJV_GetDriverVersionString = 63,
    EJV_GetSerialNumberString = 64,
    EJV_GetVarnakChannelMap = 65,
    EJV_SetVarnakChannelMap = 66,
    EJV_GetVarnakUID = 67,
    EJV_SetVarnakConfigAndChannelMap = 68,
    EJV_GetVarnakConfigAndChannelMap = 69,
    EJV_GetVarnakDeviceName = 70,
    EJV_SetVarnakDeviceName = 71,
    EJV_ReadInputPeaks = 72,
    EJV_Set_VarnakSystemAudioDevice = 73,
    EJV_ReEnumerateDevice = 76,
    EJV_GetPrivateDataClient = 77,
    EJV_SetPrivateDataClient = 78,
};

// State-change codes (JV_StateChange::code).
enum EStateChange : uint32_t {
    STC_STREAM_BROKEN = 2,
    STC_NewConfig = 3,
    STC_ChangeVolume = 6,
    STC_ChangeMute = 7,
    STC_ChangeMonitor = 8,
    STC_ChangeWolfson = 9, // value = codec, extra = register << 16 | register value
    STC_ChangeDataSource = 10,
    STC_ClientAttached = 11, // value = number of attached clients
    STC_ClientDetached = 12,
    STC_STREAM_AT_POWER_ON = 13,
    STC_DeviceConfigured = 14,
    STC_FirmwareUpdateMode = 16,
    STC_HOGMODECHANGED = 32,
    STC_ActivateControlPanel = 35,
    STC_MixerValuesChanged = 48,
    STC_DigiOutModeChanged = 49,
    STC_SampleCkSrcChanged = 50,
    STC_MixerModeChanged = 51,
    STC_INITCOMPLETE = 52,
    STC_SystemSleep = 54,
    STC_StreamResumedAfterWake = 0x10000,
    STC_VarnakChannelMapChanged = 0x20000,
    STC_VarnakDeviceNameChanged = 0x20001,
    STC_VarnakSystemAudioDevice = 0x20002,
};

// The IOKit interest-message type of every JV_StateChange.
constexpr uint32_t kStateChangeMessage = 0xE0000130;

enum EUserClientType : uint32_t {
    UCT_AUDIO = 0,       // the device client library
    UCT_MIDI = 1,
    UCT_CTRL = 2,
    UCT_AUDIOSERVER = 3, // the Core Audio server driver
};

enum ESharedMemoryType : uint32_t {
    SMT_DRIVER = 1,       // DriverSM
    SMT_MIDI = 3,         // the MIDI block (MIDI client)
    SMT_AUDIO_IN = 4,     // input ring (UCT_AUDIO)
    SMT_AUDIO_OUT = 5,    // the calling client's output ring (UCT_AUDIO)
    SMT_AS_AUDIO_IN = 6,  // input ring (UCT_AUDIOSERVER)
    SMT_AS_AUDIO_OUT = 7, // output ring (UCT_AUDIOSERVER)
};

// ---- the driver's service ------------------------------------------------------------

// Class name of the kernel driver's service, one per synthesizer; user space
// matches on it.
constexpr const char* kDriverServiceClass = "QvKernelDeviceTalvo";

// Registry properties of the service.
constexpr const char* kPropertyJvSpecific = "JvSpecific"; // the device-specific feature dictionary
constexpr const char* kPropertyConfigurationData = "kConfigurationData"; // in "JvSpecific": the feature record
constexpr const char* kPropertyChannelSettings = "ChannelSettings";
constexpr const char* kPropertyZkExtData = "ZkExtData";
constexpr const char* kPropertyMixerMode = "MixerMode";
constexpr const char* kPropertyMixerValues = "MixerValues";
constexpr const char* kPropertyMixerKnob = "MixerKnob";
constexpr const char* kPropertyDeviceUID = "deviceUID";
constexpr const char* kPropertySystemAudioDevice = "SystemAudioDevice";

// Method selectors of the user clients that user space calls.
enum EAudioClientMethod : uint32_t {
    kAudioMethodCallDriver = 0,        // one OSXDispatch in, one out (268 bytes each)
    kAudioMethodVendorWriteAsync = 1,  // scalars: read flag, buffer address, length
    kAudioMethodVendorReadAsync = 2,
};
enum EAudioServerClientMethod : uint32_t {
    kAudioServerMethodStartHardware = 2, // in: IO buffer size in frames; out: slot index
    kAudioServerMethodStopHardware = 3,
    kAudioServerMethodCallDriver = 6,    // as kAudioMethodCallDriver
};

// ---- records -----------------------------------------------------------------------------

#pragma pack(push, 4)

// Device command record: word n is the u32 at byte 4n, word 0 the command.
struct JV_Dispatch {
    union {
        uint32_t words[65];
        uint16_t halves[130]; // codec commands: codec at half 2, register at 3, value at 4
        uint8_t bytes[260];
    };

    uint32_t& command() { return words[0]; }
    uint32_t command() const { return words[0]; }
};

// The control request block of Req_stdOrVendorRequest (at record byte 8).
struct OSXControlRequest {
    uint8_t data[128];
    uint32_t length;
    uint16_t wValue;
    uint16_t wIndex;
    uint32_t direction; // 0 host to device, 0x80 device to host
    uint32_t type;      // 0 standard, 0x20 class, 0x40 vendor
    uint32_t recipient;
    uint32_t bRequest;  // low byte used
};

// Driver request record, sent in and received back in place.
struct OSXDispatch {
    uint32_t iReq;
    uint32_t iValue;
    union {
        uint32_t words[65]; // a plain request's result is word 0
        uint8_t bytes[260];
        JV_Dispatch dispatch;
        OSXControlRequest control;
        JvChannelSettings settings;
    } body;

    uint64_t result64() const { return uint64_t(body.words[0]) | (uint64_t(body.words[1]) << 32); }
};

// Kernel state-change notification.
struct JV_StateChange {
    uint32_t size; // 36
    uint32_t code; // EStateChange
    uint32_t value;
    SharedU64 sender; // identity of the user client whose request caused it, or 0
    uint32_t extra;
    uint8_t zero[12];

    static JV_StateChange make(uint32_t code, uint32_t value, uint64_t sender, uint32_t extra)
    {
        JV_StateChange change{};
        change.size = sizeof(JV_StateChange);
        change.code = code;
        change.value = value;
        change.sender = sender;
        change.extra = extra;
        return change;
    }
};

#pragma pack(pop)

static_assert(sizeof(JV_Dispatch) == 260);
static_assert(sizeof(OSXControlRequest) == 152);
static_assert(offsetof(OSXControlRequest, length) == 128);
static_assert(offsetof(OSXControlRequest, wValue) == 132);
static_assert(offsetof(OSXControlRequest, wIndex) == 134);
static_assert(offsetof(OSXControlRequest, direction) == 136);
static_assert(offsetof(OSXControlRequest, type) == 140);
static_assert(offsetof(OSXControlRequest, recipient) == 144);
static_assert(offsetof(OSXControlRequest, bRequest) == 148);
static_assert(sizeof(OSXDispatch) == 268);
static_assert(offsetof(OSXDispatch, iValue) == 4);
static_assert(offsetof(OSXDispatch, body) == 8);
static_assert(offsetof(OSXDispatch, body) + offsetof(OSXControlRequest, length) == 136);
static_assert(offsetof(OSXDispatch, body) + offsetof(OSXControlRequest, bRequest) == 156);
static_assert(sizeof(JV_StateChange) == 36);
static_assert(offsetof(JV_StateChange, code) == 4);
static_assert(offsetof(JV_StateChange, value) == 8);
static_assert(offsetof(JV_StateChange, sender) == 12);
static_assert(offsetof(JV_StateChange, extra) == 20);
static_assert(offsetof(JV_StateChange, zero) == 24);

TALVO_COMMON_END
