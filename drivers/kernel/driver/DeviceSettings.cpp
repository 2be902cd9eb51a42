// The device settings the device model applies with vendor and class control
// requests: the input-select status byte and digital lock, clock source,
// USB 1 mode, the digital output transmitter and selector, codec registers,
// the CPLD byte, the firmware scan, the Varnak map and name, microcontroller
// commands, the sync-select and clock-select sequences, replug, deep sleep
// and the read channel counts. Everything here issues synchronous requests
// and sleeps: never on the service thread or in a USB completion.
#include "drivers/kernel/driver/DeviceRegisters.h"
#include "drivers/tools/StepLog.h"
#include "drivers/kernel/driver/DriverData.h"
#include "drivers/kernel/driver/QvDevice.h"
#include "drivers/kernel/driver/QvKernelDeviceTalvo.h"
#include "drivers/kernel/usb/QvInterfaceDescriptor.h"
#include "platform/iokit/kernel/IOLib.h"

#include <cstring>

// Settings reach the device through synchronous control requests, and which request goes out
// depends on the device's roles and record flags. A setter compares the wanted value with the one
// in the ext data, stores it first, then calls a writer that reads it back from there. On most
// devices that writer runs inside applySuspended. updateZkInputSelector is the centre: it merges
// the stored wishes into the status byte, reads the byte again and stores what the device
// answered. The channel counts and mRegisters[2] it uses on routing devices are filled by
// scanFirmwareVersion, readRoutingChannelConfig and setReadChannels, so those have to run first.
TALVO_KERNEL_BEGIN

namespace {
constexpr uint8_t kCodecRequest = 0x41;
constexpr uint16_t kTransmitterIndex = 0x101;
constexpr uint8_t kFirmwareRequest = 0x56;
constexpr int kLockReads = 20;
constexpr uint32_t kDigitalOutSPDIF = 0, kDigitalOutAESEBU = 1;

// Applies a setting with the stream suspended (`apply`, called with the
// device). Rule: every re-layout of the rings is announced. A stream that was
// running is resumed afterwards, and the suspension and the resumption laid
// the input ring and every client's output ring out again (their frames
// count from 0 once more): the clients hear of it as a new configuration
// (sent by nobody), so that each anchors its IO on the new rings, whether or
// not its settings changed.
template <class Apply>
void applySuspended(QvDevice& device, Apply apply)
{
    const bool stopped = device.suspendStreaming();
    // The setting is applied whether or not a stream was running. The suspension is needed because
    // the writers called here check refusedWhileStreaming and would do nothing on a running stream
    // of a device that cannot take requests meanwhile.
    apply(device);
    if (!stopped)
        return;
    device.resumeStreaming();
    device.stcNotify(STC_NewConfig, 0);
}
} // namespace

// ---- Requests ----------------------------------------------------------------------

IOReturn QvDevice::vendorIn(uint8_t request, uint16_t value, uint16_t index, void* data, uint32_t size, int tries)
{
    // The caller gets only the status, not the number of bytes that arrived. The callers in this
    // file therefore clear their buffer first, so that a byte which was not delivered reads as 0.
    uint32_t length = size;
    return mService.deviceRequest(kDirectionIn, kLevelVendor, kRecipientDevice, request, value, index, data, length,
                                  false, tries);
}

IOReturn QvDevice::vendorOut(uint8_t request, uint16_t value, uint16_t index, const void* data, uint32_t size,
                             int tries)
{
    // Both directions share deviceRequest's one non-const data pointer, hence the cast; for an OUT
    // request the buffer is the source.
    uint32_t length = size;
    return mService.deviceRequest(kDirectionOut, kLevelVendor, kRecipientDevice, request, value, index,
                                  const_cast<void*>(data), length, false, tries);
}

IOReturn QvDevice::readSamplingRate(uint32_t& rate)
{
    // The device answers three bytes, low byte first, and they land in the low bytes of the 32-bit
    // rate. Clearing it first keeps the top byte 0: 48000 arrives as 80 BB 00 and reads as
    // 0x0000BB80.
    rate = 0;
    uint32_t length = 3;
    return mService.deviceRequest(kDirectionIn, kLevelClass, kRecipientEndpoint, 0x81, 0x0100, 0, &rate, length,
                                  false, 2);
}

IOReturn QvDevice::readStatusByte(uint8_t& status, const char* text)
{
    status = 0;
    const IOReturn r = vendorIn(deviceregister::kRequest, 0, deviceregister::kStatus, &status, 1, 2);
    IOLog("%s %08X\n", text, r);
    return r;
}

// True when a request must not go out now: a stream is started, it is not suspended, and the
// device cannot handle requests while streaming. If one of the three does not hold, the request
// may go.
bool QvDevice::refusedWhileStreaming()
{
    if (m_bStreamingStarted && !m_bStreamingSuspended && !canHandleRequestsWhileStreaming()) {
        IOLog("****** can't do this while streaming\n");
        return true;
    }
    return false;
}

bool QvDevice::recordFlag(eSpecFeatureEnum flag) const
{
    return mInitSettings.hasFeature(flag);
}

// ---- Input-select status byte and digital lock ----------------------------------------

bool QvDevice::isRoutingRegisterDevice() const
{
    return hasRole(KernelDeviceRole::RRA) || hasRole(KernelDeviceRole::RRB) || hasRole(KernelDeviceRole::RRC) ||
           hasRole(KernelDeviceRole::RRD);
}

// Decides whether bit 0 of the status byte stands for the USB 1 mode. updateZkInputSelector writes
// the bit from mUSB1Mode and reads it back only on these devices, and leaves it as found on the
// others.
bool QvDevice::statusCarriesUSB1Mode() const
{
    return recordFlag(kSpecFeatureUSB1ModeInStatus) || hasRole(KernelDeviceRole::RRB) ||
           hasRole(KernelDeviceRole::RRD);
}

// Works in stages: read the status byte, put in the routing bits, put in the stored clock source
// and USB 1 mode, read the byte again and store what it says, measure a digital lock, and last
// bring the device's rate and the settings together. Returns true when the closing rate read
// succeeds, or when the device has no such selector; false for a device of another kind or while
// streaming forbids requests. statusOut is 0 on each early return and after an error.
bool QvDevice::updateZkInputSelector(uint32_t* statusOut)
{
    IOLog("enter QvDevice::updateZkInputSelector\n");
    if (statusOut)
        *statusOut = 0;
    if (zkHasNoDigital() || hasRole(KernelDeviceRole::NoSelector))
        return true;
    IOLog("m_bDeviceHardwareFailure %d\n", int(m_bDeviceHardwareFailure));
    const bool kf12 = hasRole(KernelDeviceRole::KF1) || hasRole(KernelDeviceRole::KF2);
    if (!isKarnCompatible() && !kf12)
        return false;
    IOSleep(5);
    if (refusedWhileStreaming())
        return false;
    JvZkExtData& z = getZkExtData();
    JvChannelSettings& s = getCurrentSettings();
    uint8_t status = 0;
    IOReturn error = readStatusByte(status, "READ INPUT SELECT 1 returned");
    // Bit 2 reports a digital lock. It is read a second time 20 ms later and the second answer
    // replaces the first, so a lock that shows only once is not kept.
    if (error == kIOReturnSuccess && (status & 0x04)) {
        IOSleep(20);
        error = readStatusByte(status, "SECOND READ INPUT SELECT 1 returned");
    }
    if (error == kIOReturnSuccess && isRoutingRegisterDevice()) {
        const bool rra = hasRole(KernelDeviceRole::RRA);
        // Only bits 3 and 4 are replaced (0xE7 masks them out). With status 0x06 and register 2 at
        // 0x10 the result is 0x16; RRA sets both bits whatever the register holds, which gives
        // 0x1E.
        const uint8_t bits = rra ? 0x18 : uint8_t(mRegisters[2] & 0x18);
        const uint8_t next = uint8_t((status & 0xE7) | bits);
        IOLog("routing bits %X register 2 %X status %X -> %X inputs %d outputs %d\n", bits, mRegisters[2], status, next,
              mDeviceSpecific.mReadNumInputs, mDeviceSpecific.mReadNumOutputs);
        IOLog("Setting iPortData from to %X %X\n", status, next);
        // RRC and RRD get the write even when the byte is unchanged; the other two only on a
        // difference.
        const bool always = hasRole(KernelDeviceRole::RRC) || hasRole(KernelDeviceRole::RRD);
        if (always || next != status) {
            IOLog("WRITE INPUT SELECT returned %08X\n",
                  vendorOut(deviceregister::kRequest, next, deviceregister::kStatus, nullptr, 0, 2));
            // This read only shows that the device still answers: its byte is dropped and the
            // steps below go on from the value just written. Its result also replaces the earlier
            // error, while a refused write is only logged.
            uint8_t scratch = 0;
            error = readStatusByte(scratch, "READ INPUT SELECT returned");
            status = next;
        }
        s.iInChannels = uint32_t(mDeviceSpecific.mReadNumInputs);
        s.iOutChannels = uint32_t(mDeviceSpecific.mReadNumOutputs);
    }
    // On this role the status byte is taken again, 100 ms after a successful rate read, and the
    // later byte is the one used. If the rate read fails, the first byte stays in use.
    if (error == kIOReturnSuccess && hasRole(KernelDeviceRole::KF3)) {
        uint32_t rate = 0;
        if (readSamplingRate(rate) == kIOReturnSuccess) {
            IOSleep(100);
            error = readStatusByte(status, "READ INPUT SELECT 1 returned");
        }
    }
    if (error == kIOReturnSuccess) {
        uint8_t desired = status;
        // Bit 1 is inverted against the clock source: set for source 0, clear for every other.
        // With status 0x04, source 0 and USB 1 mode 1 on a device that carries the mode, the
        // wanted byte is 0x07; with source 1 it is 0x05.
        desired = z.mClockSource != 0 ? uint8_t(desired & ~0x02) : uint8_t(desired | 0x02);
        if (statusCarriesUSB1Mode())
            desired = z.mUSB1Mode == 1 ? uint8_t(desired | 0x01) : uint8_t(desired & ~0x01);
        // Nothing is written when the device already holds the wanted byte, which also saves the
        // 40 ms wait.
        if (desired != status) {
            if (vendorOut(deviceregister::kRequest, desired, deviceregister::kStatus, nullptr, 0, 2) ==
                kIOReturnSuccess)
                IOSleep(40);
            uint32_t rate = 0;
            const IOReturn r = readSamplingRate(rate);
            IOLog("GetFrequency returned fre/status %d %08X\n", rate, r);
            if (r == kIOReturnSuccess)
                logIfRefused(readStatusByte(status, "READ INPUT SELECT 2 returned"), "readStatusByte");
            // The outcome of this last rate read decides whether the status byte is believed
            // below.
            error = readSamplingRate(rate);
        }
    }
    // After an error the ext data keep their former clock source, mode and lock; only the reported
    // status becomes 0.
    if (error != kIOReturnSuccess) {
        status = 0;
    } else {
        // The device's answer replaces the stored wish. If source 1 was asked for but bit 1 still
        // reads as set, mClockSource goes back to 0, and setClockSource returns that.
        z.mClockSource = (status & 0x02) ? 0 : 1;
        if (statusCarriesUSB1Mode())
            z.mUSB1Mode = status & 0x01;
        z.mDigitalLock = (status & 0x04) ? 1 : 0;
        IOLog("mDigitalLock is %d\n", z.mDigitalLock);
        if (zkHasNoDigital()) {
            IOLog("zkHasNoDigital is true -> disable digital lock detection\n");
            z.mDigitalLock = 0;
        } else if (z.mDigitalLock) {
            measureDigitalLock(kf12);
        }
    }
    if (statusOut)
        *statusOut = status;
    IOLog("READ INPUT SELECT 3 returned\n");
    uint32_t rate = 0;
    const bool ok = readSamplingRate(rate) == kIOReturnSuccess;
    // A known lock rate goes first and may change the stream layout. Otherwise the settings win
    // and their rate is sent to the pipes again. A failed read with rate still 0 counts as a
    // mismatch, so the rate is sent then too.
    if (ok && z.mDigitalLockFrequency != 0) {
        followLockRate(z.mDigitalLockFrequency);
    } else if (rate != s.iFrequency) {
        IOSleep(50);
        IOLog("***** Device Frequency mismatch expected:%d current:%d \n", s.iFrequency, rate);
        logIfFailed(mService.setFrequency(m_pcInPipeIsoc, m_pcBulkInPipe, s.iFrequency), "setFrequency m_pcInPipeIsoc");
        // The output pipes are left out in one case only: the device has a valid record and that
        // record lacks the flag. Without a valid record they are set.
        if (!(hasValidRecord() && !recordFlag(kSpecFeatureRateOnOutputPipes)))
            logIfFailed(mService.setFrequency(m_pcOutPipeIsoc, m_pcBulkOutPipe, s.iFrequency), "setFrequency m_pcOutPipeIsoc");
    }
    return ok;
}

// Reads the rate of the locked digital input; the stream follows it when
// the device can stream it.
void QvDevice::measureDigitalLock(bool setInputRateFirst)
{
    JvZkExtData& z = getZkExtData();
    JvChannelSettings& s = getCurrentSettings();
    // Done for the KF1 and KF2 roles only: the input pipe is put on 44100 before the first
    // reading.
    if (setInputRateFirst)
        logIfFailed(mService.setFrequency(m_pcInPipeIsoc, m_pcBulkInPipe, 44100), "setFrequency m_pcInPipeIsoc");
    // Only a reading of 192000 on a device that cannot run at it is doubted and repeated; every
    // other successful reading is accepted at once. With 20 reads and 10 ms between them, a
    // doubtful rate is given up after roughly 190 ms of waiting.
    for (int read = 1; read <= kLockReads; ++read) {
        uint32_t rate = 0;
        z.mDigitalLockFrequency = 0;
        const IOReturn r = readSamplingRate(rate);
        z.mDigitalLockFrequency = rate;
        IOLog("cZkExt.mDigitalLockFrequency: %d\n", rate);
        if (r != kIOReturnSuccess) {
            // The stored rate stands in for a lock rate that could not be read, so the caller
            // still finds a value other than 0, provided the settings hold one.
            z.mDigitalLockFrequency = s.iFrequency;
            IOLog("cZkExt.mDigitalLockFrequency default to %d\n", s.iFrequency);
            return;
        }
        if (rate == 192000 && !can192() && !interfaceOffers192k()) {
            IOLog("failed to measure digital input samplerate\n");
            if (read < kLockReads) {
                IOLog("will retry...\n");
                IOSleep(10);
                continue;
            }
            z.mDigitalLockFrequency = s.iFrequency;
            return;
        }
        // The accepted rate becomes the stream's rate in the settings, for every device that gets
        // here. followLockRate later adds the channel counts for the roles that need them.
        s.iFrequency = rate;
        IOLog("cZkExt.mDigitalLockFrequency is %d\n", rate);
        return;
    }
}

// Asks for a 192000 alternate setting with the present channel count and resolution, first on the
// input and then on the output. One hit is enough, and an interface that is not there is passed
// over.
bool QvDevice::interfaceOffers192k()
{
    const JvChannelSettings& s = getCurrentSettings();
    const VIDPID id = getVIDPID();
    if (m_pcInInterface && m_pcInInterface->findAlternateSetting(192000, int(s.iInChannels), int(s.iInResolution), id)) {
        IOLog("...found in 192k\n");
        return true;
    }
    if (m_pcOutInterface &&
        m_pcOutInterface->findAlternateSetting(192000, int(s.iOutChannels), int(s.iOutResolution), id)) {
        IOLog("...found out 192k\n");
        return true;
    }
    return false;
}

// Devices whose stream layout follows the rate of their digital input.
void QvDevice::followLockRate(uint32_t lock)
{
    JvChannelSettings& s = getCurrentSettings();
    if (hasRole(KernelDeviceRole::KF4)) {
        IOLog("***** PROD_TORVELIN dlf:%d freq:%d in:%d out:%d \n", lock, s.iFrequency, s.iInChannels, s.iOutChannels);
        s.iFrequency = lock;
        // Above 96000 the device streams two outputs fewer: a lock at 96000 gives 6, one at 176400
        // gives 4.
        s.iOutChannels = lock <= 96000 ? 6 : 4;
    } else if (hasRole(KernelDeviceRole::VeskoDevice)) {
        IOLog("***** VESKO dlf:%d freq:%d in:%d out:%d \n", lock, s.iFrequency, s.iInChannels, s.iOutChannels);
        s.iFrequency = lock;
        // The channel count halves with each rate band, the same for both directions: 44100 gives
        // 32, 88200 gives 16, 192000 gives 8.
        s.iInChannels = s.iOutChannels = lock <= 48000 ? 32 : lock <= 96000 ? 16 : 8;
    }
}

// ---- Clock source, USB 1 mode, digital output ------------------------------------------

uint32_t QvDevice::setClockSource(uint32_t source)
{
    JvZkExtData& z = getZkExtData();
    // A source the device does not offer is its first: the number reported
    // is always one of the device's sources.
    if (source >= getVIDPID().clockSources())
        source = 0;
    if (source != z.mClockSource) {
        IOLog("ClockSource changed !\n");
        // Stored before the device is touched, because both routines below take the wanted source
        // from the ext data. z is a reference, so the value returned at the end is what validate
        // and the device's answer left there.
        z.mClockSource = source;
        z.validate();
        if (isKarnCompatible())
            applySuspended(*this, [](QvDevice& d) { logIfFailed(d.updateZkInputSelector(nullptr), "updateZkInputSelector"); });
        else if (hasRole(KernelDeviceRole::ClockSelect))
            applySuspended(*this, [](QvDevice& d) { d.initClockSelectDevice(); });
    }
    return z.mClockSource;
}

uint32_t QvDevice::setUSB1Mode(uint32_t mode)
{
    JvZkExtData& z = getZkExtData();
    if (mode != z.mUSB1Mode) {
        IOLog("USB1 mode changed !\n");
        z.mUSB1Mode = mode;
        // The device is told at once only when it does not run as USB 2. Otherwise the mode is
        // just stored, and a later updateZkInputSelector puts it into the status byte on devices
        // that carry it there.
        if (isKarnCompatible() && !mIsUSB2) {
            IOLog("usb1 is active -> change mode\n");
            applySuspended(*this, [](QvDevice& d) { logIfFailed(d.updateZkInputSelector(nullptr), "updateZkInputSelector"); });
        }
        IOLog("cZkExt.mUSB1Mode %d\n", z.mUSB1Mode);
    }
    return mode;
}

uint32_t QvDevice::setDigitalOutMode(uint32_t mode)
{
    JvZkExtData& z = getZkExtData();
    if (mode != z.mDigitalOutMode) {
        IOLog("digital out mode changed\n");
        z.mDigitalOutMode = mode;
        z.validate();
        if (isKarnCompatible()) {
            // These devices get the registers without a suspension. writeDigitalOutMode still
            // checks for itself whether the running stream allows the requests.
            if (isKRN192Compatible())
                writeDigitalOutMode();
            else
                applySuspended(*this, [](QvDevice& d) { d.writeDigitalOutMode(); });
        }
    }
    return z.mDigitalOutMode;
}

// The IEC 60958-3 channel-status code of a sampling rate.
static uint8_t channelStatusRateCode(uint32_t rate)
{
    switch (rate) {
    case 48000: return 0x2;
    case 32000: return 0x3;
    case 88200: return 0x8;
    case 96000: return 0xA;
    case 176400: return 0xC;
    case 192000: return 0xE;
    // 44100 has the code 0, so it is served here together with the rates that are not listed.
    default: return 0x0;
    }
}

// Reads five transmitter registers starting at 0x0D, works out their new values from the mode and
// the present rate, and writes those that differ. Because the bytes depend on iFrequency, the
// registers match a new rate only after another call. Without a transmitter, or while streaming
// forbids requests, nothing is sent and the stored mode stays as it is.
void QvDevice::writeDigitalOutMode()
{
    const bool hasTransmitter = validFlag(kSpecFeatureDigitalOutTransmitter) || hasRole(KernelDeviceRole::RRB) ||
                                hasRole(KernelDeviceRole::RRD);
    if (!hasTransmitter || refusedWhileStreaming())
        return;
    uint8_t old[5] = {};
    const IOReturn r = vendorIn(kCodecRequest, 0x0D00, kTransmitterIndex, old, sizeof old, 2);
    if (r != kIOReturnSuccess) {
        IOLog("****** reading AKM registers returned status %08X\n", r);
        return;
    }
    const uint32_t rate = getCurrentSettings().iFrequency;
    uint8_t next[5];
    switch (getZkExtData().mDigitalOutMode) {
    case kDigitalOutSPDIF:
        next[0] = 0x04;
        next[1] = 0x00;
        next[2] = 0x00;
        // Only the low half of this register holds the rate code; the high half keeps what was
        // read. With 0x10 read and a rate of 48000 it becomes 0x12.
        next[3] = uint8_t((old[3] & 0xF0) | channelStatusRateCode(rate));
        next[4] = 0x0B;
        break;
    case kDigitalOutAESEBU:
        switch (rate) {
        case 32000: next[0] = 0xC1; break;
        case 44100: next[0] = 0x41; break;
        case 48000: next[0] = 0x81; break;
        case 88200: case 96000: case 176400: case 192000: next[0] = 0x01; break;
        // A rate outside the list leaves this register as it was read.
        default: next[0] = old[0]; break;
        }
        next[1] = 0x00;
        next[2] = 0x2C;
        next[3] = 0x00;
        // The four rates above 48000 share one value in next[0]; this byte is what tells them
        // apart.
        next[4] = rate == 88200 ? 0x50 : rate == 96000 ? 0x10 : rate == 176400 ? 0x58 : rate == 192000 ? 0x18 : 0x00;
        break;
    default: IOLog("****** unknown digital out mode\n"); return;
    }
    for (int i = 0; i < 5; ++i) {
        // Writing only the differences keeps the number of requests down. A refused register is
        // logged and the remaining ones are still written.
        if (next[i] == old[i])
            continue;
        const uint8_t reg = uint8_t(0x0D + i);
        IOLog("register 0x%02X changed old,new,req %X %X\n", reg, old[i], next[i]);
        // The register number goes into the high byte of wValue and its new content into the low
        // byte: 0x12 for register 0x10 is sent as 0x1012.
        logIfRefused(vendorOut(kCodecRequest, uint16_t(reg << 8 | next[i]), kTransmitterIndex, nullptr, 0, 2), "vendorOut kCodecRequest");
    }
}

// Two kinds of device have a selector, with different ranges: 0 to 3 for the CPLD devices, 0 and 1
// for those with the record flag. A value out of range is ignored and the stored one stays. The
// first branch does not return, so a device of both kinds passes through the second as well.
void QvDevice::setDigitalOutSelector(uint32_t selector)
{
    JvZkExtData& z = getZkExtData();
    if (selector == z.mDigitalOutSelector)
        return;
    if (hasRole(KernelDeviceRole::CpldDevice)) {
        if (selector > 3)
            return;
        // The output encoder follows the selector on the bulk streaming path.
        z.mDigitalOutSelector = selector;
        changeDMAEncoder();
    }
    if (recordFlag(kSpecFeatureDigitalOutSelector) && selector < 2) {
        IOLog("digital out select changed\n");
        // The writer reads the selector from the ext data, so it must be stored before the
        // suspended write.
        z.mDigitalOutSelector = selector;
        z.validate();
        if (isKarnCompatible())
            applySuspended(*this, [](QvDevice& d) { d.writeDigitalOutSelector(); });
    }
}

void QvDevice::writeDigitalOutSelector()
{
    if (refusedWhileStreaming() || !recordFlag(kSpecFeatureDigitalOutSelector))
        return;
    const IOReturn r =
        vendorOut(deviceregister::kRequest, uint16_t(getZkExtData().mDigitalOutSelector),
                  deviceregister::kDigitalOutSelector, nullptr, 0, 2);
    if (r != kIOReturnSuccess)
        IOLog("****** write DigitalOutSelector returned status %08X\n", r);
}

// ---- Codec registers and the CPLD byte ---------------------------------------------------

IOReturn QvDevice::writeWolfsonRegister(uint16_t codec, uint16_t reg, uint16_t value)
{
    // The same condition as in refusedWhileStreaming, but here the caller gets an error code and
    // the clients hear nothing.
    if (m_bStreamingStarted && !m_bStreamingSuspended && !canHandleRequestsWhileStreaming()) {
        IOLog("writeWolfsonRegister: m_bStreamingStarted=%d, m_bStreamingSuspended=%d\n", int(m_bStreamingStarted),
              int(m_bStreamingSuspended));
        return IOReturn(-1);
    }
    // The register number sits above a 9-bit value: register 2 with value 0x17F gives 0x57F. A
    // value above 0x1FF would run over into the register number.
    const uint16_t word = uint16_t(((reg << 9) + value) & 0xFFFF);
    const IOReturn r = vendorOut(kCodecRequest, word, codec == 0 ? 0x102 : 0x106, nullptr, 0, 2);
    // Clients get register and value in separate halves, so they need not know the 9-bit packing:
    // the same write is reported as 0x0002017F. The message goes out whatever the request
    // answered; the result is for the caller alone.
    const int32_t extra = int32_t(uint32_t(reg) << 16 | value);
    IOLog("Notifying Clients for register %d, value %d, codec %d (param2=%08x)\n", reg, value, codec, extra);
    mService.messageToClients(STC_ChangeWolfson, 0, codec, extra);
    return r;
}

// The byte recorded (and read back by EJV_GetCpldByte) is the one the device
// took last: a byte it refuses answers the error and leaves the record, so
// the same byte asked again is sent again. The stream, stopped for the
// write, is reported broken either way (the clients restart it).
IOReturn QvDevice::setCpldByte(uint8_t value)
{
    // A call that arrives while another is under way is dropped and answers success without
    // sending anything, as does one on a device without this role.
    if (!hasRole(KernelDeviceRole::CpldDevice) || mCpldBusy)
        return kIOReturnSuccess;
    mCpldBusy = true;
    // Only bits 3 and 4 can differ from one byte to the next, the others are forced to 1. Values
    // 0x08 and 0x0F both become 0xEF, so the second of them finds no change and the stream is not
    // stopped.
    const uint8_t byte = uint8_t(value | 0xE7);
    IOReturn result = kIOReturnSuccess;
    if (byte != mCpldByte) {
        IOLog("CPLD byte %02X\n", byte);
        // Remembered before the stop, since after it the member can no longer tell whether the
        // clients have to be notified.
        const bool streaming = m_bStreamingStarted;
        if (streaming)
            stopStreaming(true);
        result = vendorOut(deviceregister::kRequest, byte, deviceregister::kCpld, nullptr, 0, 5);
        if (result == kIOReturnSuccess)
            mCpldByte = byte;
        else
            IOLog("CPLD byte %02X refused 0x%X: %02X stays\n", byte, result, mCpldByte);
        if (streaming)
            stcNotifyStreaming(STC_STREAM_BROKEN, 0);
    }
    mCpldBusy = false;
    return result;
}

// ---- Firmware ----------------------------------------------------------------------------

void QvDevice::scanFirmwareVersion()
{
    // The version stays 0 for devices that are not scanned here. A refused read also gives 0 as
    // long as the cleared buffer is untouched.
    mFirmwareVersion = 0;
    const bool kf12 = hasRole(KernelDeviceRole::KF1) || hasRole(KernelDeviceRole::KF2);
    if (!isKarnCompatible() && !kf12)
        return;
    uint8_t b[8] = {};
    logIfRefused(vendorIn(kFirmwareRequest, 0, 0, b, sizeof b, 5), "vendorIn kFirmwareRequest");
    IOLog("Read Firmware Version: %X %X %X %X %X %X %X %X\n", b[0], b[1], b[2], b[3], b[4], b[5], b[6], b[7]);
    // Packs the version one part per byte, with b[2] split into its decimal digits: b[1] = 1, b[2]
    // = 23 and b[0] = 5 give 0x01020305.
    mFirmwareVersion = uint32_t(b[1]) << 24 | uint32_t(b[2] / 10) << 16 | uint32_t(b[2] % 10) << 8 | b[0];
    IOLog("Scanned Firmware Version is %08X\n", mFirmwareVersion);

    const bool extended = recordFlag(kSpecFeatureExtendedChannelData) || hasRole(KernelDeviceRole::ExtendedData) ||
                          hasRole(KernelDeviceRole::ExtendedDataTwoInputs) ||
                          hasRole(KernelDeviceRole::ExtendedDataFourInputsIfNone) ||
                          hasRole(KernelDeviceRole::ExtendedDataTwoInputsIfFour);
    if (extended) {
        uint8_t e[5] = {};
        // The same request as before with a shorter length. If it fails, the channel counts from
        // earlier stay in force.
        if (vendorIn(kFirmwareRequest, 0, 0, e, sizeof e, 5) != kIOReturnSuccess) {
            IOLog("read extended data failed\n");
        } else {
            IOLog("EXT DATA %X %X\n", e[3], e[4]);
            // The low seven bits count channel pairs and the top bit is dropped: 0x83 means 3
            // pairs, thus 6 outputs.
            int outputs = (e[3] & 0x7F) * 2;
            int inputs = (e[4] & 0x7F) * 2;
            outputs = outputs > 16 ? 16 : outputs;
            inputs = inputs > 32 ? 32 : inputs;
            // The role's correction comes after the limit and works on the finished count, so
            // "four" here means four channels, not four pairs.
            if (hasRole(KernelDeviceRole::ExtendedDataTwoInputs))
                inputs = 2;
            else if (hasRole(KernelDeviceRole::ExtendedDataFourInputsIfNone) && inputs == 0)
                inputs = 4;
            else if (hasRole(KernelDeviceRole::ExtendedDataTwoInputsIfFour) && inputs == 4)
                inputs = 2;
            // These counts become the stream's channel counts later, when updateZkInputSelector
            // copies them into the settings of a routing device. The casts below lose nothing, as
            // the limits are 16 and 32.
            mDeviceSpecific.mReadNumInputs = inputs;
            mDeviceSpecific.mReadNumOutputs = outputs;
            IOLog("read extended data mReadNumInputs /mReadNumOutputs %d %d\n", inputs, outputs);
            mInitSettings.highSpeedInput.bNrChannels = uint8_t(inputs);
            mInitSettings.highSpeedOutput.bNrChannels = uint8_t(outputs);
        }
    }
    if (recordFlag(kSpecFeatureFirmwareVersionText) || isRoutingRegisterDevice()) {
        std::memset(mFirmwareVersionReply, 0, sizeof mFirmwareVersionReply);
        logIfRefused(vendorIn(kFirmwareRequest, 0, 0, mFirmwareVersionReply, 15, 5), "vendorIn kFirmwareRequest");
        // At most 15 bytes are requested, so this byte ends the text in any case. The text starts
        // at byte 4, which leaves room for 11 characters.
        mFirmwareVersionReply[15] = 0;
        IOLog("READ Firmware Version String is %s\n", reinterpret_cast<const char*>(mFirmwareVersionReply + 4));
    }
}

// ---- Varnak -------------------------------------------------------------------------------

void QvDevice::getVarnakChannelMap(JV_Varnak_ChannelMap& map)
{
    DriverSM* sm = getDriverSM();
    for (int i = 0; i < 8; ++i) {
        // Without the shared state every entry answers kVarnakNoChannel, so the caller's map is
        // filled completely in both cases.
        map.mInputCodes[i] = sm ? sm->mVarnakInputMap[i] : kVarnakNoChannel;
        map.mOutputCodes[i] = sm ? sm->mVarnakOutputMap[i] : kVarnakNoChannel;
    }
}

void QvDevice::setVarnakChannelMap(const JV_Varnak_ChannelMap& map, bool send)
{
    IOLog("QvDevice::setVarnakChannelMap\n");
    DriverSM* sm = getDriverSM();
    if (!sm)
        return;
    JV_Varnak_ChannelMap old;
    getVarnakChannelMap(old);
    // An unchanged map is only logged. It is still stored, sent if asked for, published as a
    // property and announced to the clients.
    if (std::memcmp(&old, &map, sizeof map) == 0)
        IOLog("...no changes\n");
    for (int i = 0; i < 8; ++i) {
        sm->mVarnakInputMap[i] = map.mInputCodes[i];
        sm->mVarnakOutputMap[i] = map.mOutputCodes[i];
    }
    // sendVarnakChannelMap takes the codes from the shared state, so the copy above has to come
    // first.
    if (send)
        sendVarnakChannelMap();
    const JvChannelSettings& s = getCurrentSettings();
    JV_Varnak_ConfigAndMap record{};
    record.mSampleRate = 48000;
    record.mInputChannels = s.iInChannels;
    record.mInputBits = s.iInResolution;
    record.mOutputChannels = s.iOutChannels;
    record.mOutputBits = s.iOutResolution;
    record.mChannelMap = map;
    logIfFailed(mService.setProperty("VarnakMapping", &record, sizeof record), "setProperty VarnakMapping");
    stcNotify(STC_VarnakChannelMapChanged, 0);
}

void QvDevice::sendVarnakChannelMap()
{
    DriverSM* sm = getDriverSM();
    if (!sm)
        return;
    auto send = [&](QvInterfaceDescriptor* interface, const uint32_t* codes) {
        if (!interface)
            return;
        uint8_t bytes[8];
        uint64_t word = 0;
        for (int i = 0; i < 8; ++i) {
            // One byte per channel goes to the device, the low byte of each code. The 64-bit word
            // serves the log only: codes 0 to 7 print as 0706050403020100.
            bytes[i] = uint8_t(codes[i]);
            word |= uint64_t(bytes[i]) << (8 * i);
        }
        uint32_t length = sizeof bytes;
        logIfRefused(mService.deviceRequest(kDirectionOut, kLevelVendor, kRecipientInterface, 0x01, 0,
                               interface->bInterfaceNumber, bytes, length, false, 2), "deviceRequest kDirectionOut");
        IOLog("Varnak channel map %016llX %d\n", (unsigned long long)word, int(sizeof bytes));
    };
    // Each direction has its own map and is addressed to its own interface; a direction without an
    // interface is skipped.
    send(m_pcInInterface, sm->mVarnakInputMap);
    send(m_pcOutInterface, sm->mVarnakOutputMap);
}

void QvDevice::getVarnakConfigAndChannelMap(JV_Varnak_ConfigAndMap& config)
{
    const JvChannelSettings& s = getCurrentSettings();
    config.mSampleRate = s.iFrequency;
    config.mInputChannels = s.iInChannels;
    config.mInputBits = s.iInResolution;
    config.mOutputChannels = s.iOutChannels;
    config.mOutputBits = s.iOutResolution;
    getVarnakChannelMap(config.mChannelMap);
}

void QvDevice::setVarnakConfigAndChannelMap(const JV_Varnak_ConfigAndMap& config)
{
    IOLog("...config changed\n");
    // Passing false stores and announces the map without a request to the device at this point.
    setVarnakChannelMap(config.mChannelMap, false);
    JvChannelSettings& s = getCurrentSettings();
    s.iFrequency = config.mSampleRate;
    s.iInChannels = config.mInputChannels;
    s.iInResolution = config.mInputBits;
    s.iOutChannels = config.mOutputChannels;
    s.iOutResolution = config.mOutputBits;
    IOLog("In Channels %d\nIn Resolution %d\n", s.iInChannels, s.iInResolution);
    // Comes last, when the new rate, channel counts and resolutions are all in the settings.
    handleStreamBroken(2);
}

IOReturn QvDevice::setVarnakDeviceName(const char* name)
{
    // Accepts 1 to 31 characters, so the terminating zero still fits into the 32-byte block.
    // strnlen stops at 32, which makes the strlen below bounded as well.
    if (!name || name[0] == 0 || strnlen(name, 32) >= 32)
        return kIOReturnBadArgument;
    char block[32] = {};
    std::memcpy(block, name, std::strlen(name) + 1);
    const IOReturn r = vendorOut(0x01, 0, 0, block, sizeof block, 5);
    if (r != kIOReturnSuccess)
        return r;
    // The name is recorded, published and announced only after the device took it; a refusal
    // leaves the former name everywhere.
    std::memcpy(mVarnakDeviceName, block, sizeof block);
    logIfFailed(mService.setProperty("VarnakDeviceName", block, sizeof block), "setProperty VarnakDeviceName");
    stcNotify(STC_VarnakDeviceNameChanged, 0);
    return kIOReturnSuccess;
}

// ---- Microcontroller commands ------------------------------------------------------------

// Logs the command; true when the device takes microcontroller commands.
bool QvDevice::picCommandDevice(const char* name, XePicCommand command) const
{
    IOLog("%s : %d\n", name, int(int8_t(command)));
    if (hasRole(KernelDeviceRole::MicrocontrollerCommand))
        return true;
    IOLog("not a microcontroller-command device\n");
    return false;
}

// A single write without reading anything back; sendPicCommand is the variant that waits for an
// answer and repeats.
bool QvDevice::sendSetPicCommand(XePicCommand command)
{
    if (!picCommandDevice("doSetPicCommand", command))
        return false;
    const uint8_t byte = uint8_t(command);
    if (vendorOut(0x01, 0xF0, 0x1F0, &byte, 1, 5) == kIOReturnSuccess) {
        IOLog("...pic set command success\n");
        return true;
    }
    IOLog("--- pic set command error\n...pic set command failure\n");
    return false;
}

bool QvDevice::sendGetPicCommand(XePicCommand command)
{
    if (!picCommandDevice("doGetPicCommand", command))
        return false;
    uint8_t byte = 0;
    if (vendorIn(0x81, 0xF0, 0, &byte, 1, 5) == kIOReturnSuccess) {
        IOLog("...pic Get command success\n");
        return true;
    }
    IOLog("--- pic Get command error\n...pic Get command failure\n");
    return false;
}

bool QvDevice::sendPicCommand(XePicCommand command)
{
    if (!picCommandDevice("doPicCommand", command))
        return false;
    const uint8_t byte = uint8_t(command);
    // One attempt is a write, a pause of 20 ms and a read. The command counts as taken when the
    // read succeeds, whatever byte it brings. If the read fails the command is written again, so
    // the device may receive the same command up to five times from this loop.
    for (int attempt = 0; attempt < 5; ++attempt) {
        if (vendorOut(0x01, 0xF0, 0x1F0, &byte, 1, 5) != kIOReturnSuccess) {
            IOLog("--- pic command error\n");
            IOSleep(20);
            continue;
        }
        IOSleep(20);
        uint8_t back = 0;
        const IOReturn r = vendorIn(0x81, 0xF0, 0, &back, 1, 5);
        IOSleep(10);
        if (r == kIOReturnSuccess) {
            IOLog("...pic command success\n");
            return true;
        }
        IOLog("--- pic command error\n");
    }
    IOLog("...pic command failure\n");
    return false;
}

XePicCommand picCommandForRate(uint32_t rate)
{
    // Every rate other than 48000 and 32000 is answered with the 44100 command.
    return rate == 48000 ? XePicCommand::Rate48000 : rate == 32000 ? XePicCommand::Rate32000 : XePicCommand::Rate44100;
}

// ---- Sync-select and clock-select devices ------------------------------------------------

void QvDevice::initDigitalSyncDevice()
{
    DriverSM* sm = getDriverSM();
    if (!sm)
        return;
    const uint32_t rate = getCurrentSettings().iFrequency;
    // Only the digital input needs a request here; for any other selector the branch just logs.
    if (mControlsInForce.cIn.iSelector == 2) {
        IOLog("***** DIGITAL\n");
        uint8_t byte = 2;
        uint32_t length = 1;
        logIfRefused(mService.deviceRequest(kDirectionOut, kLevelClass, kRecipientInterface, 0x01, 0, 0x0500, &byte, length, false,
                               5), "deviceRequest kDirectionOut");
    } else {
        IOLog("***** ANALOG\n");
    }
    const bool digitalSync = mControlsInForce.cSync.iCurrent == 2;
    IOLog(digitalSync ? "***** SYNC DIGITAL %d\n" : "***** SYNC ANALOG %d\n", rate);
    // Each pipe gets its rate twice: first the real one, then 0 for digital sync or the same rate
    // again for analog. At 48000 with digital sync the input pipe gets 48000 and then 0, and the
    // output pipe the same after it.
    const uint32_t second = digitalSync ? 0 : rate;
    logIfFailed(mService.setFrequency(m_pcInPipeIsoc, m_pcBulkInPipe, rate), "setFrequency m_pcInPipeIsoc");
    logIfFailed(mService.setFrequency(m_pcInPipeIsoc, m_pcBulkInPipe, second), "setFrequency m_pcInPipeIsoc");
    logIfFailed(mService.setFrequency(m_pcOutPipeIsoc, m_pcBulkOutPipe, rate), "setFrequency m_pcOutPipeIsoc");
    logIfFailed(mService.setFrequency(m_pcOutPipeIsoc, m_pcBulkOutPipe, second), "setFrequency m_pcOutPipeIsoc");
}

void QvDevice::initClockSelectDevice()
{
    auto select = [&](uint16_t interface, uint16_t alternate) {
        uint32_t length = 0;
        logIfRefused(mService.deviceRequest(kDirectionOut, kLevelStandard, kRecipientInterface, 0x0B, alternate, interface, nullptr,
                               length, false, 5), "deviceRequest kDirectionOut");
    };
    // All four interfaces go to alternate 0 first and the device gets 300 ms before the working
    // alternates are chosen. A refused request is logged and the sequence goes on.
    for (uint16_t interface : {2, 3, 5, 4})
        select(interface, 0);
    IOSleep(300);
    // Clock source 0 selects alternate 3, every other source alternate 2. Interface 3 is the
    // exception and stays on alternate 0.
    const uint16_t a = uint16_t(2 | (getZkExtData().mClockSource == 0 ? 1 : 0));
    select(2, a);
    select(3, 0);
    select(5, a);
    select(4, a);
    const uint32_t rate = getCurrentSettings().iFrequency;
    for (uint16_t endpoint : {0x03, 0x85, 0x86}) {
        // The rate is sent as three bytes, low byte first: 48000 goes out as 80 BB 00. This
        // follows the choice of alternates because an endpoint belongs to the alternate setting in
        // force.
        uint8_t bytes[3] = {uint8_t(rate), uint8_t(rate >> 8), uint8_t(rate >> 16)};
        uint32_t length = 3;
        logIfRefused(mService.deviceRequest(kDirectionOut, kLevelClass, kRecipientEndpoint, 0x01, 0x0100, endpoint, bytes, length,
                               false, 5), "deviceRequest kDirectionOut");
    }
    IOSleep(300);
}

void QvDevice::startupClockSelectDevice()
{
    // Waits until the device answers 2, asking up to 100 times with 300 ms after each read, so the
    // caller can be held for 30 seconds or more. Running out of polls ends the wait in the same
    // way as success, apart from the log.
    for (int poll = 0; poll < 100; ++poll) {
        uint8_t byte = 0;
        logIfRefused(vendorIn(0x85, 1, 1, &byte, 1, 5), "vendorIn");
        IOLog("clock select start-up byte %d\n", byte);
        IOSleep(300);
        if (byte == 2)
            return;
    }
}

// ---- Replug, deep sleep, read channel counts ------------------------------------------------

bool QvDevice::sendReplugCommand()
{
    if (!isKarnCompatible())
        return false;
    IOLog("QvDevice::sendReplugCommand called\n");
    const IOReturn r = vendorOut(0x52, 0, 0, nullptr, 0, 5);
    IOLog("QvDevice::sendReplugCommand returned %08X\n", r);
    return r == kIOReturnSuccess;
}

bool QvDevice::sendDeepSleep()
{
    if (!isKarnCompatible())
        return false;
    const IOReturn r = vendorOut(0x44, 0, 0, nullptr, 0, 5);
    IOLog("QvDevice::sendDeepSleep returned %08X\n", r);
    return r == kIOReturnSuccess;
}

// ---- Routing channel configuration -------------------------------------------------------

namespace {
constexpr size_t kRoutingPart = 48; // bytes 48-63 of the routing block
// Lies inside the part above (48 + 8), so clearing that part clears this byte too. Whoever needs a
// value here must set it afterwards.
constexpr size_t kRoutingByte = 56;

void defaultRoutingBlock(uint8_t (&block)[64])
{
    // The 24 words are 48 bytes and fill the block exactly up to kRoutingPart.
    const uint16_t words[24] = {0x412D, 0x412D, 0x412D, 0x412D, 0x412D, 0x412D, 0,      0,
                                0x412D, 0x412D, 0x412D, 0x412D, 0x412D, 0x412D, 0,      0,
                                0xFF7F, 0xFF7F, 0x4010, 0x4010, 0x0040, 0x0040, 0,      0};
    std::memcpy(block, words, sizeof words);
    std::memset(block + kRoutingPart, 0, 16);
    block[kRoutingByte] = 0x34;
}

// Fills only the last 16 bytes and leaves bytes 0 to 47 alone: four words, then 0x10 in the
// routing byte, then seven zeros.
void defaultRoutingPart(uint8_t (&block)[64])
{
    const uint16_t words[4] = {0x412D, 0x412D, 0x412D, 0x412D};
    std::memcpy(block + kRoutingPart, words, sizeof words);
    block[kRoutingPart + 8] = 0x10;
    std::memset(block + kRoutingPart + 9, 0, 7);
}

// Bit pair 3 becomes 2, others stay.
uint8_t keepPair(uint8_t byte, int shift)
{
    // The pair is returned at its own position, so that several results can be joined with OR: for
    // byte 0x34 and shift 4 the pair is 3 and the result 0x20.
    const uint8_t pair = (byte >> shift) & 3;
    return uint8_t((pair == 3 ? 2 : pair) << shift);
}
} // namespace

// Gives an empty routing block its defaults, then lets the role and bits 4 and 3 of register 2
// choose the output mixer and the routing byte, and sends the whole block. It also leaves
// mRegisters[2] filled, which updateZkInputSelector needs for its routing bits on RRB, RRC and
// RRD.
void QvDevice::readRoutingChannelConfig()
{
    // A reference into the block: the helpers below change this byte when they clear or fill the
    // last part.
    uint8_t& routing = mRoutingBlock[kRoutingByte];
    IOLog("routing byte %X pairs %d %d %d\n", routing, routing & 3, (routing >> 2) & 3, (routing >> 4) & 3);
    bool empty = true;
    for (uint8_t b : mRoutingBlock)
        empty = empty && b == 0;
    if (empty) {
        IOLog("Set default buffer\n");
        defaultRoutingBlock(mRoutingBlock);
    }
    auto readRegister2 = [&](bool always) {
        // 0xFFFF marks a register that was not read yet; a single byte from the device cannot
        // produce it. With always false the register is thus read once and the held value is used
        // from then on.
        if (!always && mRegisters[2] != 0xFFFF)
            return;
        uint8_t value = 0;
        logIfRefused(vendorIn(deviceregister::kRequest, 0, deviceregister::kCpld, &value, 1, 5), "vendorIn kRequest");
        // The first read for RRC and RRD drops bit 4, so 0x18 is held as 0x08 and these roles
        // start with a mixer. They run without one only if the bit is put into the held value
        // later.
        mRegisters[2] = always ? value : uint16_t(value & 0xEF);
    };
    auto noMixer = [&] {
        mOutMixer = nullptr;
        if (m_pDriverData)
            m_pDriverData->setOutMixer(nullptr);
        mOutMixerMode = 0;
        IOLog("Set outMixer NULL \n");
        // A part that already starts with something other than 0 is kept; only an unused one gets
        // the defaults.
        if (mRoutingBlock[kRoutingPart] == 0)
            defaultRoutingPart(mRoutingBlock);
    };
    auto mixer = [&](OutputMixer m, uint8_t mode, const char* text) {
        mOutMixer = m;
        if (m_pDriverData)
            m_pDriverData->setOutMixer(m);
        mOutMixerMode = mode;
        IOLog("%s", text);
        // This clears the routing byte as well, so the branches below set it after the call, not
        // before.
        std::memset(mRoutingBlock + kRoutingPart, 0, 16);
    };
    if (hasRole(KernelDeviceRole::RRC)) {
        readRegister2(false);
        if (mRegisters[2] & 0x10) {
            noMixer();
        } else {
            mixer(outMixer2CH, 2, "Set outMixer2CH \n");
            routing = 0x34;
        }
    } else if (hasRole(KernelDeviceRole::RRA)) {
        readRegister2(true);
        if (mRegisters[2] & 0x10) {
            noMixer();
        } else {
            mixer(outMixer2CH, 1, "Set outMixer outMixer2CH \n");
            routing = 0x10;
        }
    } else if (hasRole(KernelDeviceRole::RRB)) {
        IOSleep(50);
        readRegister2(true);
        int inputs = 2, outputs = 2;
        // Kept aside because mixer() clears the byte before the new value is worked out from it.
        const uint8_t old = routing;
        // Bit 4 wins over bit 3. Bit 4 means 2 inputs and 2 outputs without a mixer, bit 3 alone 4
        // inputs and 6 outputs, neither of them 6 inputs and 4 outputs.
        if (mRegisters[2] & 0x10) {
            noMixer();
        } else if (mRegisters[2] & 0x08) {
            mixer(outMixer6CH, 1, "Set outMixer6CH \n");
            routing = old != 0 ? old : 0x34;
            inputs = 4;
            outputs = 6;
        } else {
            mixer(outMixer4CH, 2, "Set outMixer4CH \n");
            // The lower three pairs are kept except that a 3 becomes 2, and bits 6 and 7 are
            // dropped: 0x34 turns into 0x24.
            routing = old == 0 ? 0x14 : uint8_t(keepPair(old, 0) | keepPair(old, 2) | keepPair(old, 4));
            inputs = 6;
            outputs = 4;
        }
        mDeviceSpecific.mReadNumInputs = inputs;
        mDeviceSpecific.mReadNumOutputs = outputs;
        // The settings are touched only when the shared state exists; the device's own counts
        // above are stored in either case.
        if (getDriverSM()) {
            getCurrentSettings().iInChannels = uint32_t(inputs);
            getCurrentSettings().iOutChannels = uint32_t(outputs);
        }
        IOLog("inputs %d outputs %d\n", inputs, outputs);
    } else if (hasRole(KernelDeviceRole::RRD)) {
        readRegister2(false);
        if (mRegisters[2] & 0x10)
            noMixer();
        else
            mixer(outMixer4CH, 2, "Set outMixer4CH \n");
        // Set for both outcomes, and after mixer() has cleared the byte.
        routing = 4;
    }
    logIfRefused(vendorOut(0x4D, 0, 0, mRoutingBlock, sizeof mRoutingBlock, 3), "vendorOut");
}

void QvDevice::setReadChannels(int inputs, int outputs)
{
    IOLog("Old input and output channel count to %d %d\n", mDeviceSpecific.mReadNumInputs,
          mDeviceSpecific.mReadNumOutputs);
    mDeviceSpecific.mReadNumInputs = inputs;
    mDeviceSpecific.mReadNumOutputs = outputs;
    chooseOutMixer();
    if (getDriverSM()) {
        JvChannelSettings& s = getCurrentSettings();
        s.iInChannels = uint32_t(inputs);
        s.iOutChannels = uint32_t(outputs);
    }
    // On a started stream the change is only flagged here; this function itself neither stops nor
    // restarts it.
    if (m_bStreamingStarted)
        mChannelsChanged = true;
    IOLog("Setting new input and output channel count to %d %d\n", inputs, outputs);
}

TALVO_KERNEL_END
