// The driver request switch of the audio and audio-server clients, and the
// audio client's asynchronous vendor transfers.
#include "drivers/kernel/driver/DriverRequests.h"
#include "drivers/tools/StepLog.h"

#include "drivers/common/DeviceIdentities.h"
#include "drivers/kernel/driver/DeviceRegisters.h"
#include "drivers/kernel/driver/QvDevice.h"
#include "drivers/kernel/driver/QvKernelDeviceTalvo.h"
#include "drivers/kernel/driver/UserClients.h"
#include "drivers/kernel/support/KernelMemory.h"
#include "drivers/kernel/support/QvIOTrace.h"
#include "platform/iokit/kernel/IOLib.h"
#include "platform/usb/IOUSBDevice.h"
#include "platform/usb/IOUSBPipe.h"

#include <cstring>

namespace {

constexpr uint32_t kInfoChunk = 256;
constexpr uint32_t kLastAudioRequest = Req_AbortAsyncVendorInterface;
constexpr uint32_t kLastAudioServerRequest = Req_SystemWakeUp;
constexpr uint32_t kVendorInterfaceRefused = 3;
constexpr uint8_t kMixerValuesWrite = 84;
constexpr uint8_t kMixerDirectBit = 0x10;

// The driver requests firmware-update mode refuses (kIOReturnNotPrivileged,
// stage 1's refusal): each would reach the device (a control request, the
// audio-class controls, the mixer registers, a re-enumeration, the deep
// sleep) or its configuration or stream while the update owns it. The
// configure request keeps its own refusal (kIOReturnError). See the table in
// UserClients.h.
constexpr QvDevice::UpdateRefusal kRefusedInUpdate[] = {
    {Req_PrepareNewConfigRegular, "Req_PrepareNewConfigRegular"},
    {Req_PrepareNewConfigAnonymous, "Req_PrepareNewConfigAnonymous"},
    {Req_UpdateMuteStatus, "Req_UpdateMuteStatus"},
    {Req_UpdateMonitorStatus, "Req_UpdateMonitorStatus"},
    {Req_UpdateVolumeStatus, "Req_UpdateVolumeStatus"},
    {Req_stdOrVendorRequest, "Req_stdOrVendorRequest"},
    {Req_UpdateDataSourceSelector, "Req_UpdateDataSourceSelector"},
    {Req_HandleStreamBroken1, "Req_HandleStreamBroken1"},
    {Req_HandleStreamBroken2, "Req_HandleStreamBroken2"},
    {Req_ReEnumerateDevice, "Req_ReEnumerateDevice"},
    {Req_UpdateSelvornRouting, "Req_UpdateSelvornRouting"},
    {Req_SetMixerMode, "Req_SetMixerMode"},
    {Req_SetMixerValues, "Req_SetMixerValues"},
    // The sleep's teardown unconfigures the device (and sends the deep sleep
    // to the framework's family). The system's own sleep is no request: the
    // machine sleeps whatever the driver answers, so its teardown still runs.
    {Req_SystemSleep, "system sleep"},
};

bool isMixerProduct(const QvDevice& device, uint16_t product)
{
    const JV_DeviceDescriptor& d = device.m_DeviceDescriptor;
    return d.idVendor == kMixerMakerVendorID && d.idProduct == product;
}

[[nodiscard]] IOReturn getDeviceInfoChunk(QvKernelDeviceTalvo& service, uint32_t index, OSXDispatch& out)
{
    // The offset is formed in 64 bits: a large index must not wrap back
    // into the record.
    const uint64_t offset = uint64_t(index) * kInfoChunk;
    const APIDeviceInfo* info = service.getAPIDeviceInfoPtr();
    if (!info || offset >= sizeof(APIDeviceInfo)) {
        out.iReq = 0;
        return kIOReturnBadArgument;
    }
    const uint64_t left = sizeof(APIDeviceInfo) - offset;
    const uint32_t count = uint32_t(left < kInfoChunk ? left : kInfoChunk);
    out.iReq = count;
    std::memcpy(out.body.bytes, reinterpret_cast<const uint8_t*>(info) + offset, count);
    return kIOReturnSuccess;
}

[[nodiscard]] IOReturn controlRequest(QvKernelDeviceTalvo& service, bool audioServer, const OSXDispatch& request, OSXDispatch& out)
{
    IOLog("USB: %s\n", "Req_stdOrVendorRequest");
    OSXControlRequest control = request.body.control;
    // The data area holds 128 bytes: a longer request is never sent.
    if (control.length > sizeof control.data) {
        IOLog("USB: %s %u\n", "Req_stdOrVendorRequest length too large", control.length);
        return kIOReturnBadArgument;
    }
    if (control.direction != kDirectionOut && control.direction != kDirectionIn) {
        IOLog("USB: %s 0x%X\n", "Req_stdOrVendorRequest bad direction", control.direction);
        return kIOReturnBadArgument;
    }
    uint32_t length = control.length;
    IOReturn status = service.deviceRequest(control.direction, control.type & 0x60, control.recipient & 0x1F,
                                            uint8_t(control.bRequest), control.wValue, control.wIndex,
                                            control.data, length, false, 5);
    if (status != kIOReturnSuccess) {
        IOLog("USB: %s 0x%X\n", "mKernelDevice->deviceRequest failed with status", status);
        return audioServer ? kIOReturnSuccess : kIOReturnBadArgument;
    }
    IOLog("USB: %s %d\n", "mKernelDevice->deviceRequest success with length", length);
    if (control.direction == kDirectionIn && length <= sizeof control.data) {
        out.body.control.length = length;
        std::memcpy(out.body.control.data, control.data, length);
    }
    return kIOReturnSuccess;
}

[[nodiscard]] IOReturn setMixerMode(QvKernelDeviceTalvo& service, QvDevice& device, const OSXDispatch& request)
{
    const uint8_t notify = request.body.bytes[0];
    const uint8_t mode = request.body.bytes[1];
    IOLog("Req_SetMixerMode %d (was %d)\n", mode, device.mMixerMode);
    uint8_t value = 0;
    uint32_t length = 1;
    logIfRefused(service.deviceRequest(kDirectionIn, kLevelVendor, kRecipientDevice, deviceregister::kRequest, 0, 1, &value,
                          length, false, 5), "deviceRequest kDirectionIn");
    logIfFailed(service.setProperty(kPropertyMixerMode, mode, 32), "setProperty kPropertyMixerMode");
    uint8_t next = value & uint8_t(~kMixerDirectBit);
    const bool productA = isMixerProduct(device, kMixerProductA);
    const bool productB = isMixerProduct(device, kMixerProductB);
    if (mode == 1 || mode == 2) {
        if (productA)
            device.setReadChannels(4, 4);
        else if (productB)
            device.setReadChannels(6, 2);
    } else if (mode == 0) {
        device.setReadChannels(2, 2);
        next |= kMixerDirectBit;
    }
    IOLog("USB: Req_SetMixerMode mode %d register 0x%02X (was 0x%02X)\n", mode, next, value);
    device.mMixerRegister = next;
    service.mMixerMode = next;
    if (productA || productB) {
        device.mConfigChanged = true;
        device.mMixerMode = mode;
        if (notify == 1)
            device.stcNotify(STC_MixerModeChanged, 0);
    }
    return kIOReturnSuccess;
}

[[nodiscard]] IOReturn setMixerValues(QvKernelDeviceTalvo& service, QvDevice& device, const OSXDispatch& request,
                        bool audioServer)
{
    int16_t bitmap = 0;
    int16_t knob = 0;
    std::memcpy(&bitmap, request.body.bytes, 2);
    std::memcpy(&knob, request.body.bytes + 2, 2);
    if (audioServer)
        IOLog("Req_SetMixerValues bitmap %02X (%d) knob %02X (%d)\n", bitmap, bitmap, knob, knob);
    else
        IOLog("Req_SetMixerValues bitmap %02X knob %02X\n", bitmap, knob);
    uint32_t length = 0;
    // Values the device refused are not kept, published or told to the
    // other clients, and both clients are answered the error (the audio
    // server's peer only logs it): what is read back is what the device
    // holds.
    const IOReturn sent = service.deviceRequest(kDirectionOut, kLevelVendor, kRecipientDevice, kMixerValuesWrite,
                                                uint16_t(knob), uint16_t(bitmap), nullptr, length, false, 5);
    if (sent != kIOReturnSuccess) {
        IOLog("Req_SetMixerValues refused by the device 0x%X: the values in force stay\n", sent);
        return kIOReturnError;
    }
    device.mMixerBitmap = bitmap;
    device.mMixerKnob = knob;
    logIfFailed(service.setProperty(kPropertyMixerValues, uint16_t(bitmap), 16), "setProperty kPropertyMixerValues");
    logIfFailed(service.setProperty(kPropertyMixerKnob, uint16_t(knob), 16), "setProperty kPropertyMixerKnob");
    device.stcNotify(STC_MixerValuesChanged, 0);
    return kIOReturnSuccess;
}

// The vendor-interface requests of the audio client.
[[nodiscard]] IOReturn vendorInterface(QvDevice& device, uint32_t code, uint64_t client, OSXDispatch& out)
{
    uint32_t reply = 0;
    switch (code) {
    case Req_OpenAsyncVendorInterface:
        IOLog("Req_OpenAsyncVendorInterface\n");
        if (uint64_t none = 0; !device.mVendorInterfaceOwner.compare_exchange_strong(none, client))
            reply = kVendorInterfaceRefused;
        break;
    case Req_CloseAsyncVendorInterface:
        IOLog("Req_CloseAsyncVendorInterface\n");
        if (uint64_t owner = client; !device.mVendorInterfaceOwner.compare_exchange_strong(owner, 0))
            reply = kVendorInterfaceRefused;
        break;
    default:
        IOLog("Req_AbortAsyncVendorInterface\n");
        if (device.mVendorInterfaceOwner != client) {
            reply = kVendorInterfaceRefused;
        } else {
            if (device.m_pcVarnakVendorInPipe)
                device.m_pcVarnakVendorInPipe->abort();
            if (device.m_pcVarnakVendorOutPipe)
                device.m_pcVarnakVendorOutPipe->abort();
        }
        break;
    }
    out.body.words[0] = reply;
    return kIOReturnSuccess;
}

} // namespace

IOReturn runDriverRequest(DriverRequestClient& client, QvKernelDeviceTalvo& service, QvDevice& device,
                          const OSXDispatch& request, OSXDispatch& out)
{
    const bool as = client.isAudioServer();
    const uint64_t id = client.requestClientID();
    const uint64_t updater = as ? 0 : id;
    const uint32_t code = request.iReq;
    const uint32_t word = request.body.words[0];
    const uint32_t last = as ? kLastAudioServerRequest : kLastAudioRequest;
    auto unhandled = [&] {
        IOLog("unhandled inStruct->iReq %d\n", code);
        return as ? kIOReturnSuccess : kIOReturnBadArgument;
    };
    auto asLog = [&](const char* name) {
        if (as)
            IOLog("USB: %s\n", name);
    };
    // A request whose reply is one word.
    auto replyWord = [&](const char* name, uint32_t value) {
        asLog(name);
        out.body.words[0] = value;
        return kIOReturnSuccess;
    };
    if (code == 0 || code > last)
        return unhandled();
    if (device.refusedInFirmwareUpdate(code, kRefusedInUpdate))
        return kIOReturnNotPrivileged;

    switch (code) {
    case Req_ConfigureDevice: {
        IOLog("USB: %s\n", "Req_ConfigureDevice");
        IOReturn result = service.reqConfigureDevice();
        if (result != kIOReturnSuccess)
            return result;
        device.startStreamAfterConfig();
        if (!as) {
            IOLog("USB: %s\n", "Req_ConfigureDevice: notify clients");
            device.stcNotify(STC_INITCOMPLETE, 0);
        }
        return kIOReturnSuccess;
    }
    case Req_AttachClient: {
        if (as) {
            IOLog("USB: %s 0x%llX\n", "!!!!Req_AttachClient", (unsigned long long)id);
            return kIOReturnSuccess;
        }
        IOLog("USB: %s 0x%llX\n", "Req_AttachClient", (unsigned long long)id);
        int slot = -1;
        IOReturn result = client.attach(word, slot, request.iValue);
        out.body.words[0] = uint32_t(slot);
        return result;
    }
    case Req_DetachClient:
        IOLog("USB: %s 0x%llX\n", as ? "!!!!Req_DetachClient" : "Req_DetachClient", (unsigned long long)id);
        return client.detach();
    case Req_GetAPIDeviceInfo: return getDeviceInfoChunk(service, word, out);
    case Req_PrepareNewConfigRegular:
    case Req_PrepareNewConfigAnonymous: {
        const bool regular = code == Req_PrepareNewConfigRegular;
        const char* name = regular ? "Req_PrepareNewConfigRegular" : "Req_PrepareNewConfigAnonymous";
        if (as)
            IOLog("USB: %s %llu\n", name, (unsigned long long)(mach_absolute_time() / 1000000));
        IOLog("USB: %s\n", name);
        // The answer is whether the settings asked for are in force
        // (onPrepareNewConfig's rule); it was success whatever happened.
        IOReturn taken = kIOReturnSuccess;
        if (device.onPrepareNewConfig(request.body.settings, regular ? id : 0, false, &taken))
            device.startStreamAfterConfig();
        return taken;
    }
    // A level, mute, selector or monitor value the device refused answers an error.
    case Req_UpdateMuteStatus: return device.UpdateMuteStatus(updater) ? kIOReturnSuccess : kIOReturnError;
    case Req_UpdateMonitorStatus:
        if (as) {
            IOLog("USB: %s\n", "Req_UpdateMonitorStatus");
            return kIOReturnSuccess;
        }
        return device.UpdateMonitorStatus(word, id);
    case Req_UpdateVolumeStatus:
        return device.UpdateVolumeStatus(word != 0, updater) ? kIOReturnSuccess : kIOReturnError;
    case Req_stdOrVendorRequest: return controlRequest(service, as, request, out);
    case Req_GetAllocatedBandWidth: return replyWord("Req_GetAllocatedBandWidth", service.GetAllocatedBandWidth());
    case Req_GetFreeBandWidth: return replyWord("Req_GetFreeBandWidth", service.GetFreeBandWidth());
    case Req_GetCanMonitor: return replyWord("Req_GetCanMonitor", device.getCanMonitor() ? 1 : 0);
    case Req_GetMonitorValue: return replyWord("Req_GetMonitorValue", device.getMonitorValue());
    case Req_UpdateDataSourceSelector:
        asLog("Req_UpdateDataSourceSelector");
        return device.UpdateDataSourceSelector(updater) ? kIOReturnSuccess : kIOReturnError;
    case Reg_SetHALversion:
        asLog("Reg_SetHALversion");
        device.setHALVersion(word);
        return kIOReturnSuccess;
    case Reg_GetHALversion: return replyWord("Reg_GetHALversion", device.getHALVersion());
    case Reg_GetUSBversion: return replyWord("Reg_GetUSBversion", QvDevice::getUSBVersion());
    case Req_getDriverClientID:
        IOLog("USB: %s\n", "Req_getDriverClientID");
        std::memcpy(out.body.bytes, &id, sizeof id);
        return kIOReturnSuccess;
    case Reg_GetNumHubs: return replyWord("Reg_GetNumHubs", device.mHubCount);
    case Req_getConfigStatus:
        asLog("Req_getConfigStatus");
        IOLog("Requesting status: 0x%08x\n", service.mConfigureStatus);
        out.body.words[0] = service.mConfigureStatus;
        return kIOReturnSuccess;
    case Req_ConnectClient:
        IOLog("*** Connected to client %d ***\n", int32_t(word));
        client.setProcessID(int32_t(word));
        return kIOReturnSuccess;
    case Req_HandleStreamBroken1:
        asLog("Req_HandleStreamBroken1");
        return device.handleStreamBroken(1) ? kIOReturnSuccess : kIOReturnNotPrivileged;
    case Req_HandleStreamBroken2:
        asLog("Req_HandleStreamBroken2");
        device.handleStreamBroken(2);
        return kIOReturnSuccess;
    case Req_UserConfigChanged:
        out.body.bytes[0] = device.mConfigChanged ? 1 : 0;
        device.mConfigChanged = false;
        out.body.bytes[1] = uint8_t(device.mMixerRegister);
        out.body.bytes[2] = uint8_t(device.mMixerMode);
        return kIOReturnSuccess;
    case Req_ReEnumerateDevice:
        IOLog("ReEnumerateDevice\n");
        if (IOUSBDevice* usb = service.getUSBDevice())
            logIfRefused(usb->ReEnumerateDevice(0), "ReEnumerateDevice");
        return kIOReturnSuccess;
    case Req_Dispatch: {
        JV_Dispatch command = request.body.dispatch;
        IOReturn result = device.onDispatchStreaming(id, command);
        out.body.dispatch = command;
        // Decided, kept: the device library's audio client is answered
        // success and a refusal shows only in the reply's words; the audio
        // server's client, whose peer reads the status, is answered the
        // refusal (the MIDI client too, UserClients.cpp). The library reads
        // its gets' words whatever this answer (commandWord) and the client
        // API answers its settings from the read-back (tc_setIntParam reads
        // the setting after it); answering the refusal here would turn the
        // words of every refused command into the library's -1 for the
        // programs built on it. The refusals this client can meet are
        // firmware-update mode's and a value outside a command's range.
        return as ? result : kIOReturnSuccess;
    }
    case Req_SetMixerMode: return setMixerMode(service, device, request);
    case Req_GetMixerValues:
        std::memcpy(out.body.bytes, &device.mMixerBitmap, 2);
        std::memcpy(out.body.bytes + 2, &device.mMixerKnob, 2);
        return kIOReturnSuccess;
    case Req_SetMixerValues: return setMixerValues(service, device, request, as);
    default: break;
    }

    if (!as) {
        switch (code) {
        case Req_GetSelvornRouting: out.body.words[0] = device.getSelvornRoutingValue(); return kIOReturnSuccess;
        case Req_UpdateSelvornRouting: return device.UpdateSelvornRouting(word, id);
        case Req_OpenAsyncVendorInterface:
        case Req_CloseAsyncVendorInterface:
        case Req_AbortAsyncVendorInterface: return vendorInterface(device, code, id, out);
        default: return unhandled();
        }
    }
    switch (code) {
    case Req_GetTimeStamps: {
        DriverSM* sm = device.getDriverSM();
        auto* ring = static_cast<AudioSM*>(device.mcAudioSM_In.getBytes());
        if (ring && sm)
            ring->mTimeStamps.CopyData(sm->mTimeStamps);
        else
            IOLog("Req_GetTimeStamps failed\n");
        return kIOReturnSuccess;
    }
    case Req_GetStreamingState: out.body.words[0] = device.m_bStreamingStarted ? 1 : 0; return kIOReturnSuccess;
    case Req_SystemSleep:
        service.systemSleep();
        return kIOReturnSuccess;
    case Req_SystemWakeUp:
        IOLog("Req_SystemWakeUp\n");
        service.systemWakeUp();
        return kIOReturnSuccess;
    default: return unhandled();
    }
}
