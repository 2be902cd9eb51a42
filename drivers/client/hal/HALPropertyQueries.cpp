// The query handlers of the HAL plug-in's property switch: the frame both
// share (device lookup, the property table's size rule, start status,
// failure lines) and the published selectors, one function per group for
// the size question and one for the value.
#include "drivers/client/hal/HALPropertyRules.h"
#include "drivers/client/hal/HALPropertySupport.h"
#include "drivers/client/hal/HALPropertySwitch.h"
#include "drivers/client/hal/QvAsioDriver.h"
#include "drivers/common/DeviceIdentities.h"
#include "drivers/common/DriverIdentifiers.h"
#include "drivers/common/commons/DeviceCapabilities.h"
#include "platform/system/Log.h"
#include "platform/system/Sleep.h"

#include <algorithm>
#include <cstdlib>
#include <iterator>
#include <memory>
#include <new>
#include <syslog.h>

namespace {

constexpr OSStatus kUnsupportedFormat = kAudioDeviceUnsupportedFormatError; // '!dat'
constexpr const char* kIconPNG = "/Applications/Utilities/Audio MIDI Setup.app/Contents/Resources/USB.png";
constexpr const char* kIconTIFF = "/Applications/Utilities/Audio MIDI Setup.app/Contents/Resources/USB.tiff";

// The caller owns the returned reference. In the value handlers that ownership passes to the HAL
// client through the buffer, so a string is made only once there is somewhere to put it.
// CFStringCreateWithCString can return null.
[[nodiscard]] CFStringRef NewString(const char* text)
{
    return CFStringCreateWithCString(kCFAllocatorDefault, text, kCFStringEncodingASCII);
}

// The preferred channel layout's size for the direction's current format,
// 0 when the format cannot be read.
[[nodiscard]] uint32_t LayoutSize(PropertyCall& call, uint32_t& channels)
{
    // The out-parameter channels is written only after the format was read, so a caller must test
    // the returned size before using it.
    AudioStreamBasicDescription format{};
    if (call.device.getStreamFormat(call.isInput, &format, false, 256) != 0)
        return 0;
    channels = format.mChannelsPerFrame;
    // The 32 bytes are the 12-byte head of AudioChannelLayout plus the one 20-byte description the
    // struct declares, so the zero-channel case still answers 32. Further channels add 20 each: 8
    // channels give 32 + 20 * 7 = 172. The 'srnd' value writes by the same arithmetic.
    return channels == 0 ? 32 : 32 + 20 * (channels - 1);
}

// True means the selector belongs to this group, not that the query succeeded: the outcome is in
// call.status, which stays at its initial failure until answer() is called. Returning false for a
// known selector would pass it on to the next group and end in a "NOT IMPLEMENTED" line.
[[nodiscard]] bool IdentityInfo(PropertyCall& call)
{
    QvOSXDevice& d = call.device;
    switch (call.selector) {
    case Sel("name"):
        call.answer(uint32_t(std::strlen(d.mDeviceName) + 1));
        return true;
    case Sel("makr"):
        call.answer(uint32_t(std::strlen(d.mVendorName) + 1));
        return true;
    case Sel("jack"):
        call.answer(call.noInputInput() ? 0 : 4);
        return true;
    case Sel("vfsz"):
    case Sel("isub"):
    case Sel("smut"):
    case Sel("svld"):
    case Sel("svlm"):
        // These are known but not supported: the failing status stays as it is, and quiet keeps
        // the frame from logging a failure for every such query.
        call.quiet = true;
        return true;
    case Sel("MOTU"):
    case Sel("Mhta"):
        halNotice("request from digital performer");
        call.quiet = true;
        return true;
    default:
        return false;
    }
}

[[nodiscard]] bool StreamInfo(PropertyCall& call)
{
    QvOSXDevice& d = call.device;
    switch (call.selector) {
    case Sel("nsr#"):
        // With a null list and no room, getSampleRates serves as a count. An entry is an
        // AudioValueRange of two doubles, 16 bytes, so 6 rates answer 96.
        call.answer(16 * d.getSampleRates(nullptr, 0));
        return true;
    case Sel("stm#"):
        if (call.noInputInput()) {
            halNotice("kAudioDevicePropertyStreams");
            call.answer(0);
        } else {
            call.answer(4);
        }
        return true;
    case Sel("slay"):
        // An empty AudioBufferList is just its 4-byte buffer count. With one buffer it is 24
        // bytes: the count, 4 bytes of padding and a 16-byte AudioBuffer. The 'slay' value tests
        // for the same two sizes, so both must change together.
        call.answer(call.noInputInput() ? 4 : 24);
        return true;
    case Sel("srnd"): {
        uint32_t channels = 0;
        // When the format cannot be read nothing is answered and the failing status stays. The
        // selector still counts as handled.
        if (const uint32_t size = LayoutSize(call, channels))
            call.answer(size);
        return true;
    }
    case Sel("sfm#"):
        // An AudioStreamBasicDescription takes 40 bytes; the ranged form below adds an
        // AudioValueRange of 16 and takes 56. The last argument picks the virtual (false) or
        // physical (true) formats, whose counts may differ.
        call.answer(40 * d.getStreamFormatNum(call.isInput, false));
        return true;
    case Sel("sfma"):
        call.answer(56 * d.getStreamFormatNum(call.isInput, false));
        return true;
    case Sel("pft "):
        call.answer(40, !d.isVarnakFarlink());
        return true;
    case Sel("pft#"):
        call.answer(40 * d.getStreamFormatNum(call.isInput, true));
        return true;
    case Sel("pfta"):
        call.answer(56 * d.getStreamFormatNum(call.isInput, true));
        return true;
    default:
        return false;
    }
}

[[nodiscard]] bool ControlInfo(PropertyCall& call)
{
    QvOSXDevice& d = call.device;
    const int channel = int(call.channel);
    switch (call.selector) {
    case Sel("mute"):
        call.quiet = true;
        // Without the control no answer is given, so the query fails, quietly. This is how a
        // client learns that a channel has no mute; volume and play-through below work the same
        // way.
        if (d.canMute(call.isInput, channel))
            call.answer(4, true);
        return true;
    case Sel("vold"):
    case Sel("volm"):
        call.quiet = true;
        if (d.canVolume(call.isInput, channel))
            call.answer(4, true);
        return true;
    case Sel("thru"):
        call.quiet = true;
        if (d.canMonitor(call.isInput, channel))
            call.answer(4, true);
        return true;
    case Sel("ssrc"):
        // Channel 0 gets no answer here: the data source is reported for numbered channels, and
        // for a direction that has streams.
        if (call.channel != 0 && !call.noInputInput())
            call.answer(4, true);
        return true;
    case Sel("ssc#"): {
        // Four bytes per source ID. The list is marked writable when it is not empty.
        const uint32_t size = call.noInputInput() ? 0 : 4 * d.getNumDataSources(call.isInput);
        call.answer(size, size != 0);
        return true;
    }
    case Sel("csc#"):
        call.answer(4 * clockSourceCount(d));
        return true;
    default:
        return false;
    }
}

// ---- values ---------------------------------------------------------------------------------------

uint32_t TransportType(QvOSXDevice& d)
{
    // Both tests below can only take USB away. It survives for the two listed products alone, and
    // for those not when the device is USB 2 and the system release is below 12. A listed USB 2
    // device thus answers unknown-other on release 11 and USB on release 12.
    uint32_t type = kAudioDeviceTransportTypeUSB;
    if (d.isUSB2Device() && GetMacOSRelease() < 12)
        type = kAudioDeviceTransportTypeUnknownOther;
    if (!d.isDevice(kMorvexVendorID, 0x6000) && !d.isDevice(kClockSourceMakerVendorID, kOwnTransportProductID))
        type = kAudioDeviceTransportTypeUnknownOther;
    return type;
}

// Writes a fixed-size value the row does not check: '!siz' where the
// caller's buffer is missing or too small.
template <class T> void Put(PropertyCall& call, const PropertyBuffer& buffer, const T& value)
{
    // The size demanded comes from T, so the type of the argument is part of the property's
    // contract. That is why callers cast to uint32_t or double: passing a bool or a 64-bit count
    // would change both the size check and the bytes written.
    if (!buffer.fits(sizeof(T))) {
        call.status = kHALBadSize;
        return;
    }
    writeValue(buffer.data, value);
    call.status = 0;
}

// A new string of the text, made only when the caller has room for it.
void PutString(PropertyCall& call, const PropertyBuffer& buffer, const char* text)
{
    // The room is tested before Put tests it again, because a string created first and then
    // refused would have no owner to release it.
    if (buffer.fits(sizeof(CFStringRef)))
        Put(call, buffer, NewString(text));
    else
        call.status = kHALBadSize;
}

// As with the size groups, true means the selector is known here. A case that returns without
// setting call.status leaves the initial failure standing.
[[nodiscard]] bool IdentityValue(PropertyCall& call, const PropertyBuffer& b)
{
    QvOSXDevice& d = call.device;
    const uint32_t release = uint32_t(GetMacOSRelease());
    switch (call.selector) {
    case Sel("uid "):
    case Sel("muid"):
        PutString(call, b, d.mDeviceUID);
        return true;
    case Sel("lnam"):
        PutString(call, b, d.mDeviceName);
        return true;
    case Sel("lmak"):
        PutString(call, b, d.mVendorName);
        return true;
    case Sel("name"):
        if (b.ioSize && b.data) {
            std::strncpy(static_cast<char*>(b.data), d.mDeviceName, *b.ioSize);
            call.status = 0;
        }
        return true;
    case Sel("makr"):
        // The length counts the terminator, which is what lets strcpy below stay inside the
        // caller's buffer. A buffer that is too short is left untouched and the failing status
        // stays.
        if (b.ioSize && std::strlen(d.mVendorName) + 1 <= *b.ioSize && b.data) {
            std::strcpy(static_cast<char*>(b.data), d.mVendorName);
            call.status = 0;
        }
        return true;
    case Sel("icon"): {
        // The size is checked before anything is created, so a refused query leaves no URL behind.
        // 8 is the size of the CFURLRef pointer.
        if (!b.fits(8)) {
            call.status = kHALBadSize;
            return true;
        }
        // Releases below 12 get the PNG path, 12 and later the TIFF. The path string is ours and
        // is released once the URL exists; the URL's own reference goes to the caller through the
        // buffer.
        CFStringRef path = NewString(release < 12 ? kIconPNG : kIconTIFF);
        CFURLRef url = CFURLCreateWithFileSystemPath(kCFAllocatorDefault, path, kCFURLPOSIXPathStyle, false);
        CFRelease(path);
        CFShow(url);
        Put(call, b, url);
        return true;
    }
    case Sel("capp"):
        PutString(call, b, kTalvoControlCenterBundleID);
        return true;
    case Sel("tran"):
        Put(call, b, TransportType(d));
        return true;
    case Sel("plug"):
    case Sel("hidn"):
    case Sel("over"):
    case Sel("clkd"):
        Put(call, b, uint32_t(0));
        return true;
    case Sel("akin"):
        // A call without a buffer succeeds here instead of being refused; 'dch2' does the same.
        // With a buffer, Put still checks the size.
        if (b.data)
            Put(call, b, call.deviceID);
        else
            call.status = 0;
        return true;
    case Sel("dflt"):
    case Sel("sflt"):
        // The device offers itself as a default device only below release 13, and only for a
        // direction that has streams.
        Put(call, b, uint32_t(release < 13 && !call.noInputInput() ? 1 : 0));
        return true;
    case Sel("livn"):
        Put(call, b, uint32_t(d.isDeviceOpen() ? 1 : 0));
        return true;
    case Sel("goin"):
        // A stream that is still starting already counts as running, so a client asking right
        // after a start does not read 0.
        Put(call, b, uint32_t(d.isRunningStream() || d.isStartingStream() ? 1 : 0));
        return true;
    case Sel("gone"):
        Put(call, b, uint32_t(d.isRunningSomewhere() ? 1 : 0));
        return true;
    case Sel("mix?"):
    case Sel("jack"):
        Put(call, b, uint32_t(1));
        return true;
    case Sel("oink"): {
        // Every hog-mode query holds the calling thread for at least this millisecond.
        platform::SleepMs(1);
        // The driver's owner replaces the cached one only when it could be read; otherwise the
        // cached mHogID is answered. The query therefore also refreshes the state that the
        // hog-mode change compares with its own process ID.
        int owner = d.mHogID;
        if (d.getHogID(owner))
            d.mHogID = owner;
        Put(call, b, d.mHogID);
        return true;
    }
    case Sel("vfsz"):
        halNotice("kAudioDevicePropertyUsesVariableBufferFrameSizes report unsupported");
        return true;
    case Sel("isub"):
    case Sel("smut"):
    case Sel("svld"):
    case Sel("svlm"):
        call.quiet = true;
        return true;
    default:
        return false;
    }
}

[[nodiscard]] bool TimingValue(PropertyCall& call, const PropertyBuffer& b)
{
    QvOSXDevice& d = call.device;
    switch (call.selector) {
    case Sel("nsrt"):
    case Sel("asrt"):
        Put(call, b, double(d.getFrequency()));
        return true;
    case Sel("nsr#"):
        // The rates go into as many whole 16-byte entries as the buffer holds, and *ioSize then
        // tells how many bytes were really filled. If 100 bytes are offered there is room for at
        // most 6 entries; a device with 4 rates leaves *ioSize at 64.
        if (b.ioSize && b.data) {
            // No device lists more rates than the listed ones.
            const unsigned room = std::min<unsigned>(*b.ioSize / 16, std::size(commons::kListedRates));
            const unsigned count = fillAligned<AudioValueRange>(
                b.data, room, [&](AudioValueRange* ranges) { return d.getSampleRates(ranges, room); });
            *b.ioSize = 16 * count;
            call.status = 0;
        }
        return true;
    case Sel("fsiz"):
        Put(call, b, uint32_t(d.getFrameSize()));
        return true;
    case Sel("fsz#"):
    case Sel("bsz#"): {
        // Both selectors answer a minimum and a maximum, 'fsz#' in frames and 'bsz#' in bytes for
        // the direction. The zeroed range keeps stray stack contents out of the answer if the
        // device fills nothing in.
        AudioValueRange range{};
        const OSStatus status = call.selector == Sel("fsz#")
                                    ? d.getFrameSizeRange(range.mMinimum, range.mMaximum)
                                    : d.getFrameSizeRangeBytes(call.isInput, range.mMinimum, range.mMaximum);
        Put(call, b, range);
        // Put sets the status to 0 when it has written, so the device's own status has to be
        // applied afterwards. A size refusal from Put is kept and takes precedence over it.
        if (call.status == 0)
            call.status = status;
        return true;
    }
    case Sel("bsiz"):
        Put(call, b, uint32_t(d.getFrameSizeBytes(call.isInput)));
        return true;
    case Sel("ltnc"):
        // There is no cast here, so the return type of getLatency decides how many bytes the
        // caller must offer.
        Put(call, b, d.getLatency(call.isInput));
        return true;
    case Sel("saft"):
        Put(call, b, uint32_t(0));
        return true;
    default:
        return false;
    }
}

// 'sfm?': the query's non-zero fields all equal to one of the direction's
// virtual formats.
[[nodiscard]] OSStatus FormatSupported(PropertyCall& call, const void* data)
{
    if (!data)
        return kUnsupportedFormat;
    const auto query = readValue<AudioStreamBasicDescription>(data);
    const unsigned n = call.device.getStreamFormatNum(call.isInput, false);
    if (n == 0)
        return kUnsupportedFormat;
    // The list is allocated without throwing, so running out of memory ends in the same refusal as
    // an unreadable list instead of an exception leaving the driver.
    std::unique_ptr<AudioStreamBasicDescription[]> formats(new (std::nothrow) AudioStreamBasicDescription[n]);
    if (!formats || call.device.getStreamFormats(call.isInput, formats.get(), n, false) != 0)
        return kUnsupportedFormat;
    // Zero in the query means "any". A query of 48000 Hz and 2 channels with all else zero matches
    // the first 48000 Hz stereo format whatever its width, and a query of all zeros matches as
    // soon as the direction has one format. Flags of 0 are a wildcard too and cannot be asked for
    // as such.
    const auto same = [](auto want, auto have) { return want == 0 || want == have; };
    for (unsigned i = 0; i < n; ++i) {
        const AudioStreamBasicDescription& f = formats[i];
        if (same(query.mSampleRate, f.mSampleRate) && same(query.mFormatID, f.mFormatID) &&
            same(query.mFormatFlags, f.mFormatFlags) && same(query.mBytesPerPacket, f.mBytesPerPacket) &&
            same(query.mFramesPerPacket, f.mFramesPerPacket) && same(query.mBytesPerFrame, f.mBytesPerFrame) &&
            same(query.mChannelsPerFrame, f.mChannelsPerFrame) && same(query.mBitsPerChannel, f.mBitsPerChannel))
            return 0;
    }
    return kUnsupportedFormat;
}

// 'sfmm': the nearest virtual format by rate, then channels, then the most
// bits, written over the wanted description.
[[nodiscard]] OSStatus FormatMatch(PropertyCall& call, void* data)
{
    if (!data)
        return kUnsupportedFormat;
    auto wanted = readValue<AudioStreamBasicDescription>(data);
    // The request is forced to packed 32-bit float PCM whatever the caller put there, and is
    // written back before the search. 2 channels give 8 bytes per frame and per packet. A caller
    // refused later therefore still finds its record changed. The sample rate, channel count and
    // bit depth are left as given.
    wanted.mBytesPerFrame = wanted.mChannelsPerFrame * 4;
    wanted.mBytesPerPacket = wanted.mBytesPerFrame;
    wanted.mFormatID = kAudioFormatLinearPCM;
    wanted.mFormatFlags = kAudioFormatFlagIsFloat;
    wanted.mFramesPerPacket = 1;
    writeValue(data, wanted);
    QvOSXDevice& d = call.device;
    const unsigned n = d.getStreamFormatNum(call.isInput, false);
    if (n == 0)
        return kUnsupportedFormat;
    // What the caller asked for is saved here, because wanted is overwritten with each format
    // taken in the loop.
    const bool fixedRate = wanted.mSampleRate != 0;
    const bool fixedChannels = wanted.mChannelsPerFrame != 0;
    // A rate of zero means the device's current rate, or 384000 when that is zero too. An open
    // channel count is measured from 256, so a format with more channels, up to that number,
    // counts as nearer.
    int64_t rate = fixedRate ? int64_t(wanted.mSampleRate) : int64_t(d.getFrequency());
    if (rate == 0)
        rate = 384000;
    const int64_t channels = fixedChannels ? wanted.mChannelsPerFrame : 256;
    int64_t bestRate = 384000, bestChannels = 256;
    std::unique_ptr<AudioStreamBasicDescription[]> formats(new (std::nothrow) AudioStreamBasicDescription[n]);
    if (!formats || d.getStreamFormats(call.isInput, formats.get(), n, false) != 0)
        return kUnsupportedFormat;
    OSStatus status = kUnsupportedFormat;
    for (unsigned i = 0; i < n; ++i) {
        const AudioStreamBasicDescription& f = formats[i];
        const int64_t rateDistance = std::llabs(rate - int64_t(f.mSampleRate));
        const int64_t channelDistance = std::llabs(channels - int64_t(f.mChannelsPerFrame));
        // Once a rate the caller named has been met exactly, formats at other rates are out,
        // however well their channels fit. The next test does the same for a named channel count.
        // A field left open never locks the search in this way.
        if (fixedRate && bestRate == 0 && rateDistance != 0)
            continue;
        if (fixedChannels && bestChannels == 0 && channelDistance != 0)
            continue;
        // Being nearer in either distance is enough; on a tie in both, more bits win over the
        // format taken last. For 96000 Hz and 2 channels, with stereo formats of 44100/16,
        // 96000/16 and 96000/24 in that order, the first is taken at rate distance 51900, the
        // second at 0, and the third on its 24 bits.
        const bool take = rateDistance < bestRate || channelDistance < bestChannels ||
                          (rateDistance == bestRate && channelDistance == bestChannels &&
                           f.mBitsPerChannel > wanted.mBitsPerChannel);
        if (!take)
            continue;
        wanted = f;
        bestRate = rateDistance;
        bestChannels = channelDistance;
        status = 0;
    }
    // If no format was taken, wanted still holds the normalised request and that is what goes back
    // with the refusal.
    writeValue(data, wanted);
    return status;
}

// 'sfm#', 'pft#', 'sfma' and 'pfta': the direction's formats, as entries of
// T, into the caller's buffer. The commons fill exactly the direction's
// count and refuse any other; a larger count is refused here, before a
// list of the caller's size is made.
template <class T, class Fill>
void FormatList(PropertyCall& call, const PropertyBuffer& b, bool physical, Fill&& fill)
{
    if (!b.ioSize || !b.data) {
        call.status = kHALBadSize;
        return;
    }
    // A remainder is dropped: 100 bytes make 2 entries of 40. The caller should offer exactly the
    // size the info query gave, since a count below the direction's passes the test here but is
    // then refused by the device's fill.
    const unsigned count = *b.ioSize / sizeof(T);
    if (count > call.device.getStreamFormatNum(call.isInput, physical)) {
        call.status = kIOReturnBadArgument;
        return;
    }
    call.status = fillAligned<T>(b.data, count, [&](T* list) { return fill(list, count); });
}

[[nodiscard]] bool StreamValue(PropertyCall& call, const PropertyBuffer& b)
{
    QvOSXDevice& d = call.device;
    const bool in = call.isInput;
    switch (call.selector) {
    case Sel("stm#"):
        // Success is set before the size is looked at, because a direction without streams reports
        // a size of 0 and a read of that size has to succeed with nothing written.
        call.status = 0;
        if (b.exactly(4))
            writeValue(b.data, in ? (d.hasNoInputs() ? 0u : d.getInAudioStreamID()) : d.getOutAudioStreamID());
        return true;
    case Sel("slay"):
        if (!b.fits(call.noInputInput() ? 4 : 24)) {
            call.status = kHALBadSize;
        } else if (call.noInputInput()) {
            writeValue(b.data, uint32_t(0)); // the list's buffer count
            call.status = 0;
        } else {
            call.status = fillAligned<AudioBufferList>(
                b.data, 1, [&](AudioBufferList* list) { return d.getStreamConfiguration(in, list); });
        }
        return true;
    case Sel("suse"):
        // The record names the IOProc and takes the first stream's state;
        // the frame has checked that all of it was offered.
        call.status = b.data ? fillAligned<AudioHardwareIOProcStreamUsage>(
                                   b.data, 1,
                                   [&](AudioHardwareIOProcStreamUsage* usage) { return d.getStreamUsage(usage, in); })
                             : kHALBadSize;
        return true;
    case Sel("srnd"): {
        uint32_t channels = 0;
        const uint32_t size = LayoutSize(call, channels);
        // The format could not be read, so the initial failure stands, as in the size query.
        if (size == 0)
            return true;
        if (!b.ioSize || !b.data || *b.ioSize < size) {
            call.status = kHALBadSize;
            return true;
        }
        auto* bytes = static_cast<unsigned char*>(b.data);
        // Only the 12 bytes before the descriptions are copied from this head, and the
        // descriptions follow at 20 bytes each. 2 channels write 12 + 40 = 52 bytes, exactly what
        // LayoutSize asked for. With no channels 32 bytes are demanded but just the head is
        // written. Copying bytewise also spares the caller's buffer any alignment demand.
        const AudioChannelLayout head{kAudioChannelLayoutTag_UseChannelDescriptions, 0, channels, {}};
        std::memcpy(bytes, &head, offsetof(AudioChannelLayout, mChannelDescriptions));
        for (uint32_t i = 0; i < channels; ++i) {
            // Labels count from 1, so the channel at index 0 carries label 1.
            const AudioChannelDescription description{i + 1, kAudioChannelFlags_Meters, {0.0f, 0.0f, 0.0f}};
            std::memcpy(bytes + offsetof(AudioChannelLayout, mChannelDescriptions) + i * sizeof description,
                        &description, sizeof description);
        }
        call.status = 0;
        return true;
    }
    case Sel("dch2"): {
        // The pair has to stay an array of two 32-bit words: Put takes its 8-byte size from the
        // array type.
        const uint32_t pair[2] = {call.noInputInput() ? 0u : 1u, call.noInputInput() ? 0u : 2u};
        if (b.data)
            Put(call, b, pair);
        else
            call.status = 0;
        return true;
    }
    case Sel("sfmt"):
        // Any size other than 40 leaves the initial failure status, without a size code from this
        // handler.
        if (b.exactly(40))
            call.status = fillAligned<AudioStreamBasicDescription>(
                b.data, 1, [&](AudioStreamBasicDescription* format) { return d.getStreamFormat(in, format, false); });
        return true;
    case Sel("pft "):
        if (b.exactly(40)) {
            call.status = fillAligned<AudioStreamBasicDescription>(b.data, 1, [&](AudioStreamBasicDescription* format) {
                // For an input side without inputs a second call with an explicit 0 follows, and
                // its status replaces the first one. The order matters because both calls are
                // given the same format record.
                const OSStatus status = d.getStreamFormat(in, format, true);
                return call.noInputInput() ? d.getStreamFormat(in, format, true, 0) : status;
            });
        }
        return true;
    case Sel("sfm#"):
    case Sel("pft#"): {
        const bool physical = call.selector == Sel("pft#");
        FormatList<AudioStreamBasicDescription>(call, b, physical, [&](AudioStreamBasicDescription* list, unsigned n) {
            const OSStatus status = d.getStreamFormats(in, list, n, physical);
            // The physical list follows the pattern of 'pft ': the second call comes last and its
            // status is the one answered. Virtual lists are asked for once.
            return physical && call.noInputInput() ? d.getStreamFormats(in, list, n, physical, 0) : status;
        });
        return true;
    }
    case Sel("sfma"):
    case Sel("pfta"): {
        const bool physical = call.selector == Sel("pfta");
        FormatList<AudioStreamRangedDescription>(call, b, physical, [&](AudioStreamRangedDescription* list, unsigned n) {
            return d.getAvailableFormats(in, list, int(n), physical);
        });
        return true;
    }
    case Sel("sfm?"):
        call.status = FormatSupported(call, b.data);
        return true;
    case Sel("sfmm"):
        call.quiet = true;
        call.status = FormatMatch(call, b.data);
        return true;
    case Sel("sdir"):
        Put(call, b, uint32_t(in ? 1 : 0));
        return true;
    case Sel("schn"):
        Put(call, b, uint32_t(1));
        return true;
    case Sel("term"):
        Put(call, b, kAudioStreamTerminalTypeDigitalAudioInterface);
        return true;
    default:
        return false;
    }
}

// 'sscn' and 'lscn': the name of a data-source ID of the translation record.
void DataSourceName(PropertyCall& call, void* data)
{
    if (!data)
        return;
    // This is a copy of the record, but the pointers in it still lead to the caller's memory, so
    // each is tested before use. An early return keeps the failing status.
    auto translation = readValue<AudioValueTranslation>(data);
    if (!translation.mInputData || translation.mInputDataSize < sizeof(uint32_t))
        return;
    uint32_t id = readValue<uint32_t>(translation.mInputData);
    // Input sources are published with 100 added, so both forms are accepted: 103 and 3 name the
    // same source. 100 itself is not reduced, since listed IDs start at 1 and the lowest offset
    // one is 101.
    if (id > 100)
        id -= 100;
    // This text is what the caller gets, with success, if dataSourceName leaves the name alone.
    QvString name("unknown");
    call.device.dataSourceName(call.isInput, id, name);
    const bool cf = call.selector == Sel("lscn");
    // No output pointer means the caller asks for the room it needs: 8 bytes for a CFString
    // reference, or the text with its terminator. That answer travels in the record itself, which
    // is why the record is written back at the end.
    if (!translation.mOutputData) {
        translation.mOutputDataSize = cf ? 8 : uint32_t(std::strlen(name) + 1);
    } else if (cf) {
        if (translation.mOutputDataSize < 8)
            return;
        writeValue(translation.mOutputData, NewString(name));
    } else {
        copyStringToTarget(name, static_cast<char*>(translation.mOutputData), translation.mOutputDataSize);
    }
    writeValue(data, translation);
    call.status = 0;
}

// 'csc#', 'cscn' and 'lcsn'.
void ClockSourceValue(PropertyCall& call, const PropertyBuffer& b)
{
    const uint32_t count = clockSourceCount(call.device);
    if (call.selector == Sel("csc#")) {
        if (!b.ioSize || *b.ioSize < 4 || !b.data)
            return;
        auto* words = static_cast<unsigned char*>(b.data);
        const uint32_t slots = *b.ioSize / 4;
        const uint32_t none = 0xFFFFFFFFu;
        // Every whole slot is filled, with all bits set past the last real ID, while *ioSize
        // reports the real entries alone. On a one-clock device a 12-byte buffer receives 0,
        // 0xFFFFFFFF, 0xFFFFFFFF and a size of 4.
        for (uint32_t i = 0; i < slots; ++i)
            writeValue(words + 4 * i, i < count ? i : none);
        *b.ioSize = 4 * std::min(count, slots);
        call.status = 0;
        return;
    }
    if (!b.data)
        return;
    const auto translation = readValue<AudioValueTranslation>(b.data);
    if (!translation.mInputData || translation.mInputDataSize < sizeof(uint32_t) || !translation.mOutputData)
        return;
    const char* name = clockSourceName(call.device, readValue<uint32_t>(translation.mInputData));
    if (call.selector == Sel("lcsn")) {
        if (translation.mOutputDataSize < 8)
            return;
        writeValue(translation.mOutputData, NewString(name ? name : ""));
        if (name)
            call.status = 0;
        return;
    }
    // At least one byte is needed, because the paths below write text[0] or the byte at size - 1.
    if (translation.mOutputDataSize == 0)
        return;
    auto* text = static_cast<char*>(translation.mOutputData);
    if (!name) {
        text[0] = 0;
        return;
    }
    // strncpy adds no terminator when the name fills the buffer, so the last byte is always set to
    // zero. "Internal" in 4 bytes becomes "Int", and the cut name still counts as success.
    std::strncpy(text, name, translation.mOutputDataSize);
    text[translation.mOutputDataSize - 1] = 0;
    call.status = 0;
}

[[nodiscard]] bool ControlValue(PropertyCall& call, const PropertyBuffer& b)
{
    QvOSXDevice& d = call.device;
    const bool in = call.isInput;
    const int channel = int(call.channel);
    switch (call.selector) {
    case Sel("mute"): {
        call.quiet = true;
        const int mute = d.getMute(in, channel);
        // getMute gives -1 where there is no mute to report. The query then fails quietly, with
        // nothing written.
        if (mute != -1)
            Put(call, b, uint32_t(mute));
        return true;
    }
    case Sel("vold"):
    case Sel("volm"): {
        call.quiet = true;
        float value = 0;
        const bool ok = call.selector == Sel("vold") ? d.getVolumeDB(in, channel, value)
                                                     : d.getVolumeScalar(in, channel, value);
        if (ok)
            Put(call, b, value);
        return true;
    }
    case Sel("db2v"):
        // The conversion works in place: the four bytes hold the decibel value on entry and the
        // scalar on return.
        if (b.fits(4)) {
            writeValue(b.data, volumeDBToScalar(readValue<float>(b.data)));
            call.status = 0;
        } else {
            call.status = kHALBadSize;
        }
        return true;
    case Sel("thru"): {
        call.quiet = true;
        if (!b.fits(4))
            return true;
        uint32_t on = 0;
        // The device's status is answered as it is, and the caller's value is left alone unless
        // that status is 0.
        call.status = d.getMonitor(in, channel, on);
        if (call.status == 0)
            writeValue(b.data, on);
        return true;
    }
    case Sel("lchn"): {
        if (!b.fits(8)) {
            call.status = kHALBadSize;
            return true;
        }
        CFStringRef name = d.getChannelName(in, channel);
        if (!name)
            platform::log::Writef(platform::log::Channel::System, LOG_ERR, "!!! Channel Name NULL\n");
        Put(call, b, name);
        return true;
    }
    case Sel("ssrc"):
        // Input sources carry an offset of 100 so that their IDs differ from the output ones. The
        // 'ssrc' change takes the 100 off again: source 2 reads as 102, and setting 102 selects 2.
        // The list below and DataSourceName rely on the same offset.
        Put(call, b, uint32_t(in ? d.getDataSourceID(true) + 100 : d.getDataSourceID(false)));
        return true;
    case Sel("ssc#"): {
        const uint32_t count = d.getNumDataSources(in);
        // The size must match the list exactly; anything else keeps the failing status. Three
        // sources give 101, 102, 103 for input and 1, 2, 3 for output.
        if (b.ioSize && *b.ioSize == 4 * count && b.data) {
            for (uint32_t i = 0; i < count; ++i)
                writeValue(static_cast<unsigned char*>(b.data) + 4 * i, i + 1 + (in ? 100 : 0));
            call.status = 0;
        }
        return true;
    }
    case Sel("sscn"):
    case Sel("lscn"):
        DataSourceName(call, b.data);
        return true;
    case Sel("csrc"):
        Put(call, b, uint32_t(d.getCurrentClockSource()));
        return true;
    case Sel("csc#"):
    case Sel("cscn"):
    case Sel("lcsn"):
        ClockSourceValue(call, b);
        return true;
    default:
        return false;
    }
}

} // namespace

// The plug-in's clock-source list: IDs 0 to count - 1, two on the two-clock
// interface, one elsewhere, named below. Kept as the HAL's own list: 'csrc'
// reads and sets the kernel's source word with these IDs, and a HAL client
// holds them across sessions; the server driver's list is its own (its
// objects, not these IDs).
uint32_t clockSourceCount(const QvOSXDevice& device)
{
    return device.isDevice(kClockSourceMakerVendorID, kTwoClockProductID) ? 2 : 1;
}

const char* clockSourceName(const QvOSXDevice& device, uint32_t id)
{
    // The same ID means different clocks on different devices, so a name has to be looked up with
    // the device it belongs to. The strings are literals and must not be freed; null tells
    // ClockSourceValue that the ID is unknown.
    const bool twoClock = device.isDevice(kClockSourceMakerVendorID, kTwoClockProductID);
    if (id == 0)
        return twoClock ? "Internal" : "Hardware";
    if (id == 1)
        return twoClock ? "S/PDIF" : "Internal";
    return nullptr;
}

float volumeDBToScalar(float db)
{
    // The scale is linear in decibels over a 72 dB range: -72 gives 0, -36 gives 0.5 and 0 gives
    // 1. Values outside the range are held at its ends.
    return std::clamp(db / 72.0f + 1.0f, 0.0f, 1.0f);
}

bool publishedInfo(PropertyCall& call)
{
    // The groups are tried in turn and the first that knows the selector ends the search, even if
    // it answered with a failure. A selector entered in two groups would reach only the earlier
    // one.
    return IdentityInfo(call) || StreamInfo(call) || ControlInfo(call);
}

bool publishedValue(PropertyCall& call, const PropertyBuffer& buffer)
{
    return IdentityValue(call, buffer) || TimingValue(call, buffer) || StreamValue(call, buffer) ||
           ControlValue(call, buffer);
}

// ---- the frame ------------------------------------------------------------------------------------

namespace {

// What the size query answers for the call, for the rules that follow it.
uint32_t InfoSize(const PropertyCall& call)
{
    // A separate call is used so that the size query's status and quiet flag do not leak into the
    // value call being checked.
    PropertyCall info{call.device, call.deviceID, call.channel, call.isInput, call.selector};
    (void)publishedInfo(info); // every row sized by the query has its group (HALPropertySizes checks it)
    return info.size;
}

} // namespace

OSStatus QvAsioDriver::onDeviceGetPropertyInfo(uint32_t deviceID, uint32_t channel, uint8_t isInput,
                                               uint32_t selector, uint32_t* outSize, uint8_t* outWritable)
{
    DeviceHold device(getDeviceAndRetain(deviceID));
    if (!device)
        return kIOReturnNoDevice;
    PropertyCall call{*device.get(), deviceID, channel, isInput != 0, selector};
    // The table's size where it is fixed; the row's group reckons the others.
    const halrules::PropertyRule* rule = halrules::findRule(selector);
    // A fixed size comes straight from the table and no group is asked. Otherwise the group has to
    // reckon it, and a selector with no row, or one no group knows, is traced and keeps its
    // failing status.
    if (rule && rule->infoSize != halrules::kSizedByDevice)
        call.answer(rule->infoSize, rule->writable);
    else if (!rule || !publishedInfo(call))
        tracerequest("******************** onDeviceGetPropertyInfo NOT IMPLEMENTED", selector);
    // Both results are optional and are written even when the query failed, so the status has to
    // be read first. Without a device the function has already returned and they stay untouched.
    if (outSize)
        *outSize = call.size;
    if (outWritable)
        *outWritable = call.writable;
    if (call.status != 0 && !call.quiet)
        tracerequest("******************** onDeviceGetPropertyInfo REQUEST FAILED", selector);
    return call.status;
}

OSStatus QvAsioDriver::onDeviceGetProperty(uint32_t deviceID, uint32_t channel, uint8_t isInput, uint32_t selector,
                                           uint32_t* ioSize, void* data)
{
    DeviceHold device(getDeviceAndRetain(deviceID));
    if (!device)
        return kIOReturnNoDevice;
    PropertyCall call{*device.get(), deviceID, channel, isInput != 0, selector};
    const PropertyBuffer buffer{ioSize, data};
    // The size rule first (HALPropertyRules.h): a size the row does not
    // admit is refused before the caller's buffer is touched.
    const halrules::PropertyRule* rule = halrules::findRule(selector);
    // The size rule applies only when there is a data pointer, so handlers can be reached with a
    // null one and must test for it themselves. InfoSize runs only for rows whose rule depends on
    // it. Published selectors are tried before the private ones.
    if (!rule || rule->get.kind == halrules::SizeKind::None)
        tracerequest("******************** onDeviceGetProperty NOT IMPLEMENTED", selector);
    else if (data && !halrules::admitsRead(rule->get, ioSize, halrules::needsInfo(rule->get) ? InfoSize(call) : 0))
        call.status = rule->get.refusal;
    else if (!publishedValue(call, buffer) && !privateValue(call, buffer))
        tracerequest("******************** onDeviceGetProperty NOT IMPLEMENTED", selector);
    // An unknown selector is traced twice, as not implemented and as failed, because its initial
    // status was never cleared.
    if (call.status != 0 && !call.quiet)
        tracerequest("******************** onDeviceGetProperty REQUEST FAILED", selector);
    return call.status;
}
