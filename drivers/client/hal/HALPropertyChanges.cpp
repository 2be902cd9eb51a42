// The change handler of the HAL plug-in's property switch: its frame and the
// published properties a HAL may set (rate, frame size, hog mode, formats,
// data source, stream usage, mute, volume, play-through, clock source).
// Every value is read only when the caller offered a size its row admits.
#include "drivers/client/hal/HALPropertyRules.h"
#include "drivers/client/hal/HALPropertySupport.h"
#include "drivers/client/hal/HALPropertySwitch.h"
#include "drivers/client/hal/QvAsioDriver.h"
#include "platform/system/Log.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <syslog.h>
#include <unistd.h>

namespace {

// The usage record is the IOProc, a count and one word per stream: the
// frame has checked the head; a record shorter than the words its count
// claims is refused before any is read. The device reads the head and the
// first word, from an aligned copy (the caller's value need not be aligned).
void UsageChange(PropertyCall& call, uint32_t size, const void* data, bool isInput)
{
    constexpr uint32_t head = offsetof(AudioHardwareIOProcStreamUsage, mStreamIsOn);
    const auto streams = readValue<uint32_t>(static_cast<const char*>(data) +
                                             offsetof(AudioHardwareIOProcStreamUsage, mNumberStreams));
    if (uint64_t(size) < head + uint64_t(streams) * sizeof(uint32_t)) {
        platform::log::Writef(platform::log::Channel::System, LOG_ERR,
                              "XRLIB: stream usage of %u streams in %u bytes refused\n", unsigned(streams),
                              unsigned(size));
        call.status = kHALBadSize;
        return;
    }
    AudioHardwareIOProcStreamUsage usage{};
    std::memcpy(&usage, data, std::min<size_t>(size, sizeof usage));
    call.status = call.device.setStreamUsage(&usage, isInput);
}

void HogMode(PropertyCall& call, void* data)
{
    std::printf("Set kAudioDevicePropertyHogMode\n");
    QvOSXDevice& d = call.device;
    int owner = d.mHogID;
    if (d.getHogID(owner))
        d.mHogID = owner;
    const int self = int(getpid());
    if (d.mHogID == -1) {
        std::printf("Hog mode given to %d\n", self);
        d.mHogID = self;
    } else if (d.mHogID == self) {
        std::printf("release hog mode from %d\n", self);
        d.mHogID = -1;
    } else {
        std::printf("Hog mode already owned by %d\n", d.mHogID);
    }
    // The owner goes to the kernel driver; one it does not take leaves the
    // owner it had, which the caller's value then answers.
    if (d.setHogID(d.mHogID)) {
        call.status = 0;
    } else {
        d.mHogID = owner;
        call.status = kHALInternalError;
    }
    // The caller's value is answered in place, as the HAL expects.
    writeValue(data, d.mHogID);
}

void StreamFormat(PropertyCall& call, const void* data)
{
    auto format = readValue<AudioStreamBasicDescription>(data);
    QvOSXDevice& d = call.device;
    if (call.selector == Sel("pft ")) {
        d.preprocessSetStreamFormat(&format, call.isInput, true);
        d.preprocessSetStreamFormat(&format, call.isInput, false);
        call.status = d.setStreamFormat(call.isInput, &format, true);
    } else {
        d.preprocessSetStreamFormat(&format, call.isInput, false);
        call.status = d.setStreamFormat(call.isInput, &format, false);
    }
}

// A rate or format set lays the device out again and rebuilds the IO
// buffers: from inside an IOProc (the running cycle holds those buffers) it
// is refused ('nope'), as no later cycle could make it and answer what is in
// force. A frame size set there is taken by the cycle itself (FrameSizes),
// starts and stops are kept for after the cycle.
bool RebuildsTheCycleBuffers(uint32_t selector)
{
    return selector == Sel("nsrt") || selector == Sel("sfmt") || selector == Sel("pft ");
}

// The published changes; the frame has checked each value's size.
[[nodiscard]] bool PublishedChange(PropertyCall& call, uint32_t size, const void* data)
{
    QvOSXDevice& d = call.device;
    const bool in = call.isInput;
    const int channel = int(call.channel);
    if (RebuildsTheCycleBuffers(call.selector) && d.onCycleThread()) {
        call.status = kAudioHardwareIllegalOperationError;
        return true;
    }
    switch (call.selector) {
    case Sel("nsrt"): {
        std::printf("SETPROP kAudioDevicePropertyNominalSampleRate\n");
        const auto rate = uint32_t(uint64_t(readValue<double>(data)));
        std::printf("...before pDevice->setFrequency\n");
        if (d.setFrequency(in, rate)) {
            std::printf("...success\n");
            call.status = 0;
        } else {
            std::printf("...bad arg\n");
            call.status = kIOReturnBadArgument;
        }
        return true;
    }
    case Sel("fsiz"): {
        const auto frames = readValue<uint32_t>(data);
        call.status = d.setFrameSize(frames, true, false);
        platform::log::Writef(platform::log::Channel::System, LOG_WARNING,
                              "Set kAudioDevicePropertyBufferFrameSize, to %d", int(frames));
        return true;
    }
    case Sel("oink"):
        HogMode(call, const_cast<void*>(data));
        return true;
    case Sel("sfmt"):
    case Sel("pft "):
        StreamFormat(call, data);
        return true;
    case Sel("ssrc"): {
        const auto id = readValue<uint32_t>(data);
        call.status = in ? d.setDataSource(true, id - 100) : d.setDataSource(false, id);
        return true;
    }
    case Sel("suse"):
        UsageChange(call, size, data, in);
        return true;
    case Sel("mute"):
        call.status = !d.canMute(in, channel) ? kHALUnknownProperty
                      : d.setMute(in, channel, readValue<uint32_t>(data) != 0 ? 1 : 0) ? 0
                                                                                 : kHALInternalError;
        return true;
    case Sel("volm"):
        call.status = !d.canVolume(in, channel)                               ? kHALUnknownProperty
                      : d.setVolumeScalar(in, channel, readValue<float>(data)) ? 0
                                                                               : kHALInternalError;
        return true;
    case Sel("thru"):
        call.quiet = true;
        call.status = d.setMonitor(in, channel, readValue<uint32_t>(data)) ? 0 : kHALUnknownProperty;
        return true;
    case Sel("csrc"):
        call.status = changeClockSource(d, readValue<uint32_t>(data));
        return true;
    case Sel("lisa"):
    case Sel("lisr"):
        call.status = 0;
        return true;
    default:
        return false;
    }
}

} // namespace

OSStatus changeClockSource(QvOSXDevice& device, uint32_t source)
{
    if (!device.setClockSource(JVE_ClockSource(source)))
        return kHALInternalError;
    device.devicePropertyChanged(kAudioDevicePropertyClockSource);
    return 0;
}

// What each set answers: 0 only when the device operation behind it did
// what was asked; a refused size or value answers before anything is read
// (HALPropertyRules.h; HALPropertySizes, HALRecordSizes). The tests: HALChanges (the
// rig), HALSetAnswers (the driver refusing, through the kernel service stub).
//
// | set                       | 0 when                                        | else                         | test |
// |---------------------------|-----------------------------------------------|------------------------------|------|
// | 'nsrt'                    | the kernel configured the rate (read back     | kIOReturnBadArgument, the    | PublishedSets, ARateOrFormatTheDevice- |
// |                           | equal); held while the device streams         | rate in force read back      |   DoesNotTakeIsAnsweredAsRefused |
// | 'nsrt', 'sfmt', 'pft '    | never from inside an IOProc                   | 'nope', nothing changed      | HALEndToEnd.ARateOrFormatSetFrom- |
// |   (inside an IOProc)      |                                               |                              |   InsideAnIOProcIsRefused |
// | 'fsiz'                    | the frame size was set                        | its status                   | PublishedSets |
// | 'oink'                    | the driver took the owner (then written back) | kHALInternalError, the owner it had | HogModeIsTakenGivenBackAndLeftToAnotherOwner |
// | 'sfmt', 'pft '            | the kernel configured the rate and the side   | the configuration's status   | ARateOrFormatTheDeviceDoesNotTake- |
// |                           | asked (read back equal)                       |   (or kIOReturnError)        |   IsAnsweredAsRefused |
// | 'ssrc', 'suse'            | the commons set it (an ID outside the list    | their status                 | PublishedSets, AnInputDataSourceIsChosenByItsHALNumber, |
// |                           | refused, the three-source interface too)      |                              | AnInputDataSourceOutsideItsListIsRefused- |
// |                           |                                               |                              |   AndChangesNothing, AStreamUsageIsReadOnly... |
// | start (function table,    | the kernel answered the attach: streaming     | kIOReturnError, nothing left | HALEndToEnd.AStartTheKernelRefusesAnswers- |
// |   an IOProc or none)      |                                               |   started ('goin' 0)         |   AnErrorAndLeavesNothingStarted |
// | stop                      | the entry was found (stopped)                 | kIOReturnError               | HALEndToEnd.IOProcsReceive... |
// | 'mute', 'volm'            | the channel has the control and the driver    | 'who?' (no control),         | PublishedSets, AChangeTheDriverRefusesIsAnsweredAsFailedAndNotTold, |
// |                           | took the change                               | kHALInternalError (refused)  | ASetWithNothingBehindItIsNotAnsweredAsDone |
// | 'thru'                    | the driver took it                            | 'who?', quiet                | PublishedSets |
// | 'csrc', 'JvCS'            | the driver took the source (then told)        | kHALInternalError, not told  | AChangeTheDriverRefusesIsAnsweredAsFailedAndNotTold |
// | 'JvDM', 'JvOS', 'JvU1',   | the driver took it                            | kHALInternalError            | PrivateSetsAnswerWhatTheDriverDid, |
// | 'JvMM', 'JvSV', 'JvRM',   |                                               |                              | AChangeTheDriverRefusesIsAnsweredAsFailedAndNotTold |
// | 'JvMF', 'JvFM', 'JvFP'    |                                               |                              |      |
// | 'JvMB', 'JvRB'            | never: the library sends no such buffers      | kHALInternalError            | PrivateSetsAnswerWhatTheDriverDid |
// | 'JvSt'                    | the driver suspended or resumed streaming     | kHALInternalError            | StreamingIsSuspendedAndResumedAndSizesAreChecked |
// | 'JvFW'                    | a number other than 1, or the driver took the | kHALInternalError            | FirmwareUpdateModeIsEnteredOnlyForOne |
// |                           | update mode                                   |                              |      |
// | 'JVrt', 'JvRo'            | the device took the entry and it was stored   | kHALInternalError, '!siz'    | TheRoutingEntryIsSetStoredAndReadBack, ARoutingEntryThatIsNotStoredIsAnsweredAsFailed |
// | 'lisa', 'lisr'            | always (accepted and ignored)                 |                              | PublishedSets |
// | a private object of       | never                                         | kIOReturnBadArgument         | StreamingIsSuspendedAndResumedAndSizesAreChecked |
// | another kind              |                                               |                              |      |
OSStatus QvAsioDriver::onDeviceSetProperty(uint32_t deviceID, const AudioTimeStamp*, uint32_t channel,
                                           uint8_t isInput, uint32_t selector, uint32_t size, const void* data)
{
    platform::log::Writef(platform::log::Channel::System, LOG_WARNING,
                          "QvAsioDriver::onDeviceSetProperty;inChannel=%d;%s;'%c%c%c%c', s=%d\n", int(channel),
                          isInput ? "Input" : "Output", char(selector >> 24), char(selector >> 16),
                          char(selector >> 8), char(selector), int(size));
    DeviceHold device(getDeviceAndRetain(deviceID));
    if (!device)
        return kIOReturnNoDevice;
    PropertyCall call{*device.get(), deviceID, channel, isInput != 0, selector};
    // The size rule first (HALPropertyRules.h): nothing of a value of a size
    // the row does not admit is read. A selector without a change keeps 'who?'.
    const halrules::PropertyRule* rule = halrules::findRule(selector);
    if (rule && rule->change.kind != halrules::SizeKind::None) {
        if (!halrules::admitsChange(rule->change, size, data))
            call.status = rule->change.refusal;
        else if (!PublishedChange(call, size, data))
            (void)privateChange(call, data); // a selector no group knows keeps 'who?' (logged below)
    }
    if (call.status != 0 && !call.quiet) {
        const char code[5] = {char(selector), char(selector >> 8), char(selector >> 16), char(selector >> 24), 0};
        platform::log::Writef(platform::log::Channel::System, LOG_NOTICE, "XRLIB: %s %s\n",
                              "********** SetProperty REQUEST FAILED ", code);
    }
    return call.status;
}
