// The device command interpreter (JV_Dispatch): settings, exclusive
// ownership, control requests, meters, codec registers and the Varnak
// configuration, on one record in place.
#include "drivers/kernel/driver/QvDevice.h"
#include "drivers/kernel/driver/DriverTestPoints.h"
#include "drivers/tools/StepLog.h"
#include "drivers/kernel/driver/QvKernelDeviceTalvo.h"
#include "drivers/kernel/support/QvIOTrace.h"
#include "platform/iokit/kernel/IOLib.h"
#include "platform/usb/IOUSBDevice.h"

#include <cstring>

TALVO_KERNEL_BEGIN

namespace {

// The upper bound tested before the switch. A command numbered above this one is refused even if
// it has a case, so the bound must move with the enumeration.
constexpr uint32_t kLastCommand = EJV_ReEnumerateDevice;
constexpr uint32_t kCodecs = 4;
constexpr uint32_t kCodecRegisters = 22;
constexpr uint32_t kPeaks = 32;
// Also sizes the packet table, which has one column more than this for zero channels. The channel
// counts of a request must be checked against it before they index the table.
constexpr uint32_t kVarnakMaxChannels = 8;
// Marks a channel count with no possible packet size. Being far above the 1023 limit per
// direction, it makes the ordinary bandwidth test refuse 7 or 8 channels of 24 bits without a case
// of its own.
constexpr uint16_t kImpossible = 65535;

// Bytes per packet of a Varnak stream by channel count: [table][24-bit row][channels].
constexpr uint16_t kVarnakPacketSizes[2][2][kVarnakMaxChannels + 1] = {
    {{54, 250, 250, 446, 446, 642, 642, 838, 838}, {54, 348, 348, 642, 642, 936, 936, kImpossible, kImpossible}},
    {{22, 218, 218, 414, 414, 610, 610, 806, 806}, {86, 380, 380, 674, 674, 968, 968, kImpossible, kImpossible}},
};

// The control-request block of a device command (4 bytes into the record).
struct CommandControlRequest {
    uint8_t data[128];
    uint32_t length;
    uint16_t wValue;
    uint16_t wIndex;
    uint32_t direction;
    uint32_t type;
    uint32_t recipient;
    uint32_t bRequest;
};
// The struct is copied as raw bytes to and from the record, so its layout is part of the
// interface: 128 + 4 + 2 + 2 + 4 * 4 = 152 leaves no room for padding.
static_assert(sizeof(CommandControlRequest) == 152);

// The device commands firmware-update mode refuses (kIOReturnBadArgument,
// the record unchanged): each would reach the device (a register, a codec,
// the control port, the Varnak map or name, a control request, its
// re-enumeration) or its configuration or stream while the update owns it.
// Every other command answers from the driver's own state (see the table in
// UserClients.h).
constexpr QvDevice::UpdateRefusal kRefusedInUpdate[] = {
    {EJV_SetDigitalOutSelector, "EJV_SetDigitalOutSelector"},
    {EJV_SetCpldByte, "EJV_SetCpldByte"},
    {EJV_SetChannelSettings, "EJV_SetChannelSettings"},
    {EJV_SetClockSource, "EJV_SetClockSource"},
    {EJV_SetUSB1Mode, "EJV_SetUSB1Mode"},
    {EJV_SetDigitalOutMode, "EJV_SetDigitalOutMode"},
    {EJV_DeviceRequest, "EJV_DeviceRequest"},
    {EJV_SendCPortData, "EJV_SendCPortData"},
    {EJV_ResumeStreaming, "EJV_ResumeStreaming"},
    {EJV_SuspendStreaming, "EJV_SuspendStreaming"},
    {EJV_SetWMCodecValues, "EJV_SetWMCodecValues"},
    {EJV_SetVarnakChannelMap, "EJV_SetVarnakChannelMap"},
    {EJV_SetVarnakConfigAndChannelMap, "EJV_SetVarnakConfigAndChannelMap"},
    {EJV_SetVarnakDeviceName, "EJV_SetVarnakDeviceName"},
    {EJV_ReEnumerateDevice, "EJV_ReEnumerateDevice"},
};

// Clears limit + 1 bytes and copies at most limit, so the text always ends in a zero: a limit of
// 255 touches bytes 4 to 259. A null text gives an empty string.
void copyText(JV_Dispatch& c, const char* text, size_t limit)
{
    std::memset(c.bytes + 4, 0, limit + 1);
    if (text)
        std::memcpy(c.bytes + 4, text, strnlen(text, limit));
}

} // namespace

// Arguments and answers share the record from byte 4 on, seen as w[1], halves[2] or bytes[4] as
// the command needs. An answer therefore overwrites an argument, and a case must read what it
// needs before it writes. The range and firmware-update checks come before the switch, so a
// command they refuse changes nothing.
IOReturn QvDevice::dispatchFunction(uint64_t client, JV_Dispatch& c)
{
    QvIOTrace t(nullptr, 0);
    const uint32_t command = c.command();
    uint32_t* w = c.words;
    JvZkExtData& z = getZkExtData();
    DriverSM* sm = getDriverSM();
    if (command > kLastCommand)
        return kIOReturnBadArgument;
    if (refusedInFirmwareUpdate(command, kRefusedInUpdate))
        return kIOReturnBadArgument;

    switch (command) {
    case EJV_Nop0:
    case EJV_Nop1: return kIOReturnSuccess;
    case EJV_GetDigitalOutSelector: w[1] = z.mDigitalOutSelector; return kIOReturnSuccess;
    case EJV_SetDigitalOutSelector:
        setDigitalOutSelector(w[1]);
        // Published after the setter has run, so the property carries the new choice; the other
        // setters of this data keep the same order.
        mService.setZkExtDataProperty();
        return kIOReturnSuccess;
    case EJV_GetCpldByte: c.bytes[4] = mCpldByte; return kIOReturnSuccess;
    case EJV_SetCpldByte: return setCpldByte(c.bytes[4]);
    case EJV_GetChannelSettings: {
        const JvChannelSettings& s = getCurrentSettings();
        w[1] = s.iFrequency;
        w[2] = s.iInChannels;
        w[3] = s.iInResolution;
        w[4] = s.iOutChannels;
        w[5] = s.iOutResolution;
        return kIOReturnSuccess;
    }
    case EJV_SetChannelSettings: {
        if (!sm)
            return kIOReturnIOError;
        {
            // Inside the stream gate: an attaching client reads them there.
            StreamGate::Held gate(mStreamGate);
            JvChannelSettings& s = sm->mChannelSettings;
            s.iFrequency = w[1];
            s.iInChannels = w[2];
            s.iInResolution = w[3];
            s.iOutChannels = w[4];
            s.iOutResolution = w[5];
            s.uConfiguration = 0;
        }
        // The gate has been released by the closing brace above before this request is made. The
        // stream is started only after a configuration that succeeded, and a failure of any kind
        // is answered as kIOReturnIOError.
        if (mService.reqConfigureDevice() != kIOReturnSuccess)
            return kIOReturnIOError;
        startStreamAfterConfig();
        return kIOReturnSuccess;
    }
    case EJV_Answer3: w[1] = 3; return kIOReturnSuccess;
    case EJV_MultiplyBy4: w[1] = w[1] * 4; return kIOReturnSuccess;
    case EJV_Answer8: w[1] = 8; return kIOReturnSuccess;
    case EJV_Answer12: w[1] = 12; return kIOReturnSuccess;
    case EJV_GetClockSourceSetting:
        // w[1] is the index on the way in and the setting on the way out. It must lie in 0 to 2
        // before it is used to read the array.
        if (w[1] > 2)
            return kIOReturnBadArgument;
        w[1] = mDeviceSpecific.mClockSourceSettings[w[1]];
        return kIOReturnSuccess;
    case EJV_GetClockSource: w[1] = z.mClockSource; return kIOReturnSuccess;
    case EJV_SetClockSource:
        t.trace("EJV_SetClockSource", int(w[1]));
        // The answer is what the setter returns, not an echo of the request, so the client should
        // read w[1] back.
        w[1] = setClockSource(w[1]);
        mService.setZkExtDataProperty();
        // The sender lets the client that asked tell its own change apart.
        stcNotify(STC_SampleCkSrcChanged, 0, client);
        return kIOReturnSuccess;
    case EJV_GetDigitalStatus:
        // The first word tells where the rate in the second comes from: 2 with the frequency of
        // the digital lock, or 1 with the frequency of the current settings when there is no lock.
        if (z.mDigitalLock) {
            w[1] = 2;
            w[2] = z.mDigitalLockFrequency;
        } else {
            w[1] = 1;
            w[2] = getCurrentSettings().iFrequency;
        }
        return kIOReturnSuccess;
    case EJV_GetVendorName: copyText(c, sm ? sm->mVendorName : nullptr, 255); return kIOReturnSuccess;
    case EJV_GetDeviceName: copyText(c, sm ? sm->mDisplayName : nullptr, 255); return kIOReturnSuccess;
    case EJV_IsUSB2Device: w[1] = mIsUSB2 ? 1 : 0; return kIOReturnSuccess;
    case EJV_GetDeviceIDs: std::memcpy(c.bytes + 4, &m_DeviceDescriptor, sizeof m_DeviceDescriptor); return kIOReturnSuccess;
    case EJV_GetDriverVersion:
        IOLog("Driver QvKernelDeviceTalvo Version: %08X\n", kUSBVersion);
        w[1] = kUSBVersion;
        return kIOReturnSuccess;
    case EJV_GetFirmwareVersion: w[1] = mFirmwareVersion; return kIOReturnSuccess;
    case EJV_GetFirmwareVersionString: {
        // The text starts at byte 4 of the stored 16-byte reply.
        std::memset(c.bytes + 4, 0, 16);
        // Copies 16 - 4 - 1 = 11 characters of the stored reply. The 16 bytes cleared just above
        // supply the terminating zero, even when the reply has none.
        std::memcpy(c.bytes + 4, mFirmwareVersionReply + 4, sizeof mFirmwareVersionReply - 4 - 1);
        IOLog("USB: %s %s\n", "onDispatchStreaming Firmware Version String is", reinterpret_cast<char*>(c.bytes + 4));
        return kIOReturnSuccess;
    }
    case EJV_GetUSB1Mode: w[1] = z.mUSB1Mode; return kIOReturnSuccess;
    case EJV_SetUSB1Mode:
        w[1] = setUSB1Mode(w[1]);
        mService.setZkExtDataProperty();
        return kIOReturnSuccess;
    case EJV_GetDigitalOutMode: w[1] = z.mDigitalOutMode; return kIOReturnSuccess;
    case EJV_SetDigitalOutMode:
        w[1] = setDigitalOutMode(w[1]);
        mService.setZkExtDataProperty();
        stcNotify(STC_DigiOutModeChanged, 0, client);
        return kIOReturnSuccess;
    case EJV_GetInputsExclusive:
    case EJV_SetInputsExclusive:
    case EJV_GetOutputsExclusive:
    case EJV_SetOutputsExclusive: {
        // Owner 0 means that nobody holds the inputs or outputs. A caller without a client number
        // would match that in the comparison below and be told it is the owner.
        if (!client)
            return kIOReturnNotOpen;
        const bool inputs = command == EJV_GetInputsExclusive || command == EJV_SetInputsExclusive;
        const bool set = command == EJV_SetInputsExclusive || command == EJV_SetOutputsExclusive;
        if (!sm) {
            w[1] = 0;
            return kIOReturnSuccess;
        }
        SharedU64& owner = inputs ? sm->mInputsExclusiveOwner : sm->mOutputsExclusiveOwner;
        if (set) {
            // Cleared before it is set: the device library's IO cycle tests
            // the owner for 0 without a lock (SharedU64::readsZero).
            owner = 0;
            if (w[1] != 0)
                owner = client;
        }
        // Answers only whether this client is the owner: 0 covers both a free owner and one held
        // by another client.
        w[1] = owner.load() == client ? 1 : 0;
        return kIOReturnSuccess;
    }
    case EJV_EnterFirmwareUpdateMode:
        if (!mFirmwareUpdateMode) {
            IOLog("USB: %s\n", "enter firmware update mode");
            // The flag goes up before the clients are told and the stream is stopped, so by then
            // the commands in the table above are already refused. A repeated enter neither
            // notifies nor stops again.
            mFirmwareUpdateMode = true;
            stcNotify(STC_FirmwareUpdateMode, 0);
            stopStreaming(true);
        }
        return kIOReturnSuccess;
    case EJV_DeviceRequest: {
        t.trace("EJV_DeviceRequest");
        CommandControlRequest r;
        // The checks and the request both use this local copy, so the length tested is the length
        // sent.
        std::memcpy(&r, c.bytes + 4, sizeof r);
        // The data area holds 128 bytes; a longer request is never sent.
        if (r.length > sizeof r.data || (r.direction != kDirectionOut && r.direction != kDirectionIn))
            return kIOReturnBadArgument;
        // The masks keep each value in its own field of the USB request type, type in bits 5 and 6
        // and recipient in bits 0 to 4. Neither can then alter the direction checked above. Five
        // tries allow up to six sends.
        IOReturn status = mService.deviceRequest(r.direction, r.type & 0x60, r.recipient & 0x1F, uint8_t(r.bRequest),
                                                 r.wValue, r.wIndex, r.data, r.length, false, 5);
        if (status == kIOReturnSuccess)
            t.trace("m_cKernelDevice.deviceRequest success with length", int(r.length));
        else
            t.tracex("m_cKernelDevice.deviceRequest failed with status", int(status));
        // Copied back after a failure as well. After a successful read r.length holds the number
        // of bytes received, which is how the client learns how much of the data area is filled.
        std::memcpy(c.bytes + 4, &r, sizeof r);
        return status;
    }
    case EJV_ReadLevelInfo: {
        t.trace("EJV_ReadLevelInfo");
        uint8_t info[64];
        // Read into a local buffer first, so a failed read leaves the client's record as it came.
        if (!readLevelInfo(info))
            return kIOReturnBadArgument;
        std::memcpy(c.bytes + 4, info, sizeof info);
        return kIOReturnSuccess;
    }
    case EJV_SendCPortData: {
        t.trace("EJV_SendCPortData");
        const uint32_t length = c.bytes[4];
        // The data follows the length byte and must lie within the record.
        if (length > sizeof c.bytes - 5)
            return kIOReturnBadArgument;
        return sendCPort(c.bytes + 5, length) ? kIOReturnSuccess : kIOReturnBadArgument;
    }
    case EJV_ResumeStreaming:
        t.trace("EJV_ResumeStreaming");
        resumeStreaming();
        return kIOReturnSuccess;
    case EJV_SuspendStreaming:
        t.trace("EJV_SuspendStreaming");
        w[1] = suspendStreaming() ? 1 : 0;
        return kIOReturnSuccess;
    case EJV_GetRouting: {
        const uint32_t index = w[2];
        // The default answer for an index out of range is the index itself: output 4 answers 4. A
        // non-zero w[1] picks the three input routes, zero the two output routes.
        w[3] = index;
        if (w[1] != 0 && index < 3)
            w[3] = z.mRoutingIn[index];
        else if (w[1] == 0 && index < 2)
            w[3] = z.mRoutingOut[index];
        return kIOReturnSuccess;
    }
    case EJV_SetRouting: {
        const uint32_t index = w[2];
        // The input post-processor and the output coder are read by the
        // service pass and the transfer completions while a stream runs: they
        // change inside the stream gate with the pass held off, as the bulk
        // encoder does (changeDMAEncoder), so no pass or completion meets a
        // choice half made (the post-processor was a plain pointer written
        // beside the pass that reads it).
        {
            StreamGate::Held gate(mStreamGate);
            // Paired with the serviceUnlock at the end of this block. A return added between the
            // two would leave the service pass held off for good.
            holdServicePass();
            reachTestPoint(DriverTestPoint::RoutingCodersChoosing);
            if (w[1] != 0) {
                // An index out of range stores nothing, yet the post-processor is still chosen
                // again from the routes as they stand. The output branch below treats its coder
                // alike.
                if (index < 3)
                    z.mRoutingIn[index] = w[3];
                selectInputPostprocessor();
            } else {
                if (index < 2)
                    z.mRoutingOut[index] = w[3];
                chooseISOOutEncoder();
            }
            mRTThread.serviceUnlock();
        }
        mService.setZkExtDataProperty();
        return kIOReturnSuccess;
    }
    case EJV_GetWMCodecValues:
    case EJV_SetWMCodecValues: {
        // The 16-bit view puts the codec at byte 4, the register at byte 6 and the value at byte
        // 8.
        const uint16_t codec = c.halves[2];
        const uint16_t reg = c.halves[3];
        // The cache holds 4 codecs of 22 registers; other numbers are refused.
        if (codec >= kCodecs || reg >= kCodecRegisters)
            return kIOReturnBadArgument;
        if (command == EJV_GetWMCodecValues) {
            t.trace("EJV_GetWMCodecValues");
            c.halves[4] = mWolfsonRegisters[codec][reg];
            return kIOReturnSuccess;
        }
        t.trace("EJV_SetWMCodecValues");
        // The cache and its property hold only what the device took.
        const IOReturn written = writeWolfsonRegister(codec, reg, c.halves[4]);
        if (written != kIOReturnSuccess)
            return written;
        mWolfsonRegisters[codec][reg] = c.halves[4];
        // By now the device and the cache hold the new value, so a property that can't be written
        // is logged and the command still succeeds.
        logIfFailed(mService.setProperty("WolfsonRegisters", mWolfsonRegisters, sizeof mWolfsonRegisters), "setProperty WolfsonRegisters");
        return kIOReturnSuccess;
    }
    case EJV_GetHogID:
        t.trace("EJV_GetHogID", mHogOwner);
        // The owner is signed but travels as an unsigned word. The casts here and in the setter
        // keep its bits, so -1 goes out as 0xFFFFFFFF and comes back as -1.
        w[1] = uint32_t(mHogOwner);
        return kIOReturnSuccess;
    case EJV_SetHogID:
        t.trace("EJV_SetHogID");
        mHogOwner = int32_t(w[1]);
        IOLog("EJV_SetHogID %d\n", mHogOwner);
        stcNotify(STC_HOGMODECHANGED, 0);
        return kIOReturnSuccess;
    case EJV_GetStatus:
        IOLog("Requesting status: 0x%08x\n", mService.mConfigureStatus);
        w[1] = mService.mConfigureStatus;
        return kIOReturnSuccess;
    case EJV_Get_Registers:
        // Byte 4 gives the number of registers that follow, and each is cut to its low 8 bits.
        c.bytes[4] = 3;
        for (int i = 0; i < 3; ++i)
            c.bytes[5 + i] = uint8_t(mRegisters[i]);
        t.trace("EJV_Get_Registers");
        return kIOReturnSuccess;
    case EJV_ReadOutputPeaks: {
        int32_t peaks[kPeaks];
        readOutputPeaks(peaks);
        std::memcpy(&w[1], peaks, sizeof peaks);
        return kIOReturnSuccess;
    }
    case EJV_GetDriverVersionString:
        IOLog("Driver QvKernelDeviceTalvo Version: %s\n", QvKernelDeviceTalvo::kVersionText);
        copyText(c, QvKernelDeviceTalvo::kVersionText, 16);
        return kIOReturnSuccess;
    case EJV_GetVarnakChannelMap: {
        JV_Varnak_ChannelMap map;
        getVarnakChannelMap(map);
        std::memcpy(c.bytes + 4, &map, sizeof map);
        return kIOReturnSuccess;
    }
    case EJV_SetVarnakChannelMap: {
        JV_Varnak_ChannelMap map;
        std::memcpy(&map, c.bytes + 4, sizeof map);
        // The map is read again after the set, so the client receives the one now held rather than
        // its own request.
        setVarnakChannelMap(map, true);
        getVarnakChannelMap(map);
        std::memcpy(c.bytes + 4, &map, sizeof map);
        return kIOReturnSuccess;
    }
    case EJV_GetVarnakUID: std::memcpy(c.bytes + 4, &mVarnakDeviceUID, 8); return kIOReturnSuccess;
    case EJV_SetVarnakConfigAndChannelMap: return setVarnakConfiguration(c);
    case EJV_GetVarnakConfigAndChannelMap: {
        JV_Varnak_ConfigAndMap config;
        getVarnakConfigAndChannelMap(config);
        std::memcpy(c.bytes + 4, &config, sizeof config);
        return kIOReturnSuccess;
    }
    case EJV_GetVarnakDeviceName:
        std::memcpy(c.bytes + 4, mVarnakDeviceName, sizeof mVarnakDeviceName);
        // Ends the text after at most 32 characters, bytes 4 to 35, even if the stored name fills
        // its array.
        c.bytes[36] = 0;
        return kIOReturnSuccess;
    case EJV_SetVarnakDeviceName:
        // Terminates the client's text before it is handed on as a C string, which limits the name
        // to 255 characters from byte 4.
        c.bytes[259] = 0;
        return setVarnakDeviceName(reinterpret_cast<const char*>(c.bytes + 4));
    case EJV_ReadInputPeaks:
        std::memcpy(&w[1], mInputPeaks, sizeof mInputPeaks);
        // Reading resets the meters, so each answer covers the time since the last read. Two
        // clients polling this command take peaks from each other.
        std::memset(mInputPeaks, 0, sizeof mInputPeaks);
        return kIOReturnSuccess;
    case EJV_Set_VarnakSystemAudioDevice:
        IOLog("EJV_Set_VarnakSystemAudioDevice mVarnakDeviceUID=%016llX\n", (unsigned long long)mVarnakDeviceUID);
        // The property is written before the notification, so a client that reacts by reading it
        // finds the new device.
        logIfFailed(mService.setProperty(kPropertySystemAudioDevice, &mVarnakDeviceUID, sizeof mVarnakDeviceUID), "setProperty kPropertySystemAudioDevice");
        stcNotify(STC_VarnakSystemAudioDevice, 0);
        return kIOReturnSuccess;
    case EJV_ReEnumerateDevice:
        IOLog("EJV_ReEnumerateDevice\n");
        if (IOUSBDevice* usb = mService.getUSBDevice())
            logIfRefused(usb->ReEnumerateDevice(0), "ReEnumerateDevice");
        return kIOReturnSuccess;
    default: return kIOReturnBadArgument;
    }
}

// Checks a requested format against the packet tables and bandwidth limits, applies it, and puts
// the previous one back if the device does not end up configured. On success and refusal alike the
// record is left holding the configuration in force, so the client can resynchronise from the
// answer.
IOReturn QvDevice::setVarnakConfiguration(JV_Dispatch& c)
{
    JV_Varnak_ConfigAndMap request;
    std::memcpy(&request, c.bytes + 4, sizeof request);
    JV_Varnak_ConfigAndMap previous;
    getVarnakConfigAndChannelMap(previous);
    const JV_Varnak_ChannelMap& m = request.mChannelMap;
    IOLog("Requested config&channel :%16llX %16llX\n",
          (unsigned long long)(uint64_t(m.mInputCodes[1]) << 32 | m.mInputCodes[0]),
          (unsigned long long)(uint64_t(m.mOutputCodes[1]) << 32 | m.mOutputCodes[0]));
    // Reads the configuration at the moment of refusal instead of reusing the one saved above, so
    // after a rollback the client sees what the rollback achieved.
    auto refuse = [&] {
        JV_Varnak_ConfigAndMap inForce;
        getVarnakConfigAndChannelMap(inForce);
        std::memcpy(c.bytes + 4, &inForce, sizeof inForce);
        return kIOReturnBadArgument;
    };
    // The tables know up to 8 channels each way.
    if (request.mInputChannels > kVarnakMaxChannels || request.mOutputChannels > kVarnakMaxChannels)
        return refuse();
    IOLog("m_uBcdDevice is %d\n", m_DeviceDescriptor.bcdDevice);
    const bool newSizes = m_DeviceDescriptor.bcdDevice >= 2;
    if (newSizes)
        IOLog("Using new PD sizes\n");
    const auto& table = kVarnakPacketSizes[newSizes ? 1 : 0];
    // A depth of 16 takes the first row and any other depth the second. With the newer sizes, 2
    // channels of 24 bits need 380 bytes per packet and 4 need 674. Zero channels still have a
    // size, 22 or 86, which counts in the total.
    const int32_t in = table[request.mInputBits == 16 ? 0 : 1][request.mInputChannels];
    const int32_t out = table[request.mOutputBits == 16 ? 0 : 1][request.mOutputChannels];
    const int32_t total = in + out;
    // Counts the bytes of one sample across all channels, widened to 64 bits before multiplying so
    // that a large requested depth can't overflow. Two channels in and four out at 24 bits give 6
    // + 12 = 18.
    const int64_t segments = int64_t(request.mInputBits) * request.mInputChannels / 8 +
                             int64_t(request.mOutputBits) * request.mOutputChannels / 8;
    IOLog("Varnak: Requested bandwidth in %d, out %d total %d, totalChannels %d segments %d\n", in, out, total,
          request.mInputChannels + request.mOutputChannels, int(segments));
    // The limits catch different formats. With the newer sizes, 4 in and 4 out at 24 bits total
    // 1348 and exceed 1308. Six each way at 16 bits total only 1220 but make 24 segments, above
    // 20.
    if (in > 1023 || out > 1023 || total > 1308 || segments > 20)
        return refuse();
    // This call gives no result to test, so success is judged from the configured flag read just
    // after it. A missing shared record counts as not configured.
    setVarnakConfigAndChannelMap(request);
    DriverSM* sm = getDriverSM();
    const uint32_t configured = sm ? sm->bIsConfigured.load() : 0;
    IOLog("Set_Varnak_ConfigAndChannelMap after setVarnakConfigAndChannelMap bIsConfigured=%d\n", configured);
    if (!configured) {
        // The old configuration must go back before refuse runs, since refuse reports whatever is
        // in force when it is called.
        setVarnakConfigAndChannelMap(previous);
        return refuse();
    }
    JV_Varnak_ConfigAndMap inForce;
    getVarnakConfigAndChannelMap(inForce);
    std::memcpy(c.bytes + 4, &inForce, sizeof inForce);
    return kIOReturnSuccess;
}

TALVO_KERNEL_END
