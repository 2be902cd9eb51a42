// Stream set-up of the device model: the work after a configuration (coders,
// post-processor, mixer, the pipes of the HID and vendor interfaces), the
// bandwidth reservation of a streaming pipe, the stream start that sets the
// sample rate and hands over to resumeStreaming, and the unconfiguration.
#include "drivers/common/DeviceIdentities.h"
#include "drivers/tools/StepLog.h"
#include "drivers/common/StreamFormatSearch.h"
#include "drivers/kernel/driver/DriverData.h"
#include "drivers/kernel/driver/DeviceControls.h"
#include "drivers/kernel/driver/QvDevice.h"
#include "drivers/kernel/driver/QvKernelDeviceTalvo.h"
#include "drivers/kernel/driver/UsbMidiTransport.h"
#include "drivers/kernel/support/QvIOTrace.h"
#include "platform/iokit/kernel/IOLib.h"
#include "platform/usb/IOUSBInterface.h"

#include <cstring>

TALVO_KERNEL_BEGIN

namespace {

// Upper bound, in milliseconds, on the wait a device may ask for after configuration. It keeps a
// large mMsWait from holding configurationDone for longer than a second.
constexpr int kMaxConfigurationWaitMs = 1000;

bool isSelvorn(const VIDPID& device) { return device.isDevice(kMorvexVendorID, kSelvornProductID); }

// Sample frames one 1 ms frame may carry at `rate`, 0 for a rate not listed.
int samplesPerFrame(int rate)
{
    // Each entry lies above the rate divided by 1000, so a reservation leaves room for frames that
    // carry more than the average. At 44100 Hz the average is 44.1 and the table gives 46; at
    // 48000 Hz it gives 50.
    switch (rate) {
    case 32000: return 34;
    case 44100: return 46;
    case 48000: return 50;
    case 64000: return 66;
    case 88200: return 90;
    case 96000: return 98;
    case 128000: return 132;
    case 176400: return 180;
    case 192000: return 196;
    default: return 0;
    }
}

// The member of a four-channel pair-routing family for the routing words of
// pairs 1 and 2: (0, 0), (1, 0) and (1, 1) have one each, any other takes
// `other`.
template <class Coder>
Coder pairRoute4(uint32_t first, uint32_t second, Coder route00, Coder route10, Coder route11, Coder other)
{
    // A pair such as (0, 1) fails this test and the next one and so ends at `other`, as does (1,
    // 2) through the inner choice.
    if (first == 0 && second == 0)
        return route00;
    if (first == 1)
        return second == 0 ? route10 : second == 1 ? route11 : other;
    return other;
}

// The digits are pasted into the function name, so (1, 0, 2) yields postprocessPairRoute6CH_102,
// and the trailing comma separates the initialisers.
#define TALVO_PAIR_ROUTE6_ENTRY(x, y, z) postprocessPairRoute6CH_##x##y##z,
// Indexed by X * 9 + Y * 3 + Z.
constexpr InputPostProcessor kPairRoutes6[27] = {TALVO_PAIR_ROUTES6(TALVO_PAIR_ROUTE6_ENTRY)};
#undef TALVO_PAIR_ROUTE6_ENTRY

} // namespace

// Computes the bytes one frame needs on the pipe, limits them to the largest packet and asks the
// service to reserve them. With 3 bytes a sample, 2 channels at 48000 Hz need 3 * 50 * 2 = 300
// bytes. A missing pipe counts as success, so callers may pass the pipe of a direction the device
// lacks.
IOReturn QvDevice::checkBandwidthForPipe(QvPipeDescriptor* pipe, int frequency)
{
    QvIOTrace t(nullptr, 0);
    if (!pipe) {
        t.trace("Pipe is NULL");
        return kIOReturnSuccess;
    }
    // A frequency of 0 means the rate of the current settings. A rate missing from the table makes
    // `samples` 0 and with it the computed need.
    const int rate = frequency ? frequency : int(getCurrentSettings().iFrequency);
    const int samples = samplesPerFrame(rate);
    // Such a pipe keeps the reservation it has: neither m_uBandwidth nor the service is touched.
    if (pipe->m_bMaxPacketsOnly)
        return kIOReturnSuccess;
    APIInterfaceAlternateInfo alternate{};
    int channels = 0;
    int bytesPerSample = 0;
    // If there is no interface or the lookup fails, channels and sample size stay 0, so the
    // computed need is 0 bytes.
    if (pipe->m_pcInterface && pipe->m_pcInterface->getAPIInterfaceAlternateInfo(alternate, getVIDPID(), 0) >= 0) {
        channels = alternate.streaming.bNrChannels;
        bytesPerSample = QvAudio__bytesFromBits(alternate.streaming.bBitResolution);
    }
    uint32_t need = uint32_t(bytesPerSample * samples * channels);
    if (need > pipe->m_uMaxPacketSize || getVIDPID().isVarnakFarlink()) {
        IOLog("USB: %s %d\n", "Adjusting bandwidth to pcPipe->m_uMaxPacketSize ", pipe->m_uMaxPacketSize);
        need = pipe->m_uMaxPacketSize;
    }
    // On a USB 2 device the computed need has no effect on the request, which is always for the
    // full packet size.
    if (mIsUSB2)
        need = pipe->m_uMaxPacketSize;
    IOLog("USB: %s %d %d %d %d\n", "checkBandwidthForPipe: Freq / Request  / max / chan ", rate, int(need),
          pipe->m_uMaxPacketSize, channels);
    pipe->m_uBandwidth = uint16_t(need);
    const uint32_t available = mService.getBandwidth(pipe->mUSBPipe);
    const IOReturn status = mService.setBandwidth(pipe, need);
    IOLog("checkBandwidthForPipe availBW=%d,  uUsed=%d, returning %X\n", int(available), int(need), status);
    return status;
}

// Picks the encoder by sample width first, then by device, and the order of the tests decides
// where a device meets several of them. A null result means that no PCM encoder applies, either
// because the DMA encoder does the work or because the width is not handled.
PcmEncoder QvDevice::outputEncoder(uint32_t bits, uint32_t channels)
{
    const bool selvorn = isSelvorn(getVIDPID());
    switch (bits) {
    case 16: return selvorn && channels == 2 ? pcmTo16LSBChannelSwap : pcmTo16LSB;
    case 20: return pcmTo20LSB;
    case 24:
        // This test comes first among the 24-bit cases and returns for every channel count, so a
        // bulk device never reaches the role or routing tests below.
        if (mIsUSB2 && validFlag(kSpecFeatureBulk))
            return channels == 4   ? pcmTo24Karn4CH
                   : channels == 6 ? pcmTo24Karn6CH
                   : (channels == 8 || channels == 16) ? nullptr // the DMA encoder works alone
                                                       : pcmTo24LSB;
        if ((selvorn || hasRole(KernelDeviceRole::MorvexLayout)) && channels == 1)
            return pcmTo24Morvex;
        if (selvorn && channels == 2)
            return pcmTo24LSBChannelSwap;
        if (hasRole(KernelDeviceRole::SyncSelect) || hasRole(KernelDeviceRole::ClockSelect))
            return pcmTo24TUSB2ch;
        // The routing words of the first two output pairs select the encoder, so a change of
        // mRoutingOut takes effect only once the encoder is chosen again. A combination without
        // its own function, such as (0, 1), gets plain pcmTo24LSB.
        if (mIsUSB2 && validFlag(kSpecFeatureRouting)) {
            const JvZkExtData& z = getZkExtData();
            return pairRoute4<PcmEncoder>(z.mRoutingOut[0], z.mRoutingOut[1], pcmTo24LSBPairRoute4CH_00,
                                          pcmTo24LSBPairRoute4CH_10, pcmTo24LSBPairRoute4CH_11, pcmTo24LSB);
        }
        IOLog("USB: %s\n", "DEFAULT CONVERTER");
        return pcmTo24LSB;
    case 32: return pcmTo32LSB;
    default: return nullptr;
    }
}

// Mirrors outputEncoder for the input direction, but has no routing case: input pair routing is
// handled by the post-processor instead.
PcmDecoder QvDevice::inputDecoder(uint32_t bits, uint32_t channels)
{
    const bool selvorn = isSelvorn(getVIDPID());
    const bool fourSwap = hasRole(KernelDeviceRole::FourChannelSwap) && channels == 4;
    switch (bits) {
    case 16:
        if (selvorn && channels == 2)
            return pcmFrom16LSBChannelSwap;
        return fourSwap ? pcmFrom16LSBChannelSwap4CH : pcmFrom16LSB;
    case 20: return pcmFrom20LSB;
    case 24:
        // Tested before the channel-swap and role cases, so that no PCM decoder is returned next
        // to the DMA decoder, whatever else the device matches.
        if (isVantrelBulkDevice())
            return nullptr; // the DMA decoder works alone
        if ((selvorn || hasRole(KernelDeviceRole::MorvexLayout)) && channels == 1)
            return pcmFrom24Morvex;
        if (selvorn && channels == 2)
            return pcmFrom24LSBChannelSwap;
        if (fourSwap)
            return pcmFrom24LSBChannelSwap4CH;
        if (hasRole(KernelDeviceRole::SyncSelect) || hasRole(KernelDeviceRole::ClockSelect))
            return pcmFrom24TUSB2ch;
        return pcmFrom24LSB;
    case 32:
        IOLog("configureDevice pcmFrom32LSB\n");
        return pcmFrom32LSB;
    default: return nullptr;
    }
}

void QvDevice::chooseISOOutEncoder()
{
    // Without the shared driver state the encoder chosen earlier stays in place and setConverters
    // is not called.
    if (!getDriverSM())
        return;
    const JvChannelSettings& s = getCurrentSettings();
    mEncoder = outputEncoder(s.iOutResolution, s.iOutChannels);
    setConverters(mEncoder);
}

// Selects the step that runs on decoded input, with the first matching branch deciding. Pair
// routing outranks the digital lock, and the lock outranks the bulk and routing-register cases, so
// a nonzero mDigitalLock switches those off.
void QvDevice::chooseInputPostprocessor()
{
    const JvZkExtData& z = getZkExtData();
    IOLog("QvDevice::chooseInputPostprocessor(), lock=%d\n", z.mDigitalLock);
    InputPostProcessor chosen = nullptr;
    if (!mIsUSB2) {
        chosen = nullptr;
    } else if (validFlag(kSpecFeatureRouting)) {
        // Unlike the output side, an unlisted routing pair has no general fallback here and leaves
        // the input without a post-processor.
        chosen = pairRoute4<InputPostProcessor>(z.mRoutingIn[0], z.mRoutingIn[1], postprocessPairRoute4CH_00,
                                                postprocessPairRoute4CH_10, postprocessPairRoute4CH_11, nullptr);
    } else if (z.mDigitalLock != 0) {
        chosen = nullptr;
    } else if (isVantrelBulkDevice() && mDeviceSpecific.mReadNumInputs == 4) {
        IOLog("QvDevice::chooseInputPostprocessor bulk device, %d inputs\n", mDeviceSpecific.mReadNumInputs);
        chosen = postprocessClear34Of4CHBulk_BugFix;
    } else if (hasRole(KernelDeviceRole::RRB) || hasRole(KernelDeviceRole::RRD)) {
        const int inputs = mDeviceSpecific.mReadNumInputs;
        IOLog("QvDevice::chooseInputPostprocessor routing-register device, %d inputs\n", inputs);
        // Four inputs are handled for both roles, six only for RRB; an RRD device with six inputs
        // gets none.
        chosen = inputs == 4                                            ? postprocessClear34Of4CH_BugFix
                 : inputs == 6 && hasRole(KernelDeviceRole::RRB) ? postprocessClear34Of6CH_BugFix
                                                                        : nullptr;
    } else {
        IOLog("mInputPostProcessor = 0;\n");
    }
    mInputPostProcessor = chosen;
}

void QvDevice::selectInputPostprocessor()
{
    // The six-input pair-routing device has its own post-processor family.
    if (mIsUSB2 && validFlag(kSpecFeatureRouting) && mDeviceSpecific.mReadNumInputs == 6)
        choose6InputPostprocessor();
    else
        chooseInputPostprocessor();
}

void QvDevice::choose6InputPostprocessor()
{
    // Cleared first, so that each early return below leaves no post-processor from an earlier
    // routing in place.
    mInputPostProcessor = nullptr;
    if (!mIsUSB2 || !validFlag(kSpecFeatureRouting) || mDeviceSpecific.mReadNumInputs != 6) {
        IOLog("choose6InputPostprocessor: mInputPostProcessor = 0 bad device\n");
        return;
    }
    const JvZkExtData& z = getZkExtData();
    // Two bits of each routing word are used, which leaves values 0 to 3. The value 3 has no table
    // entry and is turned away below, so the index cannot pass 2 * 9 + 2 * 3 + 2 = 26.
    const uint32_t x = z.mRoutingIn[0] & 3, y = z.mRoutingIn[1] & 3, zz = z.mRoutingIn[2] & 3;
    if (x == 3 || y == 3 || zz == 3) {
        IOLog("choose6InputPostprocessor: mInputPostProcessor = 0 Bitmap=%03d\n", int(x * 100 + y * 10 + zz));
        return;
    }
    mInputPostProcessor = kPairRoutes6[x * 9 + y * 3 + zz];
}

void QvDevice::chooseOutMixer()
{
    OutputMixer mixer = nullptr;
    switch (mDeviceSpecific.mReadNumOutputs) {
    case 6:
        IOLog("Set outMixer6CH\n");
        mixer = outMixer6CH;
        break;
    case 4:
        IOLog("Set outMixer4CH\n");
        mixer = outMixer4CH;
        break;
    case 2:
        IOLog("Set outMixer 2CH from QvDevice::chooseOutMixer\n");
        mixer = outMixer2CH;
        break;
    default: break;
    }
    // The member and the copy in the driver data are set together so that both name the same
    // mixer. A count other than 2, 4 or 6 sets both to null, which also removes a mixer chosen
    // earlier.
    mOutMixer = mixer;
    if (m_pDriverData)
        m_pDriverData->setOutMixer(mixer);
}

// Brings the device model in line with a new configuration: input selector and converters first,
// then the transfer engines and their request blocks, then the HID and vendor pipes, controls and
// channel map. Restarting a suspended stream comes last because it relies on all of these.
// Failures of the logged device calls do not stop the sequence.
void QvDevice::configurationDone(PcmDecoder decoder)
{
    IOLog("QvDevice::configurationDone()\n");
    if (mpMidiDevice)
        mpMidiDevice->configurationDone();
    JvZkExtData& z = getZkExtData();
    const bool digitalInput = !zkHasNoDigital();
    if (digitalInput) {
        uint32_t status = 0;
        logIfFailed(updateZkInputSelector(&status), "updateZkInputSelector");
    }
    z.mDigitalLockFrequency = 0;
    if (mDeviceSpecific.mMsWait > 0) {
        // The limit is written back to the record, so a value of 2500 reads as 1000 from here on.
        // Zero and negative values skip the sleep altogether.
        if (mDeviceSpecific.mMsWait > kMaxConfigurationWaitMs)
            mDeviceSpecific.mMsWait = kMaxConfigurationWaitMs;
        IOSleep(uint32_t(mDeviceSpecific.mMsWait));
    }
    selectInputPostprocessor();
    // Cleared only after the post-processor was chosen, since chooseInputPostprocessor reads this
    // field; moving the line up would change which branch it takes.
    z.mDigitalLock = 0;
    if (digitalInput)
        logIfFailed(updateZkInputSelector(nullptr), "updateZkInputSelector");
    chooseISOOutEncoder();
    IOLog("configurationDone After updateZkInputSelector\n");
    writeDigitalOutSelector();
    // With the mixer mode at 0 the mixer functions are left as they were.
    if (mOutMixerMode != 0)
        chooseOutMixer();

    if (m_pcInPipeIsoc) {
        IOLog("USB: %s\n", "found isoc in pipe");
        IOLog("Isoc in Endpoint is 0x%02X, Interface %d \n", m_pcInPipeIsoc->m_uAddressByte,
              m_pcInPipeIsoc->m_pcInterface ? m_pcInPipeIsoc->m_pcInterface->bInterfaceNumber : 0);
    }
    if (m_pcOutPipeIsoc)
        IOLog("USB: %s\n", "found isoc out pipe");
    if (m_pcOutPipeIsocKeepAlive)
        IOLog("found m_pcOutPipeIsocKeepAlive\n");
    if (m_pcBulkInPipe || m_pcBulkOutPipe)
        IOLog("INIT IN BULK RBs");
    if (m_pcInPipeFeedback)
        IOLog("Allocate mIsocInFeedback");
    if (m_pcInterruptInPipe || m_pcInterruptOutPipe)
        IOLog("INIT IN INTERRUPT RBs");
    // Takes the caller's decoder and runs after chooseISOOutEncoder has handed over the encoder,
    // and before the bulk and interrupt blocks are set up.
    prepareTransferEngines(decoder);
    if (m_pcBulkInPipe || m_pcBulkOutPipe)
        bulkAudioInitIRPS();
    if (m_pcBulkInPipe)
        initBulkRqBs(mBulkInRqBs);
    if (m_pcBulkOutPipe)
        initBulkRqBs(mBulkOutRqBs);
    if (m_pcInterruptInPipe || m_pcInterruptOutPipe)
        interruptAudioInitIRPS();
    if (m_pcInterruptInPipe)
        initInterruptRqBs(mInterruptInRqBs);
    if (m_pcInterruptOutPipe)
        initInterruptRqBs(mInterruptOutRqBs);

    // Request 11 is the standard SET_INTERFACE with alternate setting 0, which parks the output
    // interface. startStreaming later selects the working alternate through reselectLateOutput.
    if (hasRole(KernelDeviceRole::LateOutput) && m_pcOutInterface) {
        const uint16_t number = m_pcOutInterface->bInterfaceNumber;
        IOLog("USB: %s %d\n", "Set interface to 0", number);
        uint32_t length = 0;
        logIfRefused(mService.deviceRequest(kDirectionOut, kLevelStandard, kRecipientInterface, 11, 0, number, nullptr, length,
                               false, 3), "deviceRequest kDirectionOut");
    }
    if (m_pcHIDInterface) {
        IOLog("Check for HID Input");
        // The pipe is looked up anew for each configuration, because onUnconfigure clears both the
        // interface and the pipe pointer. It may come back null when the interface has no
        // interrupt input.
        m_pcHIDInPipe = m_pcHIDInterface->getInterruptInPipe();
        if (m_pcHIDInPipe)
            IOLog("...HID Input pipe found");
    }
    if (m_pcVarnakVendorInterface) {
        IOLog("Check for Varnak Vendor Input");
        m_pcVarnakVendorInPipe = m_pcVarnakVendorInterface->getBulkInPipe();
        IOLog("%s", m_pcVarnakVendorInPipe ? "...Varnak Vendor Input pipe found" : "...Varnak Vendor Input pipe NOT found");
        IOLog("Check for Varnak Vendor Output");
        m_pcVarnakVendorOutPipe = m_pcVarnakVendorInterface->getBulkOutPipe();
        IOLog("%s", m_pcVarnakVendorOutPipe ? "...Varnak Vendor Output pipe found"
                                      : "...Varnak Vendor Output pipe NOT found");
    }
    if (!isKarnCompatible())
        initDeviceControls();
    mZK.configurationDone(mIsUSB2);
    // The CPLD byte is sent again to the new configuration.
    const uint8_t cpld = mCpldByte;
    // The byte is kept in a local because the member is zeroed before the call; setCpldByte then
    // finds 0 there rather than the value it is asked to send.
    mCpldByte = 0;
    logIfRefused(setCpldByte(cpld), "setCpldByte");
    if (getVIDPID().isVarnakFarlink()) {
        JV_Varnak_ChannelMap map{};
        getVarnakChannelMap(map);
        setVarnakChannelMap(map, true);
    }
    if (m_bStreamingSuspended) {
        // The flag has to be cleared before the call, as startStreaming returns at once while it
        // is set.
        m_bStreamingSuspended = false;
        startStreaming();
    }
}

// The controls in force are read from the device again, then the user's
// stored settings are applied over them as a request (ControlBlockRequest.h:
// a stored range or structure is not taken), and the block clients read
// shows the result. The output of the device that chooses it by interface
// is the interface this configuration opened: that is where the output
// runs (a stored choice of another interface is not switched to here, with
// the stream not yet started; it stays in the stored settings until the
// next change is stored). Its selector holds an interface number, not an
// endpoint's bit of the (mixing) output group, so the stored number is not
// part of the group's request: read as a bit it would refuse the whole
// application (3, 5: no endpoint) or be recorded as in force while the
// output runs elsewhere (2).
void QvDevice::initDeviceControls()
{
    if (!getDriverSM())
        return;
    const VIDPID id = getVIDPID();
    const uint16_t vid = id.idVendor(), pid = id.idProduct();
    usbInitDeviceControls(mService, vid, pid, mControlsInForce);
    const bool byInterface = controlLayoutOf(vid, pid) == ControlLayout::L3;
    if (byInterface && m_pcOutInterface)
        mControlsInForce.cOut.iSelector = m_pcOutInterface->bInterfaceNumber;
    // The working copy starts from what the device reported, so a control the stored settings do
    // not supply keeps the device's value.
    std::memcpy(&mWorkControls, &mControlsInForce, sizeof mWorkControls);
    deviceSettingsLoadControls(mWorkControls, vid, pid);
    // Puts back the interface number in case loading the stored settings replaced it.
    if (byInterface)
        mWorkControls.cOut.iSelector = mControlsInForce.cOut.iSelector;
    bool modified = false, restart = false;
    // A stored value the device refuses is not kept (the block shows the device's).
    logIfFailed(usbApplyDeviceControls(mService, vid, pid, mControlsInForce, mWorkControls, modified, restart),
                "applying the stored controls");
    // Without a modification the values read from the device remain in force. Either way the block
    // is published afterwards, so clients see the result even when the stored settings were
    // refused.
    if (modified)
        std::memcpy(&mControlsInForce, &mWorkControls, sizeof mControlsInForce);
    publishControls();
}

// Each device's own way to its sampling rate.
void QvDevice::setStreamRate(uint32_t rate)
{
    // The three role tests are exclusive and each returns, so a device with one of these roles
    // never gets the pipe requests at the end. The two init calls take no rate argument.
    if (hasRole(KernelDeviceRole::MicrocontrollerCommand)) {
        logIfFailed(sendPicCommand(picCommandForRate(rate)), "sendPicCommand picCommandForRate");
        return;
    }
    if (hasRole(KernelDeviceRole::SyncSelect)) {
        initDigitalSyncDevice();
        return;
    }
    if (hasRole(KernelDeviceRole::ClockSelect)) {
        initClockSelectDevice();
        return;
    }
    const JvChannelSettings& s = getCurrentSettings();
    logIfFailed(mService.setFrequency(m_pcInPipeIsoc, m_pcBulkInPipe, rate), "setFrequency m_pcInPipeIsoc");
    // The output pipe gets a request of its own when no isochronous input carries the rate, when
    // input has no channels, or when the device asks for it. Otherwise the request on the input
    // side is the only one.
    if (!m_pcInPipeIsoc || s.iInChannels == 0 || setFreqOnOutPipe())
        logIfFailed(mService.setFrequency(m_pcOutPipeIsoc, m_pcBulkOutPipe, rate), "setFrequency m_pcOutPipeIsoc");
}

// Prepares a start and leaves the start itself to resumeStreaming. The rate, digital output mode,
// level processors, channel map and output alternate are all settled before that call, so the
// transfers begin with them in place. A call while streaming is started or suspended changes
// nothing.
void QvDevice::startStreaming()
{
    if (m_bStreamingStarted || m_bStreamingSuspended) {
        IOLog("USB: %s %d %d\n", "   streaming already started or suspended", int(m_bStreamingStarted),
              int(m_bStreamingSuspended));
        return;
    }
    const JvChannelSettings& s = getCurrentSettings();
    IOLog("USB: %s %d\n", "SETFREQUENCY in QvDevice::startStreaming()", s.iFrequency);
    // The reservations were checked by the configuration; they are renewed
    // for the rate in force and their results do not stop the start.
    logIfRefused(checkBandwidthForPipe(m_pcInPipeIsoc), "checkBandwidthForPipe");
    logIfRefused(checkBandwidthForPipe(m_pcOutPipeIsoc), "checkBandwidthForPipe");
    IOLog("USB: %s\n", "*******************************************");
    setStreamRate(s.iFrequency);
    IOLog("USB: %s\n", "*******************************************");
    writeDigitalOutMode();
    chooseLevelProcessors();
    if (getVIDPID().isVarnakFarlink()) {
        JV_Varnak_ChannelMap map{};
        getVarnakChannelMap(map);
        setVarnakChannelMap(map, true);
    }
    // Has to come before resumeStreaming: until then the output interface is at alternate 0.
    if (hasRole(KernelDeviceRole::LateOutput))
        reselectLateOutput();
    resumeStreaming();
}

// Chooses the level meters for each direction from the device's role and input count. The first
// matching role decides even if it has no processor for the count: an RRB device on USB 2 with 8
// inputs ends with none and is not tested against RRC or RRD.
void QvDevice::chooseLevelProcessors()
{
    using Role = KernelDeviceRole;
    const uint32_t inputs = getCurrentSettings().iInChannels;
    LevelProcessor in = nullptr;
    LevelProcessor out = nullptr;
    if (getVIDPID().isVarnakFarlink()) {
        in = inputs <= 10 ? levelProcessorFor(inputs) : nullptr;
    } else if (hasRole(Role::CpldDevice) && mIsUSB2) {
        out = LevelProcessor8CH;
        in = inputs == 16 || inputs == 18 ? levelProcessorFor(inputs) : nullptr;
    } else if (hasRole(Role::TwoChannelMeter)) {
        in = LevelProcessor2CH;
        out = LevelProcessor2CH;
    } else if (hasRole(Role::RRB) && mIsUSB2) {
        in = inputs == 6 || inputs == 4 ? levelProcessorFor(inputs) : nullptr;
    } else if (hasRole(Role::RRC) && mIsUSB2) {
        in = inputs == 6 ? LevelProcessor6CH : nullptr;
    } else if (hasRole(Role::RRD) && mIsUSB2) {
        in = inputs == 4 ? LevelProcessor4CH : nullptr;
    }
    // Both members are written on every call, so a device or channel count without a match clears
    // the processors of an earlier start.
    mInputLevelProcessor = in;
    mOutputLevelProcessor = out;
}

void QvDevice::reselectLateOutput()
{
    // The configuration left the output interface at alternate 0; the
    // stream start selects the chosen alternate again.
    IOLog("m_pcOutInterface is %p\n", static_cast<void*>(m_pcOutInterface));
    if (!m_pcOutInterface)
        return;
    IOUSBInterface* usb = m_pcOutInterface->getInterface();
    IOLog("m_pcOutInterface->m_pUSBIF is %p, alternate is %d\n", static_cast<void*>(usb),
          m_pcOutInterface->bAlternateSetting);
    if (usb)
        logIfRefused(usb->SetAlternateInterface(m_pcOutInterface->m_pForService, m_pcOutInterface->bAlternateSetting), "SetAlternateInterface");
}

// Starts MIDI once audio runs. The MIDI device is optional, while mZK is told in every case.
void QvDevice::onStreamingStarted()
{
    if (mpMidiDevice)
        mpMidiDevice->start();
    mZK.streamingStarted();
}

// MIDI is stopped before mZK is notified, in the same order as at the start.
void QvDevice::onStreamingStopped()
{
    IOLog("USB: %s\n", "void QvDevice::onStreamingStopped()");
    if (mpMidiDevice)
        mpMidiDevice->stop();
    mZK.streamingStopped();
}

void QvDevice::onUnconfigure()
{
    // Held to the end of the function, so code that takes the same gate sees either the whole old
    // set of pointers or the cleared one, never a mixture.
    StreamGate::Held gate(mStreamGate);
    IOLog("USB: %s\n", "...check for pending hid calls");
    // Runs while the interface and pipe pointers are still set; they are cleared only after it
    // returns.
    mZK.unconfigure();
    // The pointers are only forgotten here, nothing is released through them. Later code tests
    // them for null, as checkBandwidthForPipe and configurationDone do.
    m_pcCurrentConfiguration = nullptr;
    m_pcControlInterface = nullptr;
    m_pcInInterface = nullptr;
    m_pcOutInterface = nullptr;
    m_pcHIDInterface = nullptr;
    m_pcMidiInterface = nullptr;
    m_pcTalvoMidiInterface = nullptr;
    m_pcBulkInPipe = nullptr;
    m_pcBulkOutPipe = nullptr;
    m_pcInPipeIsoc = nullptr;
    m_pcInPipeFeedback = nullptr;
    m_pcOutPipeIsoc = nullptr;
    m_pcOutPipeIsocKeepAlive = nullptr;
    m_pcInterruptInPipe = nullptr;
    m_pcInterruptOutPipe = nullptr;
    m_pcHIDInPipe = nullptr;
}

TALVO_KERNEL_END
