// The driver framework's private device properties as the HAL plug-in
// answers them: one Core Foundation object by reference per selector (8
// bytes), and the 12-byte routing entry 'JVrt'. Values reach the device
// through the commons' controls and status queries; the routing entry is
// also kept in the device's settings store.
#include "drivers/client/hal/HALPropertySupport.h"
#include "drivers/client/hal/HALPropertySwitch.h"
#include "drivers/tools/JvIORegistryPrefs.h"
#include "drivers/tools/OSXAsioRegistry.h"
#include "platform/system/Log.h"

#include <algorithm>
#include <syslog.h>
#include "drivers/tools/StepLog.h"

namespace {

constexpr OSStatus kInternalError = kHALInternalError;
constexpr uint32_t kObjectSize = sizeof(CFTypeRef);
constexpr uint32_t kRoutingEntrySize = 3 * sizeof(uint32_t);

enum class Kind { Number, Dictionary, Data, Entry };

// The kind of object a change of each private selector carries (its size
// rule and settability are the property table's, HALPropertyRules.h).
struct PrivateRow {
    uint32_t selector;
    Kind kind;
};

constexpr PrivateRow kPrivateRows[] = {
    {Sel("JvTy"), Kind::Number},     {Sel("JvVD"), Kind::Number}, {Sel("JvPD"), Kind::Number},
    {Sel("JvSN"), Kind::Number},     {Sel("JvDV"), Kind::Number}, {Sel("JvFV"), Kind::Number},
    {Sel("JvIL"), Kind::Number},     {Sel("JvOL"), Kind::Number}, {Sel("JvPC"), Kind::Number},
    {Sel("JvIO"), Kind::Number},     {Sel("JvDS"), Kind::Number}, {Sel("JvSW"), Kind::Number},
    {Sel("JvCS"), Kind::Number},     {Sel("JvDM"), Kind::Number}, {Sel("JvOS"), Kind::Number},
    {Sel("JvU1"), Kind::Number},     {Sel("JvMM"), Kind::Number}, {Sel("JvSV"), Kind::Dictionary},
    {Sel("JvRM"), Kind::Data},       {Sel("JvMF"), Kind::Dictionary}, {Sel("JvMB"), Kind::Data},
    {Sel("JvRB"), Kind::Data},       {Sel("JvFM"), Kind::Number}, {Sel("JvFP"), Kind::Number},
    {Sel("JvSt"), Kind::Number},     {Sel("JvRo"), Kind::Data},   {Sel("JvFW"), Kind::Number},
    {Sel("JVrt"), Kind::Entry},
};

const PrivateRow* FindRow(uint32_t selector)
{
    for (const PrivateRow& row : kPrivateRows)
        if (row.selector == selector)
            return &row;
    return nullptr;
}

void Notice(const char* format, int value)
{
    platform::log::Writef(platform::log::Channel::System, LOG_NOTICE, format, value);
}

[[nodiscard]] CFNumberRef NewInt(int value)
{
    return CFNumberCreate(kCFAllocatorDefault, kCFNumberIntType, &value);
}

[[nodiscard]] CFNumberRef NewSInt16(int value)
{
    const SInt16 v = SInt16(value);
    return CFNumberCreate(kCFAllocatorDefault, kCFNumberSInt16Type, &v);
}

// The routing entry: bus, index, value.
struct RoutingEntry {
    uint32_t bus;
    uint32_t index;
    uint32_t value;
};
static_assert(sizeof(RoutingEntry) == 12);

[[nodiscard]] OSStatus SetRoutingEntry(QvOSXDevice& d, const RoutingEntry& e)
{
    if (!d.setRouting(e.bus, e.index, e.value))
        return kInternalError;
    // Answered done only once the entry is stored too: the device has it,
    // but the next start would read back the old one.
    if (!d.mpRegistry)
        return kInternalError;
    if (!d.mpRegistry->setRouting(int(e.bus), int(e.index), e.value)) {
        logIfFailed(false, "setRouting");
        return kInternalError;
    }
    if (!d.mpRegistry->store()) {
        logIfFailed(false, "store");
        return kInternalError;
    }
    return 0;
}

// A get of one object: the object is stored at the caller's buffer.
void GetObject(PropertyCall& call, void* data)
{
    QvOSXDevice& d = call.device;
    CFTypeRef value = nullptr;
    OSStatus status = 0;
    const auto ok = [&](bool succeeded) { status = succeeded ? 0 : kInternalError; };
    switch (call.selector) {
    case Sel("JvTy"):
        value = CFStringCreateWithCString(kCFAllocatorDefault, "VantrelHalPluginType", kCFStringEncodingASCII);
        break;
    case Sel("JvVD"):
    case Sel("JvPD"): {
        const bool vendor = call.selector == Sel("JvVD");
        const int id = vendor ? d.mDeviceInfo.idVendor : d.mDeviceInfo.idProduct;
        value = NewSInt16(id);
        Notice(vendor ? "VendorID %d\n" : "ProductID %d\n", id);
        break;
    }
    case Sel("JvSN"):
    case Sel("JvDV"): {
        CFStringRef text = nullptr;
        ok(call.selector == Sel("JvSN") ? d.getSerialNumberString(text) : d.getDriverVersionString(text));
        if (text)
            CFShow(text);
        value = text;
        break;
    }
    case Sel("JvFV"): {
        CFStringRef text = nullptr;
        CFNumberRef number = nullptr;
        logIfFailed(d.getFirmwareVersionString(text), "getFirmwareVersionString");
        ok(d.getFirmwareVersion(number));
        const void* keys[2] = {CFSTR("versionString"), CFSTR("versionNumber")};
        const void* values[2] = {text, number};
        const CFIndex count = text && number ? 2 : 0;
        value = CFDictionaryCreate(kCFAllocatorDefault, keys, values, count, &kCFTypeDictionaryKeyCallBacks,
                                   &kCFTypeDictionaryValueCallBacks);
        if (text)
            CFRelease(text);
        if (number)
            CFRelease(number);
        break;
    }
    case Sel("JvIL"):
    case Sel("JvOL"):
    case Sel("JvPC"):
    case Sel("JvRM"): {
        CFDataRef bytes = nullptr;
        if (call.selector == Sel("JvIL"))
            ok(d.getInputLevels(bytes));
        else if (call.selector == Sel("JvOL"))
            ok(d.getOutputLevels(bytes));
        else if (call.selector == Sel("JvPC"))
            ok(d.getPortConfig(bytes));
        else
            ok(d.getRoutingMatrix(bytes));
        value = bytes;
        break;
    }
    case Sel("JvIO"):
        value = d.mpRegistryPrefs ? d.mpRegistryPrefs->getProperties() : nullptr;
        break;
    case Sel("JvDS"): {
        CFDictionaryRef status2 = nullptr;
        Notice("digitalStatus %d\n", d.getDigitalStatus(status2));
        value = status2;
        break;
    }
    case Sel("JvSW"):
        value = NewSInt16(int(std::max(d.mReportedSettings.iInResolution, d.mReportedSettings.iOutResolution)));
        break;
    case Sel("JvCS"):
        value = NewSInt16(int(d.getCurrentClockSource()));
        break;
    case Sel("JvDM"): {
        const int mode = int(d.getDigitalOutMode());
        value = NewInt(mode);
        Notice("digitalOutMode %d\n", mode);
        break;
    }
    case Sel("JvOS"):
        value = NewInt(int(d.getDigitalOutSelector()));
        break;
    case Sel("JvU1"): {
        const int mode = int(d.getUSB1Mode());
        value = NewInt(mode);
        Notice("kJvAudioCustomPropertyUSB1Mode %d\n", mode);
        break;
    }
    case Sel("JvMM"):
        value = NewInt(d.mMixerMode);
        Notice("MixerMode %d\n", d.mMixerMode);
        break;
    case Sel("JvSV"): {
        CFDictionaryRef values = nullptr;
        ok(d.getMixerValues(values));
        // A failed read hands out no object.
        if (status != 0 && values) {
            CFRelease(values);
            values = nullptr;
        }
        value = values;
        break;
    }
    default: // the write-only values read as nothing
        break;
    }
    writeValue(data, value);
    call.status = status;
}

// The object of a change, when it has the kind the selector carries.
[[nodiscard]] CFTypeRef ChangeObject(const void* data, Kind kind)
{
    const auto object = readValue<CFTypeRef>(data);
    if (!object)
        return nullptr;
    const CFTypeID type = kind == Kind::Dictionary ? CFDictionaryGetTypeID()
                          : kind == Kind::Data     ? CFDataGetTypeID()
                                                   : CFNumberGetTypeID();
    return CFGetTypeID(object) == type ? object : nullptr;
}

SInt32 NumberOf(CFTypeRef object)
{
    SInt32 value = 0;
    logIfFailed(CFNumberGetValue(static_cast<CFNumberRef>(object), kCFNumberSInt32Type, &value), "CFNumberGetValue");
    return value;
}

void ChangeObjectValue(PropertyCall& call, CFTypeRef object)
{
    QvOSXDevice& d = call.device;
    // Each change answers what the device did: 0 when the kernel driver
    // took it, 0xE00002C9 when not.
    const auto done = [&](bool taken) { call.status = taken ? 0 : kInternalError; };
    switch (call.selector) {
    case Sel("JvCS"):
        call.status = changeClockSource(d, uint32_t(NumberOf(object)));
        break;
    case Sel("JvDM"):
        done(d.setDigitalOutMode(JVE_DigitalOutMode(NumberOf(object))));
        break;
    case Sel("JvOS"):
        done(d.setDigitalOutSelector(long(NumberOf(object))));
        break;
    case Sel("JvU1"):
        done(d.setUSB1Mode(JVE_USB1Mode(NumberOf(object))));
        break;
    case Sel("JvMM"):
        done(d.setMixerMode(static_cast<CFNumberRef>(object)));
        break;
    case Sel("JvSV"):
        done(d.setMixerValues(static_cast<CFDictionaryRef>(object)));
        break;
    case Sel("JvRM"):
        done(d.setRoutingMatrix(static_cast<CFDataRef>(object)));
        break;
    case Sel("JvMF"):
        done(d.setMixerFractions(static_cast<CFDictionaryRef>(object)));
        break;
    case Sel("JvMB"):
        done(d.sendMixerBuffer(static_cast<CFDataRef>(object)));
        break;
    case Sel("JvRB"):
        done(d.sendReverbBuffers(static_cast<CFDataRef>(object)));
        break;
    case Sel("JvFM"):
        done(d.setFootSwitchMode(uint32_t(NumberOf(object))));
        break;
    case Sel("JvFP"):
        done(d.setFootSwitchProtocol(uint32_t(NumberOf(object))));
        break;
    case Sel("JvSt"):
        done(NumberOf(object) == 0 ? d.suspendStreaming() : d.resumeStreaming());
        break;
    case Sel("JvRo"): {
        const auto bytes = static_cast<CFDataRef>(object);
        if (CFDataGetLength(bytes) != CFIndex(kRoutingEntrySize)) {
            call.status = kHALBadSize;
            break;
        }
        call.status = SetRoutingEntry(d, readValue<RoutingEntry>(CFDataGetBytePtr(bytes)));
        break;
    }
    case Sel("JvFW"): {
        // Only a number that reads exactly as 1 enters the mode (the device
        // then leaves the library); any other number asks for nothing. A
        // lossy read does not count: read into one byte, 257 and -255 came
        // out as 1, and a fraction is cut to its whole part.
        SInt64 mode = 0;
        const bool exact = CFNumberGetValue(static_cast<CFNumberRef>(object), kCFNumberSInt64Type, &mode);
        logIfFailed(exact, "CFNumberGetValue");
        done(!exact || mode != 1 || d.sendCommand(EJV_EnterFirmwareUpdateMode));
        break;
    }
    default:
        call.status = 0;
        break;
    }
}

} // namespace

bool privateValue(PropertyCall& call, const PropertyBuffer& buffer)
{
    const PrivateRow* row = FindRow(call.selector);
    if (!row)
        return false;
    if (call.selector == Sel("JvRo"))
        return true; // known, not readable: 'who?'
    if (row->kind == Kind::Entry) {
        if (!buffer.exactly(kRoutingEntrySize)) {
            call.status = kHALBadSize;
            return true;
        }
        auto entry = readValue<RoutingEntry>(buffer.data);
        QvOSXDevice& d = call.device;
        if (!d.mpRegistry || !d.mpRegistry->getRouting(int(entry.bus), int(entry.index), entry.value)) {
            call.status = kInternalError;
            return true;
        }
        writeValue(buffer.data, entry);
        call.status = 0;
        return true;
    }
    if (!buffer.exactly(kObjectSize)) {
        call.status = kHALBadSize;
        return true;
    }
    GetObject(call, buffer.data);
    return true;
}

bool privateChange(PropertyCall& call, const void* data)
{
    const PrivateRow* row = FindRow(call.selector);
    if (!row)
        return false;
    // The frame has checked the size: an entry or one object reference.
    if (row->kind == Kind::Entry) {
        call.status = SetRoutingEntry(call.device, readValue<RoutingEntry>(data));
        return true;
    }
    const CFTypeRef object = ChangeObject(data, row->kind);
    if (!object) {
        platform::log::Writef(platform::log::Channel::System, LOG_NOTICE, "XRLIB: %s\n",
                              "private property change without an object of its kind");
        call.status = kIOReturnBadArgument;
        return true;
    }
    ChangeObjectValue(call, object);
    return true;
}
