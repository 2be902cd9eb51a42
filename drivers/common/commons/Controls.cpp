// The controls that are one device command or one driver request: clock and
// digital-output settings, exclusive use, routing, codec registers, hog mode,
// foot switch, mixer and Selvorn routing.
#include "drivers/common/commons/JvAudioPluginClassCommons.h"
#include "drivers/tools/StepLog.h"

#include "drivers/common/DeviceIdentities.h"
#include "drivers/common/commons/CommonsLog.h"
#include "drivers/tools/OSXAsioRegistry.h"
#include "drivers/tools/QvIOTrace.h"

#include <cstring>
#include "drivers/common/BuildNamespace.h"

TALVO_DRIVER_BEGIN

namespace {

// Size of the matrix in both directions; it lies in the dispatch record from byte 4 on.
constexpr size_t kRoutingMatrixBytes = 32;

// A 32-bit number of the dictionary; false when missing or not a number.
[[nodiscard]] bool readNumber(CFDictionaryRef dictionary, const char* key, int32_t& value)
{
    // The key string is created here and released right after the lookup. The number found belongs
    // to the dictionary and must not be released.
    CFStringRef name = CFStringCreateWithCString(nullptr, key, kCFStringEncodingASCII);
    const auto number = static_cast<CFNumberRef>(CFDictionaryGetValue(dictionary, name));
    CFRelease(name);
    // The null test has to come first, because CFGetTypeID must not be given a null reference.
    if (!number || CFGetTypeID(number) != CFNumberGetTypeID())
        return false;
    // CFNumberGetValue also reports false when the conversion loses something, so a fraction or a
    // number beyond 32 bits is refused as well.
    return CFNumberGetValue(number, kCFNumberSInt32Type, &value);
}

} // namespace

long JvAudioPluginClassCommons::getDigitalOutSelector()
{
    return commandWord(EJV_GetDigitalOutSelector, true);
}

bool JvAudioPluginClassCommons::setDigitalOutSelector(long value)
{
    // Only the low 32 bits of the value travel in the command.
    return commandSet(EJV_SetDigitalOutSelector, uint32_t(value));
}

long JvAudioPluginClassCommons::getCurrentClockSource()
{
    return commandWord(EJV_GetClockSource);
}

bool JvAudioPluginClassCommons::setClockSource(JVE_ClockSource source)
{
    return commandSet(EJV_SetClockSource, source);
}

long JvAudioPluginClassCommons::getUSB1Mode()
{
    return commandWord(EJV_GetUSB1Mode, true);
}

bool JvAudioPluginClassCommons::setUSB1Mode(JVE_USB1Mode mode)
{
    return commandSet(EJV_SetUSB1Mode, mode);
}

long JvAudioPluginClassCommons::getDigitalOutMode()
{
    return commandWord(EJV_GetDigitalOutMode, true);
}

bool JvAudioPluginClassCommons::setDigitalOutMode(JVE_DigitalOutMode mode)
{
    return commandSet(EJV_SetDigitalOutMode, mode);
}

long JvAudioPluginClassCommons::getInputsExclusive()
{
    return commandWord(EJV_GetInputsExclusive);
}

bool JvAudioPluginClassCommons::setInputsExclusive(int claim)
{
    return commandSet(EJV_SetInputsExclusive, uint32_t(claim));
}

long JvAudioPluginClassCommons::getOutputsExclusive()
{
    return commandWord(EJV_GetOutputsExclusive);
}

bool JvAudioPluginClassCommons::setOutputsExclusive(int claim)
{
    return commandSet(EJV_SetOutputsExclusive, uint32_t(claim));
}

bool JvAudioPluginClassCommons::resumeStreaming()
{
    return sendCommand(EJV_ResumeStreaming);
}

bool JvAudioPluginClassCommons::suspendStreaming()
{
    return sendCommand(EJV_SuspendStreaming);
}

namespace {

// Words 1 to 3 of a routing command.
JV_Dispatch& routingWords(OSXDispatch& record, uint32_t bus, uint32_t index, uint32_t value)
{
    JV_Dispatch& d = record.body.dispatch;
    // Word 0 is left as it is; the arguments of a routing command begin at word 1.
    d.words[1] = bus;
    d.words[2] = index;
    d.words[3] = value;
    return d;
}

// The codec and register halves of a codec command.
JV_Dispatch& codecHalves(OSXDispatch& record, uint16_t codec, uint16_t reg)
{
    JV_Dispatch& d = record.body.dispatch;
    d.halves[2] = codec;
    d.halves[3] = reg;
    return d;
}

} // namespace

// The value goes in both directions: the caller's number is sent along in word 3, and the reply is
// read from the same word. On failure the caller's number is left unchanged.
bool JvAudioPluginClassCommons::getRouting(uint32_t bus, uint32_t index, uint32_t& value)
{
    // The request record is a single member that the other controls fill too, so it is held from
    // filling it until the reply has been read. Reading after the hold ends could pick up another
    // request's data.
    const auto record = holdRequestRecord();
    JV_Dispatch& d = routingWords(mDispatch, bus, index, value);
    if (!sendCommand(EJV_GetRouting)) {
        COMMONS_WARNING("getRouting failed\n");
        return false;
    }
    value = d.words[3];
    return true;
}

bool JvAudioPluginClassCommons::setRouting(uint32_t bus, uint32_t index, uint32_t value)
{
    const auto record = holdRequestRecord();
    routingWords(mDispatch, bus, index, value);
    return sendCommand(EJV_SetRouting);
}

// Returns the register's content from half 4 of the reply, or -1 when the command fails.
long JvAudioPluginClassCommons::getWolfsonRegister(uint16_t codec, uint16_t reg)
{
    const auto record = holdRequestRecord();
    JV_Dispatch& d = codecHalves(mDispatch, codec, reg);
    if (!sendCommand(EJV_GetWMCodecValues))
        return -1;
    return long(d.halves[4]);
}

bool JvAudioPluginClassCommons::setWolfsonRegister(uint16_t codec, uint16_t reg, uint16_t value)
{
    const auto record = holdRequestRecord();
    // The value takes half 4, the same place where getWolfsonRegister finds its reply.
    codecHalves(mDispatch, codec, reg).halves[4] = value;
    return sendCommand(EJV_SetWMCodecValues);
}

bool JvAudioPluginClassCommons::getHogID(int& pid)
{
    const auto record = holdRequestRecord();
    if (!sendCommand(EJV_GetHogID)) {
        COMMONS_WARNING("getHogID failed\n");
        return false;
    }
    // The cast through int32_t brings back the sign: a word of 0xFFFFFFFF reads as -1, which is
    // how setHogID sends a pid of -1.
    pid = int(int32_t(mDispatch.body.dispatch.words[1]));
    return true;
}

bool JvAudioPluginClassCommons::setHogID(int pid)
{
    const bool ok = commandSet(EJV_SetHogID, uint32_t(pid));
    // Logged on success as well as on failure, with 1 or 0 after the arrow.
    COMMONS_WARNING("AUDIO_PLUGIN_CLASS::setHogID %d -> %d\n", pid, ok ? 1 : 0);
    return ok;
}

bool JvAudioPluginClassCommons::setFootSwitchMode(uint32_t mode)
{
    const bool ok = commandSet(EJV_SetFootSwitchMode, mode);
    if (!ok)
        COMMONS_WARNING("setFootSwitchMode failed\n");
    return ok;
}

bool JvAudioPluginClassCommons::setFootSwitchProtocol(uint32_t protocol)
{
    const bool ok = commandSet(EJV_SetFootSwitchProtocol, protocol);
    if (!ok)
        COMMONS_WARNING("setFootSwitchProtocol failed\n");
    return ok;
}

bool JvAudioPluginClassCommons::setMixerFractions(CFDictionaryRef fractions)
{
    // The order of the keys is the layout of the command: key i fills word i + 1, so the channel
    // goes to word 1 and the right denominator to word 5. Reordering them would change what the
    // driver receives.
    static constexpr const char* kKeys[] = {"MixerFractionChannel", "MixerFractionLNumerator",
                                            "MixerFractionLDenominator", "MixerFractionRNumerator",
                                            "MixerFractionRDenominator"};
    if (!fractions)
        return false;
    const auto record = holdRequestRecord();
    JV_Dispatch& d = mDispatch.body.dispatch;
    for (size_t i = 0; i < 5; ++i) {
        int32_t value = 0;
        if (!readNumber(fractions, kKeys[i], value)) {
            COMMONS_WARNING("setMixerFractions: %s missing\n", kKeys[i]);
            // Words filled before the missing key stay in the record, but no command is sent, so
            // the driver never sees a partial set.
            return false;
        }
        d.words[1 + i] = uint32_t(value);
    }
    return sendCommand(EJV_SetMixerFractions);
}

bool JvAudioPluginClassCommons::setRoutingMatrix(CFDataRef matrix)
{
    if (!matrix)
        return false;
    const auto record = holdRequestRecord();
    JV_Dispatch& d = mDispatch.body.dispatch;
    // Clearing first pads a short matrix with zeros instead of leftovers from an earlier request:
    // 20 bytes given means 12 zero bytes after them. A matrix longer than 32 bytes is cut off.
    std::memset(&d.bytes[4], 0, kRoutingMatrixBytes);
    const size_t length = std::min(size_t(CFDataGetLength(matrix)), kRoutingMatrixBytes);
    std::memcpy(&d.bytes[4], CFDataGetBytePtr(matrix), length);
    COMMONS_LOG("setRoutingMatrix");
    return sendCommand(EJV_SetRoutingMatrix);
}

bool JvAudioPluginClassCommons::getRoutingMatrix(CFDataRef& matrix)
{
    const auto record = holdRequestRecord();
    const bool ok = sendCommand(EJV_GetRoutingMatrix);
    uint8_t bytes[kRoutingMatrixBytes] = {};
    if (ok)
        std::memcpy(bytes, &mDispatch.body.dispatch.bytes[4], kRoutingMatrixBytes);
    // The data object is created even when the command failed, and then holds 32 zero bytes. The
    // caller owns it either way and has to release it, so the return value is what tells a real
    // matrix from the zeros.
    matrix = CFDataCreate(nullptr, bytes, kRoutingMatrixBytes);
    return ok;
}

// On success the caller owns the new dictionary and must release it; on failure values is not
// touched.
bool JvAudioPluginClassCommons::getMixerValues(CFDictionaryRef& values)
{
    const auto record = holdRequestRecord();
    if (!callDriver(Req_GetMixerValues))
        return false;
    uint16_t bitmap;
    uint16_t knob;
    // This request has its two 16-bit fields at the very start of the body, not after a first word
    // as in the dispatch commands.
    std::memcpy(&bitmap, &mDispatch.body.bytes[0], 2);
    std::memcpy(&knob, &mDispatch.body.bytes[2], 2);
    // Both fields are unsigned and widened to 32 bits, so 0xFFFF is reported as 65535 and not as
    // -1.
    const int32_t numbers[2] = {bitmap, knob};
    CFMutableDictionaryRef dictionary =
        CFDictionaryCreateMutable(nullptr, 2, &kCFTypeDictionaryKeyCallBacks, &kCFTypeDictionaryValueCallBacks);
    CFNumberRef bitmapNumber = CFNumberCreate(nullptr, kCFNumberSInt32Type, &numbers[0]);
    CFNumberRef knobNumber = CFNumberCreate(nullptr, kCFNumberSInt32Type, &numbers[1]);
    CFDictionarySetValue(dictionary, CFSTR("MixerBitmap"), bitmapNumber);
    CFDictionarySetValue(dictionary, CFSTR("MixerKnob"), knobNumber);
    // The dictionary retains its values through its callbacks, so these references are given up
    // here.
    CFRelease(bitmapNumber);
    CFRelease(knobNumber);
    COMMONS_NOTICE("getMixerValues bitmapValue %d knob %d\n", numbers[0], numbers[1]);
    values = dictionary;
    return true;
}

bool JvAudioPluginClassCommons::setMixerValues(CFDictionaryRef values)
{
    if (!values)
        return false;
    int32_t bitmap = 0;
    int32_t knob = 0;
    // Both numbers are read before the request record is touched, so an incomplete dictionary
    // changes nothing.
    if (!readNumber(values, "MixerBitmap", bitmap) || !readNumber(values, "MixerKnob", knob)) {
        COMMONS_WARNING("SetMixerValues: MixerBitmap or MixerKnob missing\n");
        return false;
    }
    // Only the low 16 bits of each number are kept: 65537 becomes 1. The log line below shows the
    // numbers before this cut.
    const uint16_t fields[2] = {uint16_t(bitmap), uint16_t(knob)};
    COMMONS_NOTICE("SetMixerValues bitmapValue %d knob %d\n", bitmap, knob);
    bool ok;
    {
        // The inner block ends the hold on the record before the registry is written, which does
        // not need it.
        const auto record = holdRequestRecord();
        std::memcpy(&mDispatch.body.bytes[0], fields, sizeof fields);
        ok = callDriver(Req_SetMixerValues);
    }
    // The registry gets the requested values whatever the driver answered, and a failed store is
    // only logged: the return value speaks for the driver request alone.
    if (mpRegistry) {
        logIfFailed(mpRegistry->setUInt16Value(fields[0], CFSTR("AnalogInState")), "storing AnalogInState");
        logIfFailed(mpRegistry->setUInt16Value(fields[1], CFSTR("MonMixPos")), "storing MonMixPos");
    }
    return ok;
}

bool JvAudioPluginClassCommons::setMixerMode(CFNumberRef mode)
{
    int32_t value = 0;
    // Null, a wrong type and a number that does not fit 32 bits are all refused, tested in this
    // order so that no call is made on a null reference.
    if (!mode || CFGetTypeID(mode) != CFNumberGetTypeID() || !CFNumberGetValue(mode, kCFNumberSInt32Type, &value))
        return false;
    const auto record = holdRequestRecord();
    mDispatch.body.bytes[0] = 1; // notify the other clients
    // Mode 0 is sent as 2 and every other mode as 0, so the driver does not learn which nonzero
    // value was given.
    mDispatch.body.bytes[1] = value == 0 ? 2 : 0;
    mDispatch.body.bytes[2] = 0xFF;
    mDispatch.body.bytes[3] = 0xFF;
    COMMONS_NOTICE("SetMixerMode %d\n", value);
    return callDriver(Req_SetMixerMode);
}

OSStatus JvAudioPluginClassCommons::getSelvornRouting(uint32_t& value)
{
    // For another device the call ends before value is set, so the caller's number stays; once
    // past this test, a failed request leaves it at 0.
    if (!isDevice(kMorvexVendorID, kSelvornProductID))
        return kIOReturnError;
    QvString scope;
    // The class name comes from the build, so the same code traces as JvASPlugInDevice in the
    // server driver and as QvOSXDevice in the device library.
    scope.printf("OSStatus %s::getSelvornRouting(UInt32 &)", commons::kDeviceClassName);
    QvIOTrace trace(scope, 0);
    const auto record = holdRequestRecord();
    value = 0;
    if (!callDriver(Req_GetSelvornRouting))
        return kIOReturnError;
    value = mDispatch.body.words[0];
    return 0;
}

bool JvAudioPluginClassCommons::setSelvornRouting(uint32_t value)
{
    if (!isDevice(kMorvexVendorID, kSelvornProductID))
        return false;
    QvString scope;
    scope.printf("bool %s::setSelvornRouting(unsigned int)", commons::kDeviceClassName);
    QvIOTrace trace(scope, int(value));
    const auto record = holdRequestRecord();
    // The routing word is word 0 of the body, where getSelvornRouting reads it back.
    mDispatch.body.words[0] = value;
    return callDriver(Req_UpdateSelvornRouting);
}

bool JvAudioPluginClassCommons::sendMixerBuffer(CFDataRef)
{
    return false;
}

bool JvAudioPluginClassCommons::sendReverbBuffers(CFDataRef)
{
    return false;
}

TALVO_DRIVER_END
