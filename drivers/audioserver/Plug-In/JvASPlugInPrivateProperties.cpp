// The device's private properties: 31 selectors through which control
// programs read and set driver and device state (versions, levels, mixer,
// routing, digital output, forced latencies). Each value is one Core
// Foundation object; the custom-property list announces them to the host.
#include "drivers/audioserver/Plug-In/JvASConfigActions.h"
#include "drivers/tools/StepLog.h"
#include "drivers/audioserver/Plug-In/JvASPlugInDevice.h"
#include "drivers/audioserver/Plug-In/JvASPlugInPropertyValues.h"
#include "platform/coreaudio/AudioDeviceProperties.h"
#include "platform/coreaudio/CADebugMacros.h"
#include "platform/corefoundation/CFData.h"
#include "platform/corefoundation/CFDictionary.h"
#include "platform/corefoundation/CFNumber.h"
#include "platform/corefoundation/CFString.h"
#include "platform/iokit/IOReturn.h"
#include "platform/system/Log.h"

#include <syslog.h>

using namespace jv_property;

namespace {

// Decides the path of a call. Read properties hand a set to the base class; ReadWrite ones are
// handled here both ways; WriteOnly ones answer a read with a null reference; Forced ones leave
// reads to the base class and store a set in a member of the device.
enum class Access { Read, ReadWrite, WriteOnly, Forced };

// One row per selector. The name serves only the log and error texts, while the access drives the
// get, set and settable answers.
struct PrivateProperty {
    AudioObjectPropertySelector selector;
    const char* name;
    Access access;
};

// In the order of the custom-property list.
constexpr PrivateProperty kPrivateProperties[] = {
    {CoreAudioFourCC("JvMM"), "kJvAudioCustomPropertyMixerMode", Access::ReadWrite},
    {CoreAudioFourCC("JvMF"), "kJvAudioCustomPropertyMixerFractions", Access::WriteOnly},
    {CoreAudioFourCC("JvSV"), "kJvAudioCustomPropertySettingsValues", Access::ReadWrite},
    {CoreAudioFourCC("JvIL"), "kJvAudioCustomPropertyInputLevels", Access::Read},
    {CoreAudioFourCC("JvOL"), "kJvAudioCustomPropertyOutputLevels", Access::Read},
    {CoreAudioFourCC("JvPD"), "kJvAudioCustomPropertyProductID", Access::Read},
    {CoreAudioFourCC("JvVD"), "kJvAudioCustomPropertyVendorID", Access::Read},
    {CoreAudioFourCC("JvSt"), "kJvAudioCustomPropertyStreamingStatus", Access::WriteOnly},
    {CoreAudioFourCC("JvDM"), "kJvAudioCustomPropertyDigitalOutMode", Access::ReadWrite},
    {CoreAudioFourCC("JvDV"), "kJvAudioCustomPropertyDriverVersion", Access::Read},
    {CoreAudioFourCC("JvFV"), "kJvAudioCustomPropertyFirmwareVersion", Access::Read},
    {CoreAudioFourCC("JvRo"), "kJvAudioCustomPropertyRouting", Access::ReadWrite},
    {CoreAudioFourCC("JvSW"), "kJvAudioCustomPropertySampleWidth", Access::Read},
    {CoreAudioFourCC("JvDS"), "kJvAudioCustomPropertyDigitalStatus", Access::Read},
    {CoreAudioFourCC("JvFM"), "kJvAudioCustomPropertyFootSwitchMode", Access::WriteOnly},
    {CoreAudioFourCC("JvFP"), "kJvAudioCustomPropertyFootSwitchProtocol", Access::WriteOnly},
    {CoreAudioFourCC("JvMB"), "kJvAudioCustomPropertyMixerBuffer", Access::WriteOnly},
    {CoreAudioFourCC("JvRB"), "kJvAudioCustomPropertyReverbBuffers", Access::WriteOnly},
    {CoreAudioFourCC("JvRM"), "kJvAudioCustomPropertyRoutingMatrix", Access::ReadWrite},
    {CoreAudioFourCC("JvPC"), "kJvAudioCustomPropertyPortConfig", Access::Read},
    {CoreAudioFourCC("JvCS"), "kJvAudioCustomPropertyClockSource", Access::ReadWrite},
    {CoreAudioFourCC("JvTy"), "kJvAudioCustomPropertyDriverType", Access::Read},
    {CoreAudioFourCC("JvU1"), "kJvAudioCustomPropertyUSB1Mode", Access::ReadWrite},
    {CoreAudioFourCC("JvOS"), "kJvAudioCustomPropertyDigitalOutSelector", Access::ReadWrite},
    {CoreAudioFourCC("JvSN"), "kJvAudioCustomPropertySerialNumber", Access::Read},
    {CoreAudioFourCC("JvIO"), "kJvAudioCustomPropertyIORegistryProperties", Access::Read},
    {CoreAudioFourCC("DbSI"), "kJvAudioCustomPropertyForceSafetyIn", Access::Forced},
    {CoreAudioFourCC("DbSO"), "kJvAudioCustomPropertyForceSafetyOut", Access::Forced},
    {CoreAudioFourCC("DbLI"), "kJvAudioCustomPropertyForceLatencyIn", Access::Forced},
    {CoreAudioFourCC("DbLO"), "kJvAudioCustomPropertyForceLatencyOut", Access::Forced},
    {CoreAudioFourCC("DbWA"), "kJvAudioCustomPropertyForceOutWriteAhead", Access::Forced},
};
// The assertion makes a change to the table a deliberate one: the count must stay within
// kCustomListSlots, because GetCustomPropertyList() checks the buffer against the slots and then
// writes this many records.
constexpr UInt32 kPrivateCount = sizeof kPrivateProperties / sizeof kPrivateProperties[0];
static_assert(kPrivateCount == 31);

// The host's record of one custom property.
struct CustomPropertyInfo {
    // The records are copied out byte for byte, so the three 32-bit fields must lie without
    // padding in this order; the assertion below holds them to 12 bytes.
    UInt32 selector;
    UInt32 propertyDataType;
    UInt32 qualifierDataType;
};
static_assert(sizeof(CustomPropertyInfo) == 12);
// Tells the host that the value is a Core Foundation property list. Every row is announced with
// this type, whether it carries a number, data, a string or a dictionary.
constexpr UInt32 kPropertyListType = CoreAudioFourCC("plst");
// The list's size answer leaves room for one record more than it holds.
constexpr UInt32 kCustomListSlots = 32;

// Returns a pointer into the constant table, so it stays valid for the life of the process, or
// null for a selector that is not private.
const PrivateProperty* FindPrivate(AudioObjectPropertySelector selector)
{
    for (const PrivateProperty& p : kPrivateProperties)
        if (p.selector == selector)
            return &p;
    return nullptr;
}

// The parameter takes exactly four characters and the terminator, so a code of another length does
// not compile.
constexpr AudioObjectPropertySelector Sel(const char (&code)[5]) { return CoreAudioFourCC(code); }

// The format must contain exactly one int conversion, as the value is its only argument.
void Notice(const char* format, int value)
{
    platform::log::Writef(platform::log::Channel::System, LOG_NOTICE, format, value);
}

// Both helpers return a new reference that passes to whoever receives the value; nothing in this
// file releases it after WriteValue().
[[nodiscard]] CFNumberRef NewInt(int value) { return CFNumberCreate(kCFAllocatorDefault, kCFNumberIntType, &value); }
[[nodiscard]] CFNumberRef NewSInt16(SInt16 value) { return CFNumberCreate(kCFAllocatorDefault, kCFNumberSInt16Type, &value); }

// Ends a set with an exception after logging it. The text must hold one %s for the name. As it
// never returns, the checks that call it need no return of their own.
[[noreturn]] void RefuseSet(const char* text, const char* name, OSStatus status)
{
    platform::log::Writef(platform::log::Channel::System, LOG_NOTICE, text, name);
    throw CAException(status);
}

} // namespace

// Private_GetPropertyData() uses the table row without testing it for null, so a selector must
// pass this test before it is sent there.
bool JvASPlugInDevice::isPrivateProperty(AudioObjectPropertySelector selector)
{
    return FindPrivate(selector) != nullptr;
}

// WriteOnly and Forced rows count as settable too; an unknown selector gives false.
bool JvASPlugInDevice::isPrivatePropertySettable(AudioObjectPropertySelector selector)
{
    const PrivateProperty* p = FindPrivate(selector);
    return p && p->access != Access::Read;
}

// Writes one record per table row, in table order, for the host to learn the selectors from.
void JvASPlugInDevice::GetCustomPropertyList(UInt32 dataSize, UInt32& outDataSize, void* outData) const
{
    // The buffer must have room for all 32 slots, 32 * 12 = 384 bytes, though only 31 * 12 = 372
    // are written. A buffer of 372 bytes therefore gets an empty list, not a full or shortened
    // one.
    if (dataSize / sizeof(CustomPropertyInfo) < kCustomListSlots) {
        outDataSize = 0;
        return;
    }
    auto* out = static_cast<unsigned char*>(outData);
    for (UInt32 i = 0; i < kPrivateCount; ++i) {
        // The last field is the qualifier's type; 0 says that the property takes none.
        const CustomPropertyInfo info{kPrivateProperties[i].selector, kPropertyListType, 0};
        std::memcpy(out + i * sizeof info, &info, sizeof info);
    }
    outDataSize = kPrivateCount * sizeof(CustomPropertyInfo);
}

// Must stay in step with the test in GetCustomPropertyList(): a host that allocates the 384 bytes
// answered here passes it exactly.
UInt32 JvASPlugInDevice::CustomPropertyListSize()
{
    platform::log::Writef(platform::log::Channel::System, LOG_WARNING, "Num custom properties %d \n",
                          int(kCustomListSlots));
    return kCustomListSlots * sizeof(CustomPropertyInfo);
}

// Answers from the simplest case to the costliest: forced values go to the base class, then come
// the reads that need no request (routing, driver type, clock source, write-only), and last those
// made under the dispatch lock. The selector must be a private one. Each case checks the space
// before it makes a value, so that no new object is left without a receiver.
void JvASPlugInDevice::Private_GetPropertyData(AudioObjectID objectID, pid_t clientPID,
                                               const AudioObjectPropertyAddress& address, UInt32 qualifierDataSize,
                                               const void* qualifierData, UInt32 dataSize, UInt32& outDataSize,
                                               void* outData) const
{
    const PrivateProperty& p = *FindPrivate(address.mSelector);
    const AudioObjectPropertySelector selector = p.selector;
    if (p.access == Access::Forced)
        return JvASPlugInObject::GetPropertyData(objectID, clientPID, address, qualifierDataSize, qualifierData,
                                                 dataSize, outDataSize, outData);
    // A routing read has no value to give: a null reference, written only
    // into a buffer that holds one.
    if (selector == Sel("JvRo")) {
        // The 8 here and in the other checks is the size of one object reference; every private
        // value travels as such a reference, never as the bare number or bytes.
        RequireSpaceNamed(dataSize, 8, "SA_Device::Device_GetPropertyData",
                          "kJvAudioCustomPropertyRouting for the device");
        WriteValue(outData, outDataSize, static_cast<CFTypeRef>(nullptr));
        return;
    }

    char what[160];
    if (selector == Sel("JvTy")) {
        LogWarning("AudioServer: %s\n", "kJvAudioCustomPropertyDriverType");
        RequireSpaceNamed(dataSize, 8, "JvASPlugInDevice::Device_GetPropertyData",
                          "kJvAudioCustomPropertyDriverType for the device");
        WriteValue(outData, outDataSize, CFSTR("VantrelAudioServerPluginType"));
        return;
    }
    if (selector == Sel("JvCS")) {
        LogWarning("AudioServer: %s\n", "kAudioDevicePropertyClockSource");
        RequireSpaceNamed(dataSize, 8, "JvASPlugInDevice::Device_GetPropertyData",
                          "kAudioDevicePropertyClockSource for the device");
        // The state mutex covers only the reading of the source. The number is made after it is
        // released, and the dispatch lock is not taken on this path.
        SInt16 source = 0;
        {
            CAMutex::Locker lock(mStateMutex);
            source = SInt16(clockSourceInForce());
        }
        WriteValue(outData, outDataSize, NewSInt16(source));
        return;
    }
    // Reached by the six write-only selectors. They stay readable with a null value, so a client
    // that reads every announced property gets an answer instead of an error.
    if (p.access == Access::WriteOnly) {
        RequireSpaceNamed(dataSize, 8, "SA_Device::Device_GetPropertyData",
                          "kJvAudioCustomProperty for the device (write only property)");
        WriteValue(outData, outDataSize, static_cast<CFTypeRef>(nullptr));
        return;
    }
    // Done before the dispatch lock is taken, so a buffer that is too small costs neither a wait
    // nor a request.
    std::snprintf(what, sizeof what, "%s for the device", p.name);
    RequireSpaceNamed(dataSize, 8, "SA_Device::Device_GetPropertyData", what);

    // The kernel-backed reads share the device's one request record.
    JvASPlugInDevice& device = commons();
    // Held to the end of the method, so no other request can overwrite the record between the
    // sending and the reading of the reply.
    auto lock = device.DispatchLock();
    // Stays null when no branch below sets it. Such a read still completes and hands the null on,
    // so clients must be ready for a null reference.
    CFTypeRef value = nullptr;
    if (selector == Sel("JvVD") || selector == Sel("JvPD")) {
        const bool vendor = selector == Sel("JvVD");
        // The ID keeps its 16 bits but is given as a signed number: 0x8086 is logged as 32902 and
        // reads back as -32634. A client has to take it as unsigned again.
        const uint16_t id = vendor ? mDeviceInfo.idVendor : mDeviceInfo.idProduct;
        value = NewSInt16(SInt16(id));
        Notice(vendor ? "VendorID %d\n" : "ProductID %d\n", int(id));
    } else if (selector == Sel("JvMM")) {
        // Taken from the device's member, unlike the USB1 and digital output modes below, which go
        // through a getter.
        value = NewInt(int(mMixerMode));
        Notice("MixerMode %d\n", int(mMixerMode));
    } else if (selector == Sel("JvU1")) {
        const int mode = int(device.getUSB1Mode());
        value = NewInt(mode);
        Notice("USB1Mode %d\n", mode);
    } else if (selector == Sel("JvOS")) {
        const int selectorValue = int(device.getDigitalOutSelector());
        value = NewInt(selectorValue);
        Notice("digitalOutSelector %d\n", selectorValue);
    } else if (selector == Sel("JvDM")) {
        const int mode = int(device.getDigitalOutMode());
        value = NewInt(mode);
        Notice("digitalOutMode %d\n", mode);
    } else if (selector == Sel("JvSW")) {
        // One width stands for both directions, the larger one: 16 bits in and 24 bits out give
        // 24.
        const uint32_t in = mReportedSettings.iInResolution;
        const uint32_t out = mReportedSettings.iOutResolution;
        value = NewSInt16(SInt16(in > out ? in : out));
    } else if (selector == Sel("JvSN")) {
        // Starts as null, so a getter that leaves it alone makes the answer a null reference, not
        // an undefined pointer.
        CFStringRef text = nullptr;
        logIfFailed(device.getSerialNumberString(text), "getSerialNumberString");
        value = text;
    } else if (selector == Sel("JvDV")) {
        CFStringRef text = nullptr;
        logIfFailed(device.getDriverVersionString(text), "getDriverVersionString");
        value = text;
    } else if (selector == Sel("JvFV")) {
        CFStringRef text = nullptr;
        CFNumberRef number = nullptr;
        logIfFailed(device.getFirmwareVersionString(text), "getFirmwareVersionString");
        logIfFailed(device.getFirmwareVersion(number), "getFirmwareVersion");
        // The version goes out in two forms under fixed keys, which clients look up by these exact
        // names.
        const void* keys[2] = {CFSTR("versionString"), CFSTR("versionNumber")};
        const void* values[2] = {text, number};
        value = CFDictionaryCreate(kCFAllocatorDefault, keys, values, 2, &kCFTypeDictionaryKeyCallBacks,
                                   &kCFTypeDictionaryValueCallBacks);
        // The dictionary has retained both values, so the references obtained above are given back
        // here; without this each read would leak them.
        if (text)
            CFRelease(text);
        if (number)
            CFRelease(number);
    } else if (selector == Sel("JvIL") || selector == Sel("JvOL") || selector == Sel("JvPC") ||
               selector == Sel("JvRM")) {
        // These four share a branch because each answers with one data object, whose reference is
        // passed on to the reader.
        CFDataRef data = nullptr;
        if (selector == Sel("JvIL"))
            logIfFailed(device.getInputLevels(data), "getInputLevels");
        else if (selector == Sel("JvOL"))
            logIfFailed(device.getOutputLevels(data), "getOutputLevels");
        else if (selector == Sel("JvPC"))
            logIfFailed(device.getPortConfig(data), "getPortConfig");
        else
            device.getRoutingMatrix(data);
        value = data;
    } else if (selector == Sel("JvDS")) {
        CFDictionaryRef status = nullptr;
        device.getDigitalStatus(status);
        value = status;
    } else if (selector == Sel("JvSV")) {
        CFDictionaryRef values = nullptr;
        // A getter that reports failure may still have made a dictionary. It is released and
        // replaced by null, so the reader never sees a half-filled set of values.
        if (!device.getMixerValues(values) && values) {
            CFRelease(values);
            values = nullptr;
        }
        value = values;
    } else if (selector == Sel("JvIO")) {
        value = device.getProperties();
    }
    WriteValue(outData, outDataSize, value);
}

// Checks the size, the pointer and the object's type, in that order, before it takes the dispatch
// lock and calls a setter. Every refusal is thrown as a CAException, so a plain return means that
// the value was passed on. The object stays the caller's: it is neither retained nor released
// here.
void JvASPlugInDevice::Private_SetPropertyData(AudioObjectID objectID, pid_t clientPID,
                                               const AudioObjectPropertyAddress& address, UInt32 qualifierDataSize,
                                               const void* qualifierData, UInt32 dataSize, const void* data)
{
    const PrivateProperty* p = FindPrivate(address.mSelector);
    // Read-only and unknown selectors both go to the base class, so here, unlike in the get, an
    // unknown selector is allowed.
    if (!p || p->access == Access::Read)
        return JvASPlugInObject::SetPropertyData(objectID, clientPID, address, qualifierDataSize, qualifierData,
                                                 dataSize, data);
    const AudioObjectPropertySelector selector = p->selector;
    // These two flags are kept because the clock source is logged under the standard property's
    // name, and the routing differs in its error text and its checks.
    const bool clock = selector == Sel("JvCS");
    const bool routing = selector == Sel("JvRo");
    const char* name = clock ? "kAudioDevicePropertyClockSource" : p->name;
    // Tests for one whole reference before it is read. Both branches answer the same status and
    // differ only in the text.
    if (dataSize < 8) {
        if (routing)
            RefuseSet("JvASPlugInDevice::Device_SetPropertyData: not enough space for the value of %s for the device",
                      name, kAudioHardwareBadPropertySizeError);
        RefuseSet("SA_Device::Device_SetPropertyData: not enough space for the return value of %s for the device",
                  name, kAudioHardwareBadPropertySizeError);
    }
    if (!data)
        RefuseSet("JvASPlugInDevice::Device_SetPropertyData: data null for %s for the device", name,
                  kIOReturnInternalError);
    const CFTypeRef object = ReadValue<CFTypeRef>(data);
    // The object must be of the kind the property carries.
    CFTypeID expected = CFNumberGetTypeID();
    // Number is the default set above; two selectors carry a dictionary and four carry data. A new
    // selector of either kind must be added here, or its objects are refused as the wrong type.
    if (selector == Sel("JvSV") || selector == Sel("JvMF"))
        expected = CFDictionaryGetTypeID();
    else if (routing || selector == Sel("JvRM") || selector == Sel("JvMB") || selector == Sel("JvRB"))
        expected = CFDataGetTypeID();
    // Null is tested first because CFGetTypeID() may not be called on it. The static casts further
    // down have no check of their own and rest on this one.
    if (!object || CFGetTypeID(object) != expected)
        RefuseSet("JvASPlugInDevice::Device_SetPropertyData: wrong type of data for %s for the device", name,
                  kAudioDeviceUnsupportedFormatError);

    // The setters fill the device's one request record and send it: the
    // record is held from the fill to the reply, as for the reads, within
    // the state lock every set holds (the lock order; a deactivation closes
    // the connection and drops the settings store some setters write under
    // it).
    auto record = DispatchLock();
    // A setting the kernel did not take (refused, or no connection) answers
    // an error, as the routing's does: the value in force stays, and reads
    // back (before, success was answered and the host believed the mode
    // set). Decided with the device library's HAL plug-in, which answers the
    // same refusals so.
    const auto executed = [name](bool worked) {
        // False from a setter becomes an exception, which also gives up the dispatch lock as it
        // leaves the method.
        if (!worked)
            RefuseSet("JvASPlugInDevice::Device_SetPropertyData: %s could not execute request", name,
                      kIOReturnInternalError);
    };
    if (routing) {
        const auto dataObject = static_cast<CFDataRef>(object);
        // The length must be exactly 3 * 4 = 12 bytes, so 8 or 16 are both refused. The copy below
        // reads 12 bytes without looking at the length again.
        if (CFDataGetLength(dataObject) != 3 * sizeof(uint32_t))
            RefuseSet("JvASPlugInDevice::Device_SetPropertyData: wrong size of the data for %s for the device",
                      name, kAudioHardwareBadPropertySizeError);
        uint32_t words[3];
        // Copied rather than cast, since the data's bytes need not be aligned for 32-bit words.
        std::memcpy(words, CFDataGetBytePtr(dataObject), sizeof words);
        if (!setRouting(words[0], words[1], words[2]))
            RefuseSet("JvASPlugInDevice::Device_SetPropertyData: %s could not execute request", name,
                      kIOReturnInternalError);
        if (!mpRegistry)
            RefuseSet("JvASPlugInDevice::Device_SetPropertyData: no storage for %s for the device", name,
                      kIOReturnInternalError);
        return;
    }
    // The expected type now serves as the switch between the kinds; only the settings values and
    // the mixer fractions come in here.
    if (expected == CFDictionaryGetTypeID()) {
        const auto dictionary = static_cast<CFDictionaryRef>(object);
        executed(selector == Sel("JvSV") ? setMixerValues(dictionary) : setMixerFractions(dictionary));
        return;
    }
    // The routing has already returned, so three selectors remain: the matrix, which is sent, and
    // the two buffers.
    if (expected == CFDataGetTypeID()) {
        const auto bytes = static_cast<CFDataRef>(object);
        if (selector == Sel("JvRM")) {
            executed(setRoutingMatrix(bytes));
            return;
        }
        // The buffers have no request: nothing is sent, so nothing is
        // refused. Accepted and dropped, as the device was described
        // (a control panel sends them to every device); the answer says so
        // in the log.
        if (!(selector == Sel("JvMB") ? sendMixerBuffer(bytes) : sendReverbBuffers(bytes)))
            platform::log::Writef(platform::log::Channel::System, LOG_NOTICE,
                                  "JvASPlugInDevice::Device_SetPropertyData: %s: the device takes no buffers\n", name);
        return;
    }
    const auto number = static_cast<CFNumberRef>(object);
    // Handled before the conversion below because this setter takes the number object itself.
    if (selector == Sel("JvMM")) {
        executed(setMixerMode(number));
        return;
    }
    // The starting value is what gets applied if the conversion writes nothing: -1 for a forced
    // property and 0 for the others.
    SInt32 value = p->access == Access::Forced ? -1 : 0;
    // A number past 32 bits or with a fraction sets its conversion.
    (void)CFNumberGetValue(number, kCFNumberSInt32Type, &value);
    if (clock) {
        // Only files a request, with no result to test. A later read answers clockSourceInForce(),
        // not the number given here.
        requestClockSource(UInt32(value));
    } else if (selector == Sel("JvSt")) {
        // Any number but 0 resumes, so 2 acts like 1, and 0 suspends.
        executed(value != 0 ? resumeStreaming() : suspendStreaming());
    } else if (selector == Sel("JvDM")) {
        executed(setDigitalOutMode(JVE_DigitalOutMode(value)));
    } else if (selector == Sel("JvOS")) {
        executed(setDigitalOutSelector(long(value)));
    } else if (selector == Sel("JvU1")) {
        executed(setUSB1Mode(JVE_USB1Mode(value)));
    } else if (selector == Sel("JvFM")) {
        executed(setFootSwitchMode(uint32_t(value)));
    } else if (selector == Sel("JvFP")) {
        executed(setFootSwitchProtocol(uint32_t(value)));
    } else {
        // Ties a selector to the member it sets and to the update that follows. Only the five
        // forced selectors are meant to get this far: a new number property without a branch above
        // would match no row and be accepted without effect.
        struct Forced {
            AudioObjectPropertySelector code;
            const char* label;
            int32_t JvASPlugInDevice::*field;
            bool latency;
        };
        // The flag picks the update, not the kind of value: the write-ahead is marked true and so
        // goes through updateLatencies() with the two latencies.
        static constexpr Forced kForced[] = {
            {Sel("DbSI"), "Force safety in", &JvASPlugInDevice::mForcedInputSafetyOffset, false},
            {Sel("DbSO"), "Force safety out", &JvASPlugInDevice::mForcedOutputSafetyOffset, false},
            {Sel("DbLI"), "Force Latency in", &JvASPlugInDevice::mForcedInputLatency, true},
            {Sel("DbLO"), "Force Latency out", &JvASPlugInDevice::mForcedOutputLatency, true},
            {Sel("DbWA"), "Force Write ahead", &JvASPlugInDevice::mForcedOutputWriteOffset, true},
        };
        // The codes differ, so at most one row runs. Setting DbSO to 64 stores 64 in
        // mForcedOutputSafetyOffset, logs "Force safety out 64" and calls updateSafetyOffsets().
        for (const Forced& f : kForced) {
            if (f.code != selector)
                continue;
            // Stored as given, with no range check, and before the update is called, so that the
            // update runs with the new value in place.
            this->*f.field = value;
            LogWarning("AudioServer: %s %d\n", f.label, int(value));
            if (f.latency)
                updateLatencies();
            else
                updateSafetyOffsets();
        }
    }
}
