// Channel display names, the device-specific features, the mapping of the
// audio rings and the correction of Varnak descriptions.
#include "drivers/common/commons/JvAudioPluginClassCommons.h"
#include "drivers/tools/StepLog.h"

#include "drivers/common/DeviceIdentities.h"
#include "drivers/common/DriverIdentifiers.h"
#include "drivers/common/VIDPID.h"
#include "drivers/common/commons/CommonsLog.h"
#include "drivers/common/commons/VarnakCounts.h"
#include "drivers/tools/JvIORegistryPrefs.h"
#include "drivers/tools/QvIOTrace.h"

#include <cstdio>
#include <cstring>
#include "drivers/common/BuildNamespace.h"

// Supplies channel names, loads per-device settings from the registry preferences, maps the two
// audio rings and rewrites stream descriptions for one vendor. Names come from the registry first,
// then from built-in tables, then from a numbered pattern. setupSpecificFeatures fills the feature
// flags and the firmware threshold that hasLowBufferFW later compares with the device's reply, so
// it has to run before that query. prepareHardware leaves either both rings mapped or reports
// failure, and hardwareReady tests the same two pointers. Dictionaries obtained from the
// preferences are released here once their values have been copied or retained.
TALVO_DRIVER_BEGIN

namespace {

// One device's built-in names. The counts travel with the pointers because the array lengths are
// lost once a row is stored, and getChannelName uses them as its bounds.
struct ChannelNameTable {
    uint16_t vendor;
    uint16_t product;
    const char* const* inputs;
    size_t inputCount;
    const char* const* outputs;
    size_t outputCount;
};

constexpr const char* kMixerInputs[] = {"Analog 1", "Analog 2", "Digital 1", "Digital 2"};
constexpr const char* kMixerOutputs[] = {"Computer 1", "Computer 2", "Computer 3", "Computer 4"};
constexpr const char* kFarlinkInputs[] = {"Main L", "Main R", "Track1", "Track2", "Track3", "Track4",
                                          "Input L", "Input R"};
constexpr const char* kFarlinkOutputs[] = {"Main L", "Main R", "Track1", "Track2", "Track3", "Track4"};
constexpr const char* kFarlink12Inputs[] = {"Main L", "Main R", "BD 1", "SD 2", "RS/CP 3/4",
                                            "BT 5", "LT 6", "MT/HT 7/8", "CH/OH 9/10", "CY/CB 11/12"};
constexpr const char* kFarlink12Outputs[] = {"Main L", "Main R", "Main FX L", "Main FX R", "BD 1", "SD 2",
                                             "RS/CP 3/4", "BT 5", "LT 6", "MT/HT 7/8", "CH/OH 9/10", "CY/CB 11/12"};
constexpr const char* kNamedInputs[] = {"MAS-L", "MAS-R", "AUX", "MON"};
constexpr const char* kNamedOutputs[] = {"USB 1", "USB 2", "USB 3", "USB 4"};

// Deduces both counts from the array arguments, so adding a name to a list updates its row without
// a separate number to maintain.
template <size_t I, size_t O>
constexpr ChannelNameTable table(uint16_t vendor, uint16_t product, const char* const (&in)[I],
                                 const char* const (&out)[O])
{
    return {vendor, product, in, I, out, O};
}

// Searched in order, and the first row with matching vendor and product ends the search. Names
// start at channel 1, so channel 3 of kMixerInputs is element 2, "Digital 1".
constexpr ChannelNameTable kChannelNameTables[] = {
    table(kMixerMakerVendorID, kMixerProductA, kMixerInputs, kMixerOutputs),
    table(kVarnakVendorID, 4, kFarlinkInputs, kFarlinkOutputs),
    table(kVarnakVendorID, 6, kFarlinkInputs, kFarlinkOutputs),
    table(kVarnakVendorID, kVarnakFarlink12Product, kFarlink12Inputs, kFarlink12Outputs),
    table(kNamedChannelsMakerVendorID, kNamedChannelsProductID, kNamedInputs, kNamedOutputs),
};

// Creates a new string that the caller must release. The text has to be plain ASCII, otherwise
// CoreFoundation returns null.
CFStringRef ascii(const char* text)
{
    return CFStringCreateWithCString(nullptr, text, kCFStringEncodingASCII);
}

// The name from the registry's "JvSpecific" array, retained, or null.
CFStringRef registryChannelName(JvIORegistryPrefs* prefs, bool isInput, int channel)
{
    // Channel 0 is allowed here: the registry array is indexed by the channel number itself, so
    // its element 0 names the master channel, unlike the built-in tables.
    if (!prefs || channel < 0)
        return nullptr;
    CFDictionaryRef properties = prefs->getProperties();
    if (!properties)
        return nullptr;
    CFStringRef name = nullptr;
    const auto specific = static_cast<CFDictionaryRef>(CFDictionaryGetValue(properties, CFSTR("JvSpecific")));
    // Preferences are outside data, so each value's CoreFoundation type is checked before it is
    // used as that type. A mismatch at any level leaves the name null and the caller falls back.
    if (specific && CFGetTypeID(specific) == CFDictionaryGetTypeID()) {
        const auto names = static_cast<CFArrayRef>(
            CFDictionaryGetValue(specific, isInput ? CFSTR("kInChannelNames") : CFSTR("kOutChannelNames")));
        if (names && CFGetTypeID(names) == CFArrayGetTypeID() && channel < CFArrayGetCount(names)) {
            const auto element = static_cast<CFStringRef>(CFArrayGetValueAtIndex(names, channel));
            if (element && CFGetTypeID(element) == CFStringGetTypeID())
                name = static_cast<CFStringRef>(CFRetain(element));
        }
    }
    // The chosen name belongs to this dictionary, which is why it is retained before the release;
    // otherwise it could be freed along with its container.
    CFRelease(properties);
    return name;
}

} // namespace

// Returns a string the caller owns on each path: retained from the registry or newly created. With
// no registry name, input 3 of a device using kMixerInputs is "Digital 1", input 5 lies past its
// four names and becomes "IN 5", and channel 0 becomes "Master IN".
CFStringRef JvAudioPluginClassCommons::getChannelName(bool isInput, int channel)
{
    if (CFStringRef name = registryChannelName(mpRegistryPrefs, isInput, channel))
        return name;
    if (channel > 0)
        for (const ChannelNameTable& t : kChannelNameTables) {
            if (!isDevice(t.vendor, t.product))
                continue;
            const size_t count = isInput ? t.inputCount : t.outputCount;
            if (size_t(channel) <= count)
                return ascii((isInput ? t.inputs : t.outputs)[channel - 1]);
            // The device was found but its list is too short, so the generic name below applies
            // and later rows are not tried.
            break;
        }
    char text[32];
    if (channel == 0)
        std::snprintf(text, sizeof text, "%s", isInput ? "Master IN" : "Master OUT");
    else
        std::snprintf(text, sizeof text, isInput ? "IN %d" : "OUT %d", channel);
    return ascii(text);
}

CFStringRef JvAudioPluginClassCommons::getIDRoot()
{
    return CFSTR(TALVO_IDENTIFIER_ROOT);
}

// Merges the registry's "JvSpecific" entries into mDeviceInfo. Absent or wrongly typed entries
// leave the present values alone, so a device without preferences keeps its flags and only gains
// the final one.
void JvAudioPluginClassCommons::setupSpecificFeatures()
{
    CFDictionaryRef properties = mpRegistryPrefs ? mpRegistryPrefs->getProperties() : nullptr;
    if (properties) {
        const auto specific = static_cast<CFDictionaryRef>(CFDictionaryGetValue(properties, CFSTR("JvSpecific")));
        if (specific && CFGetTypeID(specific) == CFDictionaryGetTypeID()) {
            const auto data = static_cast<CFDataRef>(CFDictionaryGetValue(specific, CFSTR("kConfigurationData")));
            // A record of any other length is not the feature record: keep ours.
            if (data && CFGetTypeID(data) == CFDataGetTypeID() &&
                CFDataGetLength(data) == CFIndex(sizeof(APISpecificFeatures))) {
                std::memcpy(&mDeviceInfo.features, CFDataGetBytePtr(data), sizeof(APISpecificFeatures));
                // Set after the copy, because the copy replaces the whole feature record,
                // including this flag.
                mDeviceInfo.features.mFlags[kSpecFeatureValid] = 1;
            }
            const auto low = static_cast<CFNumberRef>(CFDictionaryGetValue(specific, CFSTR("kLowBuffFWVersion")));
            if (low && CFGetTypeID(low) == CFNumberGetTypeID()) {
                int64_t value = 0;
                // Read as 64 bits and then cut to the 32 bits in which versions are compared. A
                // result of 0 means no threshold, and hasLowBufferFW then answers false.
                logIfFailed(CFNumberGetValue(low, kCFNumberSInt64Type, &value), "reading kLowBuffFWVersion");
                mLowBufferFWVersion = uint32_t(value);
                COMMONS_NOTICE("setupSpecificFeatures found kLowBuffFWVersion=%08X\n", mLowBufferFWVersion);
            }
        }
        CFRelease(properties);
    }
    // Comes last so that the copied record cannot clear it, and is set even when there were no
    // preferences to read.
    setSpecFeature(kSpecFeaturePersonalityRead);
}

void JvAudioPluginClassCommons::setSpecFeature(eSpecFeatureEnum feature)
{
    // The bound keeps a feature number past the end of the enumeration from writing beyond mFlags.
    if (feature < kSpecFeatureCount)
        mDeviceInfo.features.mFlags[feature] = 1;
}

// Asks the device for its firmware version and compares it with the registry threshold. A failed
// command counts as version 0, which is below any nonzero threshold, so failure gives false.
bool JvAudioPluginClassCommons::hasLowBufferFW()
{
    uint32_t word;
    uint32_t version;
    {
        // Held over both the command and the reads of its reply, since another request would
        // overwrite the same record. sendCommand takes the lock again, which works because it is
        // recursive.
        const auto record = holdRequestRecord();
        version = sendCommand(EJV_GetFirmwareVersion) ? mDispatch.body.dispatch.words[1] : 0;
        word = mDispatch.body.dispatch.words[1];
    }
    COMMONS_WARNING("Firmware Version: %ul %08X\n", word, version);
    if (mLowBufferFWVersion == 0 || version < mLowBufferFWVersion)
        return false;
    COMMONS_WARNING("hasLowBufferFW\n");
    return true;
}

bool JvAudioPluginClassCommons::isKarnCompatible() const
{
    return VIDPID::fromDeviceInfo(mDeviceInfo).isKarnCompatible();
}

bool JvAudioPluginClassCommons::isKRN192Compatible() const
{
    return VIDPID::fromDeviceInfo(mDeviceInfo).isKRN192Compatible();
}

bool JvAudioPluginClassCommons::isKRN30Compatible() const
{
    // The identity rules decide first. Only builds other than the server go on to the additional
    // device list, so the two kinds of build can answer differently for the same device.
    if (VIDPID::fromDeviceInfo(mDeviceInfo).isKRN30Compatible())
        return true;
#if defined(TALVO_BUILD_SERVER)
    return false;
#else
    return identityInList(kKRN30LibraryDevices, mDeviceInfo.idVendor, mDeviceInfo.idProduct, mDeviceInfo.bcdDevice);
#endif
}

unsigned JvAudioPluginClassCommons::getNumClockSources() const
{
    return VIDPID::fromDeviceInfo(mDeviceInfo).clockSources();
}

bool JvAudioPluginClassCommons::isAC3compatible() const
{
    return VIDPID::fromDeviceInfo(mDeviceInfo).isAC3compatible();
}

bool JvAudioPluginClassCommons::hardwareReady() const
{
    return mpAudioSM_In && mpAudioSM_Out;
}

// Maps both rings afresh and marks the device attached. It may be called again, since earlier
// mappings are dropped first.
bool JvAudioPluginClassCommons::prepareHardware()
{
    QvIOTrace trace("bool JvASPlugInDevice::prepareHardware()", 0);
    unmapSharedMemory();
    mpAudioSM_In = static_cast<AudioSM*>(mapSharedMemory(commons::kInputRingType, commons::kRingBytes));
    mpAudioSM_Out = static_cast<AudioSM*>(mapSharedMemory(commons::kOutputRingType, commons::kRingBytes));
    // One ring without the other is of no use, so a single failure undoes both mappings and leaves
    // the frame size and attach state untouched.
    if (!mpAudioSM_In || !mpAudioSM_Out) {
        trace.trace("mapSharedMemory() failed");
        unmapSharedMemory();
        return false;
    }
    // A size chosen earlier is kept; the default applies only when none is in force. The pending
    // size is cleared with it, because getFrameSize would otherwise prefer it.
    if (mFrameSize.get() == 0) {
        mFrameSize.set(mDefaultFrameSize, true);
        mPendingFrameSize = 0;
    }
    // From here on setFrameSize parks new sizes in mPendingFrameSize instead of applying them
    // directly.
    mAttachState = 1;
    checkRunningStream();
    return true;
}

// True when any client is attached, whereas isRunningStream looks only for this client's own slot.
bool JvAudioPluginClassCommons::isRunningSomewhere() const
{
    return m_pDriverSM && m_pDriverSM->mAttachedClients != 0;
}

// Overwrites the first configuration's descriptions for this vendor with channel counts looked up
// by product ID. Each direction gets two alternates with equal channel counts, the first at 16
// bits and the second at 24.
void JvAudioPluginClassCommons::patchDescriptor()
{
    if (!m_pDriverSM || m_pDriverSM->mVendorID != kVarnakVendorID)
        return;
    const commons::ChannelCounts counts = commons::varnakChannelCounts(m_pDriverSM->mProductID);
    APIConfigInfo& configuration = mDeviceInfo.configurations[0];
    // The order matters: interface 0 receives the input count and interface 1 the output count.
    const uint32_t channels[2] = {counts.input, counts.output};
    for (unsigned i = 0; i < 2; ++i) {
        APIInterfaceInfo& interface = configuration.interfaces[i];
        interface.numAlternates = 2;
        interface.alternates[0].streaming.bBitResolution = 16;
        interface.alternates[0].streaming.bNrChannels = uint8_t(channels[i]);
        interface.alternates[1].streaming.bBitResolution = 24;
        interface.alternates[1].streaming.bNrChannels = uint8_t(channels[i]);
    }
}

TALVO_DRIVER_END
