// Bringing the USB device into and out of a stream configuration: the USB
// configuration, interfaces, pipes and their bandwidth, the sample coders,
// the MIDI interfaces published to other drivers, and the audio-class
// sampling-rate requests.
#include "drivers/kernel/driver/QvDevice.h"
#include "drivers/tools/StepLog.h"
#include "drivers/kernel/driver/QvKernelDeviceTalvo.h"
#include "drivers/kernel/driver/UsbMidiTransport.h"
#include "drivers/kernel/support/QvIOTrace.h"
#include "drivers/kernel/usb/RequestCodes.h"
#include "platform/iokit/kernel/IOLib.h"
#include "platform/usb/IOUSBController.h"
#include "platform/usb/IOUSBDevice.h"
#include "platform/usb/IOUSBInterface.h"
#include "platform/usb/IOUSBPipe.h"

namespace {

using usbrequest::kGetCur;
using usbrequest::kSamplingFrequencyControl;
using usbrequest::kSetCur;
using usbrequest::kSetInterface;

// Taken as the configuration in force for Karn-compatible devices, in place of asking them. A
// request for 0x63 then returns at once, unless the device is also KRN192-compatible, and a
// request for another value goes through SetConfiguration.
constexpr uint8_t kKarnConfigurationInForce = 0x63;
// Counts resets, not tries: one SetConfiguration comes first and one follows each successful
// reset, so a device can see up to six.
constexpr int kSetConfigurationResets = 5;
// The one rate of a Varnak Farlink device. It is answered from here without a request to the
// device, and setting another rate fails.
constexpr uint32_t kVarnakFrequency = 48000;
// Comes on top of the first request, so a device with the RateRetries role can be sent the same
// rate up to 201 times.
constexpr int kExtraRateTries = 200;
constexpr uint32_t kResetKeptFromFirmware = 0x1050100;
constexpr uint32_t kInterfaceWaitMs = 50; // the devices that need time after opening an interface

// Devices that report only the low 16 bits of their rate.
uint32_t correctReportedRate(uint32_t rate)
{
    // 88200 - 65536 = 22664, and below 96000 - 65536 = 30464. Rates such as 44100 and 48000 fit in
    // 16 bits and pass through unchanged.
    if (rate == 22664)
        return 88200;
    if (rate == 30464)
        return 96000;
    return rate;
}

// Opens a chosen pipe; a missing pipe counts as opened.
[[nodiscard]] bool initPipe(QvPipeDescriptor* pipe, QvIOTrace& t, const char* name)
{
    // Lets openPipes pass each pipe member without testing it first. Whether the device has a
    // usable pipe at all is decided once, at the end of openPipes.
    if (!pipe)
        return true;
    t.trace(name);
    return pipe->initPipe();
}

// Closes the pipe but leaves the caller's pointer set; forgetPipes clears the members afterwards.
void closePipe(QvPipeDescriptor* pipe)
{
    if (pipe)
        pipe->closePipe();
}

} // namespace

TALVO_KERNEL_BEGIN
void QvDevice::forgetPipes()
{
    // A stop running on another thread (a configuration's, a completion's)
    // reads the pipes inside the gate.
    StreamGate::Held gate(mStreamGate);
    // Only the pointers are dropped here, so pipes that are open must have been closed before.
    // choosePipes assigns just the members its device family uses and relies on the rest being
    // null from this loop; otherwise a pipe of the previous configuration would be opened again.
    for (QvPipeDescriptor** pipe : {&m_pcInPipeIsoc, &m_pcOutPipeIsoc, &m_pcInPipeFeedback, &m_pcBulkInPipe,
                                    &m_pcBulkOutPipe, &m_pcInterruptInPipe, &m_pcInterruptOutPipe,
                                    &m_pcOutPipeIsocKeepAlive, &m_pcHIDInPipe, &m_pcVarnakVendorInPipe,
                                    &m_pcVarnakVendorOutPipe})
        *pipe = nullptr;
    // choosePipes only ever sets this flag to true, so it has to be cleared here or it would carry
    // over into the next configuration.
    mUseInterruptTransfers = false;
}
TALVO_KERNEL_END

IOReturn QvKernelDeviceTalvo::reqConfigureDevice()
{
    QvIOTrace t(nullptr, 0);
    if (m_pDevice && m_pDevice->mFirmwareUpdateMode) {
        IOLog("abort configure - firmware update mode\n");
        return kIOReturnError;
    }
    if (isTerminateRequested()) {
        IOLog("USB: %s\n", "...return because m_bTerminateRequested");
        return kIOReturnError;
    }
    // A missing device ends up here as a null pointer too, so the test below covers both and
    // m_pDevice can be used from then on.
    DriverSM* sm = m_pDevice ? m_pDevice->getDriverSM() : nullptr;
    if (!sm) {
        t.trace("no shared memory");
        return kIOReturnNoMemory;
    }
    // A reference into the shared memory, not a copy: the second log line shows the settings as
    // they stand after the old configuration is gone.
    const JvChannelSettings& s = sm->mChannelSettings;
    IOLog("enter reqConfigureDevice iInRes=%d, iOutRes=%d, iInCh=%d, iOutCh=%d\n", s.iInResolution, s.iOutResolution,
          s.iInChannels, s.iOutChannels);
    // Does little on a first configuration: with bIsConfigured at 0 it stops a running stream and
    // returns, without closing or resetting.
    unconfigureDevice(true);
    IOLog("enter reqConfigureDevice aft. unconf iInRes=%d, iOutRes=%d, iInCh=%d, iOutCh=%d\n", s.iInResolution,
          s.iOutResolution, s.iInChannels, s.iOutChannels);
    IOReturn result = configureDevice();
    if (result != kIOReturnSuccess) {
        t.trace("configureDevice failed");
        IOLog("configureDevice failed; error=0x%X\n", result);
        // What the failed configuration opened is closed, and the device is
        // left unconfigured (the flag the failure set goes back to 0), so
        // that the same request is taken again later. The failure's status
        // stays the configure status.
        unconfigureDevice(true);
        return result;
    }
    // Marked as soon as everything is open, so that whatever undoes the
    // configuration (the device's end, a sleep) closes what it opened.
    sm->bIsConfigured = 1u;
    // A termination that arrived during configureDevice may have found the flag still at 0 and so
    // closed nothing. Testing again after the flag is 1 catches that case.
    if (isTerminateRequested()) {
        IOLog("USB: %s\n", "...return because m_bTerminateRequested (2nd)");
        // The device's end met the configuration: nothing it opened stays.
        unconfigureDevice(false);
        return kIOReturnError;
    }
    registerMidiInterface();
    IOLog("configured fr:%d in:%d/%d out %d/%d\n", s.iFrequency, s.iInChannels, s.iInResolution, s.iOutChannels,
          s.iOutResolution);
    return kIOReturnSuccess;
}

// Puts the device into configuration `value`, skipping the request when that is already in force.
// On failure it returns false and leaves the status of the step that failed, the reset or the
// SetConfiguration, in mConfigureStatus for configureDevice to return.
bool QvKernelDeviceTalvo::setConfiguration(uint8_t value)
{
    QvIOTrace t(nullptr, 0);
    QvDevice& d = *m_pDevice;
    // A refused GetConfiguration is only logged. The 0 set here differs from the number of a
    // usable configuration, so the request is then made.
    uint8_t inForce = 0;
    if (d.isKarnCompatible())
        inForce = kKarnConfigurationInForce;
    else
        logIfRefused(m_pUSBDevice->GetConfiguration(&inForce), "GetConfiguration");
    // KRN192-compatible devices are sent SetConfiguration even when the number already matches.
    if (inForce == value && !d.isKRN192Compatible())
        return true;
    t.trace("CONFIGURATION NOT SET OR DIFFERENT");
    IOLog("USB: %s 0x%X\n", "ConfigureDevice: SetConfiguration Number ", value);
    // The last argument asks the USB family to start matching drivers on the new interfaces. The
    // retries after a reset pass false.
    IOReturn status = m_pUSBDevice->SetConfiguration(this, value, true);
    for (int attempt = 1; status != kIOReturnSuccess && attempt <= kSetConfigurationResets; ++attempt) {
        IOLog("USB: SetConfiguration failed with code:%08X - try reset %d\n", status, attempt);
        const IOReturn resetStatus = resetDeviceStatus();
        // A failed reset ends the attempts at once, and its own status replaces that of
        // SetConfiguration as the reported cause.
        if (resetStatus != kIOReturnSuccess) {
            IOLog("ResetDevice failed with error 0x%08X\n", resetStatus);
            mConfigureStatus = resetStatus;
            return false;
        }
        status = m_pUSBDevice->SetConfiguration(this, value, false);
        IOLog("SetConfiguration %d returned status 0x%08X\n", value, status);
    }
    if (status != kIOReturnSuccess) {
        t.trace("m_pUSBDevice->SetConfiguration failed");
        mConfigureStatus = status;
        return false;
    }
    t.trace("m_pUSBDevice->SetConfiguration success");
    return true;
}

// Selects pipe descriptors from the opened interfaces without opening them; openPipes does that
// next. It expects the members cleared by forgetPipes. The general isochronous choice is made
// first and the family rules after it may withdraw it, so the order of the blocks matters.
void QvKernelDeviceTalvo::choosePipes()
{
    QvDevice& d = *m_pDevice;
    QvInterfaceDescriptor* in = d.m_pcInInterface;
    QvInterfaceDescriptor* out = d.m_pcOutInterface;
    const bool bulk = d.isVantrelBulkDevice();
    const bool thirty = d.isKRN30Compatible();
    if (out) {
        IOLog("Set m_pcOutPipeIsoc for interface %p (%d)\n", static_cast<void*>(out), out->bInterfaceNumber);
        d.m_pcOutPipeIsoc = out->getIsocOutPipe();
        if (d.m_pcOutPipeIsoc)
            IOLog("Set m_pcOutPipeIsoc for interface %p (%d-%d)\n", static_cast<void*>(out), out->bInterfaceNumber,
                  out->bAlternateSetting);
    }
    if (in) {
        d.m_pcInPipeIsoc = in->getIsocInPipe();
        IOLog("Set m_pcInPipeIsoc for interface %p (%d-%d)\n", static_cast<void*>(in), in->bInterfaceNumber,
              in->bAlternateSetting);
        if (bulk) {
            d.m_pcBulkInPipe = in->getBulkInPipe();
            // Without a bulk input endpoint the interrupt one takes its place in the same member,
            // and mUseInterruptTransfers records that the member now holds an interrupt pipe.
            if (!d.m_pcBulkInPipe) {
                d.m_pcBulkInPipe = in->getInterruptInPipe();
                d.mUseInterruptTransfers = true;
                IOLog("Use interrupt transfers\n");
            }
        }
        // These devices use the separate interrupt members, and the bulk member is cleared so that
        // one that is also a bulk device does not keep both.
        if (thirty) {
            d.m_pcInterruptInPipe = in->getInterruptInPipe();
            d.m_pcBulkInPipe = nullptr;
            d.mUseInterruptTransfers = true;
        }
    }
    if (out) {
        if (bulk) {
            // Address 5 has the direction bit 0x80 clear, so it is output endpoint 5. If it is
            // absent, or has an interval of 4, the interface's interrupt output pipe is used
            // instead.
            d.m_pcBulkOutPipe = out->getPipeByAddress(5);
            if (!d.m_pcBulkOutPipe || d.m_pcBulkOutPipe->m_uInterval == 4)
                d.m_pcBulkOutPipe = out->getInterruptOutPipe();
        }
        if (thirty) {
            d.m_pcInterruptOutPipe = out->getInterruptOutPipe();
            d.m_pcBulkOutPipe = nullptr;
            d.mUseInterruptTransfers = true;
        }
    }
    if (bulk) {
        // Data goes over the bulk members on these devices. With the isochronous members null,
        // openPipes neither opens them nor checks bandwidth for them.
        d.m_pcInPipeIsoc = nullptr;
        d.m_pcOutPipeIsoc = nullptr;
        d.m_pcOutPipeIsocKeepAlive = out ? out->getIsocOutPipeInRange(0, 0xFFFF) : nullptr;
        if (d.m_pcOutPipeIsocKeepAlive) {
            // The low four bits of the address are the endpoint number, and only 1 to 4 are
            // accepted for the keep-alive: address 0x02 gives 2 and is kept, 0x05 gives 5 and is
            // dropped.
            const uint8_t number = d.m_pcOutPipeIsocKeepAlive->m_uAddressByte & 0x0F;
            if (number < 1 || number > 4)
                d.m_pcOutPipeIsocKeepAlive = nullptr;
        }
        IOLog("m_pDevice->m_pcOutPipeIsocKeepAlive is:%p\n", static_cast<void*>(d.m_pcOutPipeIsocKeepAlive));
    } else if (d.isVantrelBulkInIsocOutDevice() && in && !isTerminateRequested()) {
        // Here the isochronous input endpoint carries feedback and the audio input comes over bulk
        // or interrupt. Moving it to the feedback member means openPipes reserves its maximum
        // packet size rather than checking stream bandwidth.
        d.m_pcInPipeIsoc = nullptr;
        d.m_pcInPipeFeedback = in->getIsocInPipe();
        d.m_pcBulkInPipe = in->getBulkInPipe();
        if (!d.m_pcBulkInPipe) {
            d.m_pcBulkInPipe = in->getInterruptInPipe();
            d.mUseInterruptTransfers = true;
        }
    }
    if (d.getVIDPID().isVarnakFarlink() && d.m_pcVarnakVendorInterface) {
        d.m_pcVarnakVendorInPipe = d.m_pcVarnakVendorInterface->getBulkInPipe();
        d.m_pcVarnakVendorOutPipe = d.m_pcVarnakVendorInterface->getBulkOutPipe();
    }
}

// Opens what choosePipes selected. A failure does not stop the walk: each call stands to the left
// of `&& ok`, so the remaining pipes are still tried, and unconfigureDevice later closes those
// that did open. Writing `ok &&` first would skip them.
bool QvKernelDeviceTalvo::openPipes(bool waitBeforeOutput)
{
    QvIOTrace t(nullptr, 0);
    QvDevice& d = *m_pDevice;
    // An isochronous streaming pipe is opened, then its bandwidth checked.
    auto openStreamingPipe = [&](QvPipeDescriptor* pipe, const char* name) {
        // A pipe that fails to open sets no status of its own; configureDevice turns that into
        // kIOReturnError at its end.
        if (!initPipe(pipe, t, name))
            return false;
        const IOReturn status = pipe ? d.checkBandwidthForPipe(pipe) : kIOReturnSuccess;
        if (status == kIOReturnSuccess)
            return true;
        mConfigureStatus = status;
        IOLog("checkBandwidthForPipe returns 0x%X\n", status);
        return false;
    };
    bool ok = openStreamingPipe(d.m_pcInPipeIsoc, "init in pipe");
    ok = initPipe(d.m_pcInPipeFeedback, t, "init m_pcInPipeFeedback pipe") && ok;
    if (d.m_pcInPipeFeedback && d.m_pcInPipeFeedback->mUSBPipe) {
        // A refusal here does not clear `ok`. The status is reported only if something else fails
        // as well, since a configuration that succeeds sets mConfigureStatus back to success.
        IOReturn status = setBandwidth(d.m_pcInPipeFeedback, d.m_pcInPipeFeedback->m_uMaxPacketSize);
        if (status != kIOReturnSuccess) {
            IOLog("setBandwidth for feedback returns 0x%X\n", status);
            mConfigureStatus = status;
        }
    }
    ok = initPipe(d.m_pcBulkInPipe, t, "init bulk in pipe") && ok;
    ok = initPipe(d.m_pcBulkOutPipe, t, "init bulk out pipe") && ok;
    ok = initPipe(d.m_pcInterruptInPipe, t, "init interrupt in pipe") && ok;
    ok = initPipe(d.m_pcInterruptOutPipe, t, "init interrupt out pipe") && ok;
    // The pause is spent only when an isochronous output pipe is about to be opened.
    if (waitBeforeOutput && d.m_pcOutPipeIsoc)
        IOSleep(kInterfaceWaitMs);
    ok = openStreamingPipe(d.m_pcOutPipeIsoc, "init out pipe") && ok;
    if (d.m_pcOutPipeIsocKeepAlive) {
        IOLog("init m_pcOutPipeIsocKeepAlive\n");
        ok = d.m_pcOutPipeIsocKeepAlive->initPipe() && ok;
    }
    // Missing vendor pipes are logged at most and do not fail the configuration; one that exists
    // but cannot be opened does.
    if (d.getVIDPID().isVarnakFarlink()) {
        if (d.m_pcVarnakVendorInPipe) {
            IOLog("init m_pcVarnakVendorInPipe\n");
            ok = d.m_pcVarnakVendorInPipe->initPipe() && ok;
        } else {
            IOLog("init m_pcVarnakVendorInPipe NULL, %p\n", static_cast<void*>(d.m_pcVarnakVendorInterface));
        }
        if (d.m_pcVarnakVendorOutPipe) {
            IOLog("init m_pcVarnakVendorOutPipe\n");
            ok = d.m_pcVarnakVendorOutPipe->initPipe() && ok;
        }
    }
    // Only pipes that carry the stream count. Feedback, keep-alive and vendor pipes alone do not
    // make a usable device, so a configuration with nothing but those fails here.
    if (!d.m_pcInPipeIsoc && !d.m_pcOutPipeIsoc && !d.m_pcBulkInPipe && !d.m_pcBulkOutPipe &&
        !d.m_pcInterruptInPipe && !d.m_pcInterruptOutPipe) {
        t.trace("NEITHER IN NOR OUT PIPE WAS CONFIGURED");
        ok = false;
    }
    return ok;
}

void QvKernelDeviceTalvo::chooseCoders(const JvChannelSettings& s)
{
    QvDevice& d = *m_pDevice;
    // A direction without channels borrows the other's resolution. With 0 input channels and 2
    // output channels at 24 bits, inBits becomes 24 whatever iInResolution holds.
    const uint32_t inBits = s.iInChannels ? s.iInResolution : s.iOutResolution;
    const uint32_t outBits = s.iOutChannels ? s.iOutResolution : s.iInResolution;
    IOLog("configureDevice iInRes=%d, iOutRes=%d, iInCh=%d, iOutCh=%d\n", inBits, outBits, s.iInChannels,
          s.iOutChannels);
    // This test and the next only write to the log; the coders are chosen by the device from the
    // bit and channel counts below.
    if (d.isVantrelBulkDevice() && outBits == 24)
        IOLog("AC3 pPCM_FORMAT_CONVERTER_HOST_TO_USB in configureDevice\n");
    if (outBits == 32)
        IOLog("configureDevice pcmTo32LSB\n");
    d.mDecoder = d.inputDecoder(inBits, s.iInChannels);
    d.mEncoder = d.outputEncoder(outBits, s.iOutChannels);
}

// Finds the interfaces, sets the USB configuration, opens interfaces and then pipes, and last
// picks the coders. After the early returns a failure only clears `ok`, which skips the remaining
// stages but still reaches the common end, where the converters, the flag and the status are
// settled. Undoing a failed attempt is left to the caller.
IOReturn QvKernelDeviceTalvo::configureDevice()
{
    QvIOTrace t(nullptr, 0);
    // The helpers write this only when they fail, so it must start as success for the check at the
    // end to tell whether a cause was recorded.
    mConfigureStatus = kIOReturnSuccess;
    bool ok = true;
    if (!m_pUSBDevice || !m_pDevice) {
        t.trace("no m_pUSBDevice");
        mConfigureStatus = kIOReturnNoDevice;
        return mConfigureStatus;
    }
    QvDevice& d = *m_pDevice;
    if (d.mFirmwareUpdateMode) {
        IOLog("abort configureDevice - firmware update mode\n");
        mConfigureStatus = kIOReturnError;
        return mConfigureStatus;
    }
    JvChannelSettings& s = d.getCurrentSettings();
    if (!d.findInterfacesInConfig()) {
        t.trace("findInterfacesInConfig(pcControl,pcIn,pcOut,pcHID); returned false");
        ok = false;
    } else if (!d.m_pcInInterface && !d.m_pcOutInterface) {
        t.trace("No in and no out interface -> exiting.");
        ok = false;
    }
    QvConfigurationDescriptor* configuration = nullptr;
    if (ok) {
        t.trace("CurrentConfig index", int(s.uConfiguration));
        t.trace("CurrentConfig frequ", int(s.iFrequency));
        // uConfiguration is an index into the descriptors; the number sent to the device is the
        // descriptor's bConfigurationValue, which may differ.
        configuration = d.getConfigurationDescriptor(int(s.uConfiguration));
        if (!configuration) {
            t.trace("no configuration selected");
            ok = false;
        }
    }
    if (ok) {
        d.m_pcCurrentConfiguration = configuration;
        t.trace("Configuration", configuration->bConfigurationValue);
        ok = setConfiguration(configuration->bConfigurationValue);
    }
    if (ok && d.hasRole(KernelDeviceRole::SetInterfaceAfterConfiguration)) {
        // Interface 2 back to alternate 0 once the configuration is set. A
        // SET_INTERFACE is addressed to an interface (recipient 1).
        uint32_t length = 0;
        // A refusal is logged and configuring goes on. The request carries no data, hence the null
        // buffer and zero length.
        logIfRefused(deviceRequest(kDirectionOut, kLevelStandard, kRecipientInterface, kSetInterface, 0, 2, nullptr, length, false,
                      3), "deviceRequest kDirectionOut");
    }
    const bool waits = d.hasRole(KernelDeviceRole::InterfaceWaits);
    if (ok) {
        // The MIDI interface gets its alternate setting selected only on devices whose MIDI pipes
        // this driver opens itself or that are Varnak Farlink; elsewhere it is opened as it
        // stands.
        const bool regularMidiAlternate = d.isKarnCompatibleWithRegularMidi() || d.getVIDPID().isVarnakFarlink();
        // As with the pipes, the calls stand before `&& ok` so that each interface is tried. An
        // interface the device lacks counts as success.
        ok = matchInterface(d.m_pcControlInterface, true) && ok;
        ok = matchInterface(d.m_pcOutInterface, true) && ok;
        if (waits)
            IOSleep(kInterfaceWaitMs);
        ok = matchInterface(d.m_pcInInterface, true) && ok;
        if (waits)
            IOSleep(kInterfaceWaitMs);
        ok = matchInterface(d.m_pcHIDInterface, false) && ok;
        ok = matchInterface(d.m_pcMidiInterface, regularMidiAlternate) && ok;
        // Interface 4 of a Varnak device is its vendor interface, which the
        // driver opens for its own pipes; taken unopened as the published
        // MIDI interface first, it would count as open and its pipes fail.
        if (!d.getVIDPID().isVarnakFarlink() || d.m_pcTalvoMidiInterface != d.m_pcVarnakVendorInterface)
            ok = matchInterface(d.m_pcTalvoMidiInterface, false) && ok;
        if (d.getVIDPID().isVarnakFarlink())
            ok = matchInterface(d.m_pcVarnakVendorInterface, true) && ok;
        t.trace("Configure status is (after matchInterface)", int(ok));
    }
    if (ok) {
        d.forgetPipes();
        choosePipes();
        ok = openPipes(waits);
        // These pipes, and the MIDI device's below, are opened only after the stream's pipes
        // succeeded.
        if (ok)
            ok = d.mZK.initPipes();
        if (ok && d.mpMidiDevice) {
            if (waits)
                IOSleep(kInterfaceWaitMs);
            ok = d.mpMidiDevice->initPipes() && ok;
        }
    }
    // Registered once and kept over later configurations, even if this one failed. The symbol from
    // withCString is owned here, so it is released after the registration.
    if (!mCompositeNotifier) {
        const OSSymbol* general = OSSymbol::withCString(kIOGeneralInterest);
        mCompositeNotifier = m_pUSBDevice->registerInterest(general, &CompositeDriverInterestHandler, this);
        general->release();
    }
    // Cleared first so that a failed configuration hands a null encoder to setConverters instead
    // of the one from the previous configuration.
    d.mDecoder = nullptr;
    d.mEncoder = nullptr;
    if (ok)
        chooseCoders(s);
    d.setConverters(d.mEncoder);
    if (ok) {
        d.configurationDone(d.mDecoder);
        // Clears a status that openPipes may have noted for the feedback bandwidth without
        // failing.
        mConfigureStatus = kIOReturnSuccess;
        d.stcNotify(STC_DeviceConfigured, 0);
    } else {
        // Set on failure as well, because unconfigureDevice returns early when the flag is 0 and
        // would leave open whatever this attempt had opened.
        if (DriverSM* sm = d.getDriverSM())
            sm->bIsConfigured = 1u;
        if (mConfigureStatus == kIOReturnSuccess)
            mConfigureStatus = kIOReturnError;
    }
    IOLog("Exit configureDeviceWith status 0x%08x\n", mConfigureStatus);
    return mConfigureStatus;
}

// Stops the stream, closes pipes and then interfaces, and resets the device if the family rules or
// the caller ask for it. `reset` is a wish, not an order: several rules below override it in
// either direction. Calling it on an unconfigured device is allowed.
void QvKernelDeviceTalvo::unconfigureDevice(bool reset)
{
    QvIOTrace t(nullptr, 0);
    t.trace("...resetrequest is ", reset);
    if (!m_pDevice) {
        t.trace("NO DEVICE");
        return;
    }
    QvDevice& d = *m_pDevice;
    // Comes before the configured test, so a running stream is stopped even when the flag is
    // already 0.
    if (d.m_bStreamingStarted) {
        d.stopStreaming(true);
        IOSleep(100);
    }
    DriverSM* sm = d.getDriverSM();
    // Makes a repeated call harmless: the first one sets the flag to 0, and the next returns here
    // without closing or resetting again.
    if (!sm || sm->bIsConfigured.load() == 0) {
        t.trace("device is not configured");
        return;
    }
    sm->bIsConfigured = 0u;
    d.mZK.closePipes();
    if (d.mpMidiDevice)
        d.mpMidiDevice->closePipes();
    const bool karn = d.isKarnCompatible();
    const bool thirty = d.isKRN30Compatible();
    if (d.m_pcMidiInterface && d.m_pcMidiInterface->getInterface()) {
        t.trace("STOP MIDI INTERFACE");
        // Outside the Karn family, an open MIDI interface may be in use by the system's MIDI
        // drivers, and a reset would take it away from them. The caller's wish is therefore
        // dropped, though the role rules further down can still reset.
        if (!karn)
            reset = false;
    }
    // Alternate 0 is selected before closing for these devices.
    const bool selectZero = d.isKRN192Compatible() || !karn;
    auto closeInterface = [](QvInterfaceDescriptor* i, bool resetAlternate) {
        if (i)
            i->close(resetAlternate);
    };
    if (thirty) {
        // With the pointer null the closing loop below passes over the control interface, so these
        // devices do not have it closed here.
        d.m_pcControlInterface = nullptr;
    }
    {
        // The stream's pipes close inside the gate: a stop elsewhere aborts them there.
        StreamGate::Held gate(d.mStreamGate);
        // The pipes go before the interfaces they belong to. The gate is held for this block only
        // and is free again before interfaces are closed or the device is reset.
        for (QvPipeDescriptor* pipe : {d.m_pcInPipeFeedback, d.m_pcHIDInPipe, d.m_pcBulkInPipe, d.m_pcBulkOutPipe,
                                       d.m_pcInPipeIsoc, d.m_pcOutPipeIsoc, d.m_pcOutPipeIsocKeepAlive,
                                       d.m_pcVarnakVendorInPipe, d.m_pcVarnakVendorOutPipe})
            closePipe(pipe);
        // choosePipes fills these two members for 30-series devices only; elsewhere an interrupt
        // pipe sits in a bulk member and was closed above.
        if (thirty) {
            closePipe(d.m_pcInterruptInPipe);
            closePipe(d.m_pcInterruptOutPipe);
        }
    }
    // The family's own MIDI interface (the vendor port's or the raw-MIDI
    // transport's) closes with the configuration: the reset below takes its
    // platform object away, and a descriptor still holding it would give
    // the next configuration dead pipes.
    if (d.isKarnCompatibleWithRegularMidi() || d.mpMidiDevice)
        closeInterface(d.m_pcMidiInterface, selectZero || thirty);
    if (d.getVIDPID().isVarnakFarlink()) {
        closeInterface(d.m_pcMidiInterface, false);
        closeInterface(d.m_pcVarnakVendorInterface, false);
    }
    // Other MIDI interfaces stay open and published from the first
    // configuration on: the system's MIDI drivers work on them.
    for (QvInterfaceDescriptor* i : {d.m_pcControlInterface, d.m_pcInInterface, d.m_pcOutInterface,
                                     d.m_pcHIDInterface})
        closeInterface(i, selectZero || thirty);
    // The reset decision: a 30-series model from firmware 0x1050100 on
    // keeps the device as it is; the framework's family (the 30-series
    // aside) and one further model are reset now, whatever was asked.
    if (d.hasRole(KernelDeviceRole::ResetKeptByFirmware) && d.mFirmwareVersion >= kResetKeptFromFirmware)
        reset = false;
    // This reset ignores both the caller's wish and the firmware rule just applied. Clearing
    // `reset` afterwards keeps the last test from repeating it on the caller's behalf.
    if ((karn && !thirty) || d.hasRole(KernelDeviceRole::ResetAtUnconfigure)) {
        logIfFailed(resetDevice(), "resetDevice");
        reset = false;
    }
    // After this the members no longer point at closed pipes, so onUnconfigure already sees a
    // device without any.
    d.forgetPipes();
    d.onUnconfigure();
    // Outranks the caller's wish and the AlwaysResetAfterUnconfigure role, but not the reset
    // already made above.
    if (d.hasRole(KernelDeviceRole::NoResetAfterUnconfigure))
        return;
    if (reset || d.hasRole(KernelDeviceRole::AlwaysResetAfterUnconfigure))
        logIfFailed(resetDevice(), "resetDevice");
}

// Finds the platform interface that belongs to a descriptor and opens it. The pointer is taken by
// reference because a failure sets the device's own member to null, so later steps treat the
// interface as absent.
bool QvKernelDeviceTalvo::matchInterface(QvInterfaceDescriptor*& interface, bool selectAlternate)
{
    QvIOTrace t(nullptr, 0);
    if (!m_pUSBDevice || !m_pDevice) {
        t.trace("no usb device");
        return false;
    }
    if (!interface) {
        t.trace("no interface");
        return true;
    }
    // Reached on reconfiguring for MIDI interfaces that unconfigureDevice left open; they are kept
    // as they are.
    if (interface->getInterface()) {
        t.trace("Interface is already open");
        return true;
    }
    QvDevice& d = *m_pDevice;
    // The search criteria are class, subclass, protocol and alternate setting, starting from the
    // descriptor's own values and alternate 0. The family rules below replace them where the
    // interface is to be looked up differently; the interface number is compared separately.
    IOUSBFindInterfaceRequest request = {interface->bInterfaceClass, interface->bInterfaceSubClass,
                                         interface->bInterfaceProtocol, 0};
    if (d.isKarnCompatible() && !d.isKRN192Compatible()) {
        // Class 0xFF is the vendor-specific class.
        request = {0xFF, 0, 0, 0};
    } else if (d.getVIDPID().isVarnakFarlink() && interface->bInterfaceNumber != 3 &&
               interface->bInterfaceSubClass != 1) {
        request = {0xFF, 0, 0, 0};
    }
    if (d.isKRN30Compatible()) {
        // Replaces whatever was set above, by interface number. Interfaces 1 and 2 are sought with
        // subclass 0 on a USB 3 device and 2 otherwise, and interface 3 as audio class 1, subclass
        // 3, which is MIDI streaming. Other numbers keep the earlier request.
        switch (interface->bInterfaceNumber) {
        case 1:
        case 2: request = {0xFF, uint16_t(d.isUSB3Device() ? 0 : 2), kIOUSBFindInterfaceDontCare, 0}; break;
        case 3: request = {1, 3, kIOUSBFindInterfaceDontCare, 0}; break;
        case 0: request = {0xFF, 1, kIOUSBFindInterfaceDontCare, 0}; break;
        default: break;
        }
    }
    if (d.m_pcCurrentConfiguration)
        t.trace("Configuration", d.m_pcCurrentConfiguration->bConfigurationValue);
    // The first walk asks for alternate 0. A second follows only if the descriptor names another:
    // with bAlternateSetting 3 the walks ask for 0 and then 3, with 0 there is just one.
    for (int walk = 0; walk < 2; ++walk) {
        IOUSBInterface* usb = nullptr;
        // Passing the last interface back continues the search after it, so several interfaces of
        // the same class are gone through until the number fits.
        while ((usb = m_pUSBDevice->FindNextInterface(usb, &request))) {
            if (usb->GetInterfaceNumber() != interface->bInterfaceNumber) {
                t.trace("NO MATCH -> search next");
                continue;
            }
            t.trace("MATCH");
            if (!interface->setInterface(this, usb, selectAlternate)) {
                t.trace("pInterface->setInterface failed");
                interface = nullptr;
                return false;
            }
            return true;
        }
        if (walk == 0 && request.bAlternateSetting == 0 && interface->bAlternateSetting != 0) {
            t.trace("...try with desired alternate");
            request.bAlternateSetting = interface->bAlternateSetting;
            continue;
        }
        break;
    }
    t.trace("match failed");
    interface = nullptr;
    return false;
}

// Publishes opened MIDI interfaces so that other drivers can match on them. It has to follow a
// successful configureDevice, since descriptors without an open platform interface are skipped.
void QvKernelDeviceTalvo::registerMidiInterface()
{
    QvIOTrace t(nullptr, 0);
    if (!m_pUSBDevice || !m_pDevice)
        return;
    QvDevice& d = *m_pDevice;
    if (d.isKarnCompatibleWithRawMidi() || d.isKarnCompatibleWithRegularMidi()) {
        t.trace("registerMidiInterface: the vendor port serves MIDI");
        return;
    }
    for (QvInterfaceDescriptor* midi : {d.m_pcMidiInterface, d.m_pcTalvoMidiInterface}) {
        IOUSBInterface* usb = midi ? midi->getInterface() : nullptr;
        if (!usb)
            continue;
        IOLog("USB: %s\n", "-----------------------------------");
        IOLog("USB: %s 0x%X\n", "REGISTER MIDI", unsigned(midi->bInterfaceNumber));
        // Holds a reference on the device while registerService lets other drivers attach to one
        // of its interfaces.
        m_pUSBDevice->retain();
        usb->registerService(2);
        m_pUSBDevice->release();
        IOLog("USB: %s\n", "-----------------------------------");
    }
}

// Prefers the isochronous pipe and looks at the other only if there is none; an isochronous pipe
// that is not open gives 0 without trying the other. 0 serves as "no pipe", as endpoint 0 is the
// control endpoint and carries no stream.
uint8_t QvKernelDeviceTalvo::frequencyEndpoint(QvPipeDescriptor* isoc, QvPipeDescriptor* other)
{
    QvPipeDescriptor* pipe = isoc ? isoc : other;
    return pipe && pipe->mUSBPipe ? pipe->m_uAddressByte : 0;
}

bool QvKernelDeviceTalvo::setFrequency(QvPipeDescriptor* isoc, QvPipeDescriptor* other, uint32_t frequency)
{
    return setEndpointFrequency(frequencyEndpoint(isoc, other), frequency);
}

bool QvKernelDeviceTalvo::setEndpointFrequency(uint8_t endpoint, uint32_t frequency)
{
    QvIOTrace t(nullptr, 0);
    t.trace("frequency", int(frequency));
    if (endpoint == 0) {
        t.trace("...NoPipe");
        return false;
    }
    // Nothing is sent to these devices: 48000 is reported as set, any other rate as failed.
    if (m_pDevice && m_pDevice->getVIDPID().isVarnakFarlink())
        return frequency == kVarnakFrequency;
    auto send = [&] {
        // The rate travels as three bytes, lowest first: 96000 is 0x17700 and goes out as 00 77
        // 01. Buffer and length are built inside the lambda so that each retry starts from fresh
        // values.
        uint8_t data[3] = {uint8_t(frequency), uint8_t(frequency >> 8), uint8_t(frequency >> 16)};
        uint32_t length = sizeof data;
        return deviceRequest(kDirectionOut, kLevelClass, kRecipientEndpoint, kSetCur, kSamplingFrequencyControl,
                             endpoint, data, length, false, 5);
    };
    IOReturn result = send();
    // Devices slow to take a new rate get the request again while it fails.
    if (m_pDevice && m_pDevice->hasRole(KernelDeviceRole::RateRetries))
        for (int retry = 0; retry < kExtraRateTries && result != kIOReturnSuccess && !isTerminateRequested(); ++retry)
            result = send();
    if (result == kIOReturnSuccess) {
        t.trace("...KERNELDEVICECLASS::setFrequency OK", int(frequency));
        return true;
    }
    t.trace("...KERNELDEVICECLASS::setFrequency Failed", int(frequency));
    return false;
}

uint32_t QvKernelDeviceTalvo::getFrequency(QvPipeDescriptor* isoc, QvPipeDescriptor* other)
{
    if (m_pDevice && m_pDevice->getVIDPID().isVarnakFarlink())
        return kVarnakFrequency;
    return getEndpointFrequency(frequencyEndpoint(isoc, other));
}

// Returns 0 when there is no endpoint or the request fails, so callers must treat 0 as "unknown"
// and not as a rate.
uint32_t QvKernelDeviceTalvo::getEndpointFrequency(uint8_t endpoint)
{
    QvIOTrace t(nullptr, 0);
    if (m_pDevice && m_pDevice->getVIDPID().isVarnakFarlink())
        return kVarnakFrequency;
    if (endpoint == 0)
        return 0;
    uint8_t data[3] = {};
    uint32_t length = sizeof data;
    IOReturn result = deviceRequest(kDirectionIn, kLevelClass, kRecipientEndpoint, kGetCur,
                                    kSamplingFrequencyControl, endpoint, data, length, false, 5);
    t.tracex("ioReturn", int(result));
    if (result != kIOReturnSuccess)
        return 0;
    // The bytes come lowest first. A device answering 88 58 00 gives 0x5888 = 22664, which is
    // corrected to 88200.
    const uint32_t rate = correctReportedRate(uint32_t(data[0]) | uint32_t(data[1]) << 8 | uint32_t(data[2]) << 16);
    t.trace("getFrequency returned ", int(rate));
    return rate;
}

// Reserves `bandwidth` bytes as the pipe's packet size, which must fit in 16 bits. The pipe has to
// be open already, so this follows initPipe.
IOReturn QvKernelDeviceTalvo::setBandwidth(QvPipeDescriptor* pipe, uint32_t bandwidth)
{
    QvIOTrace t(nullptr, 0);
    t.trace("bandwidth", int(bandwidth));
    if (!pipe || !pipe->mUSBPipe) {
        t.trace("setBandwidth no pipe");
        return kIOReturnError;
    }
    IOReturn result = pipe->mUSBPipe->SetPipePolicy(uint16_t(bandwidth), 0);
    if (result != kIOReturnSuccess) {
        t.tracex("pcPipe->SetPipePolicy failed with error", int(result));
        return result;
    }
    // Recorded only once the policy was accepted, so after a refusal the field still holds the
    // earlier amount.
    pipe->m_uAllocatedBandwidth = bandwidth;
    return kIOReturnSuccess;
}

// The pipe argument is not used: the answer is what the controller has left as a whole. 0 can also
// mean that no controller is known.
uint32_t QvKernelDeviceTalvo::getBandwidth(IOUSBPipe*)
{
    QvIOTrace t(nullptr, 0);
    if (!mpUSBController) {
        t.trace("mpUSBController is NULL");
        return 0;
    }
    const uint32_t available = mpUSBController->GetBandwidthAvailable();
    t.trace("Total available bandwidth is ", int(available));
    return available;
}
