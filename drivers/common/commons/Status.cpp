// Read-only status of the device: digital input, levels, port configuration,
// versions and texts, bandwidth and configuration status.
#include "drivers/common/commons/JvAudioPluginClassCommons.h"

#include "drivers/common/commons/CommonsLog.h"
#include "drivers/tools/QvIOTrace.h"

#include <cstring>
#include "drivers/common/BuildNamespace.h"

// Nearly every query here sends one command to the kernel driver and turns the reply in mDispatch
// into a Core Foundation object for the caller; the last four read a single word through
// requestWord. A reply's payload begins at word 1, which is byte 4. The record from
// holdRequestRecord stays in scope until the reply is copied, because mDispatch is shared by these
// requests. A failed command still hands over an object holding zeros or empty text, so the bool
// result tells real data from filler, and the caller owns the object in both cases.
TALVO_DRIVER_BEGIN

namespace {

[[nodiscard]] CFNumberRef makeNumber(int32_t value)
{
    return CFNumberCreate(nullptr, kCFNumberSInt32Type, &value);
}

// A new data object of `length` bytes from `bytes`, or zeros.
[[nodiscard]] CFDataRef makeData(const uint8_t* bytes, size_t length)
{
    // The zeros cover the longest length asked for in this code, the 128 bytes of the output
    // levels. A longer request with null `bytes` would read past the array.
    uint8_t zeros[128] = {};
    return CFDataCreate(nullptr, bytes ? bytes : zeros, CFIndex(length));
}

} // namespace

int JvAudioPluginClassCommons::getDigitalStatus(CFDictionaryRef& status)
{
    const auto record = holdRequestRecord();
    JV_Dispatch& d = mDispatch.body.dispatch;
    // A failed command is reported as status 1, written into the reply so that the dictionary and
    // the return value agree.
    if (!sendCommand(EJV_GetDigitalStatus))
        d.words[1] = 1;
    CFMutableDictionaryRef dictionary =
        CFDictionaryCreateMutable(nullptr, 2, &kCFTypeDictionaryKeyCallBacks, &kCFTypeDictionaryValueCallBacks);
    CFNumberRef digitalStatus = makeNumber(int32_t(d.words[1]));
    CFNumberRef frequency = makeNumber(int32_t(d.words[2]));
    CFDictionarySetValue(dictionary, CFSTR("DigitalStatus"), digitalStatus);
    CFDictionarySetValue(dictionary, CFSTR("DigitalFreq"), frequency);
    // The dictionary retained both numbers when they were set, so these releases leave it as their
    // only owner.
    CFRelease(digitalStatus);
    CFRelease(frequency);
    status = dictionary;
    return int(int32_t(d.words[1]));
}

bool JvAudioPluginClassCommons::commandData(uint32_t command, size_t length, const char* errorNotice, CFDataRef& data)
{
    const auto record = holdRequestRecord();
    const bool ok = sendCommand(command);
    // A null notice keeps a failure out of the log, as getOutputLevels wants; the caller then
    // learns of it from the result alone.
    if (!ok && errorNotice)
        COMMONS_NOTICE(errorNotice, int(kIOReturnError));
    // Null selects zeros of the same length, so a caller may read `length` bytes whatever the
    // result. CFDataCreate copies, so the object stays valid when the next request overwrites
    // mDispatch.
    data = makeData(ok ? &mDispatch.body.dispatch.bytes[4] : nullptr, length);
    return ok;
}

bool JvAudioPluginClassCommons::getInputLevels(CFDataRef& levels)
{
    return commandData(EJV_ReadLevelInfo, 32, "Level error %d\n", levels);
}

bool JvAudioPluginClassCommons::getOutputLevels(CFDataRef& levels)
{
    return commandData(EJV_ReadOutputLevelInfo, 128, nullptr, levels);
}

bool JvAudioPluginClassCommons::getPortConfig(CFDataRef& config)
{
    // The four bytes are word 1 as the driver left it, handed over as raw data and not as a
    // number.
    return commandData(EJV_Get_Registers, 4, "getPortConfig error %d\n", config);
}

bool JvAudioPluginClassCommons::getDriverVersion(CFNumberRef& version)
{
    const auto record = holdRequestRecord();
    const bool ok = sendCommand(EJV_GetDriverVersion);
    version = makeNumber(ok ? int32_t(mDispatch.body.dispatch.words[1]) : 0);
    return ok;
}

bool JvAudioPluginClassCommons::getFirmwareVersion(CFNumberRef& version)
{
    const auto record = holdRequestRecord();
    const bool ok = sendCommand(EJV_GetFirmwareVersion);
    const uint32_t word = ok ? mDispatch.body.dispatch.words[1] : 0;
    if (ok)
        COMMONS_WARNING("Firmware Version: %ul %d", word, int(word));
    version = makeNumber(int32_t(word));
    return ok;
}

namespace {

// The text the kernel driver left from word 1 on, at most `limit` characters.
CFStringRef textFromReply(bool ok, const JV_Dispatch& d, size_t limit, char* out)
{
    // Ended first, so a failed command gives an empty string. `out` must hold `limit` + 1
    // characters.
    out[0] = 0;
    if (ok) {
        // The smaller bound wins: the scan leaves neither the reply nor the caller's buffer, even
        // when the driver wrote no terminating zero. With a limit of 16, at most 16 characters are
        // copied and the zero goes to out[16].
        const size_t room = std::min(limit, sizeof d.bytes - 4);
        size_t n = 0;
        while (n < room && d.bytes[4 + n] != 0)
            ++n;
        std::memcpy(out, &d.bytes[4], n);
        out[n] = 0;
    }
    return CFStringCreateWithCString(nullptr, out, kCFStringEncodingASCII);
}

} // namespace

bool JvAudioPluginClassCommons::commandText(uint32_t command, size_t limit, const char* logFormat, CFStringRef& text)
{
    // Room for the longest limit in use, the 256 characters of the serial number, and the
    // terminating zero. A larger limit needs a larger buffer.
    char buffer[257];
    const auto record = holdRequestRecord();
    const bool ok = sendCommand(command);
    text = textFromReply(ok, mDispatch.body.dispatch, limit, buffer);
    COMMONS_WARNING(logFormat, buffer);
    return ok;
}

bool JvAudioPluginClassCommons::getFirmwareVersionString(CFStringRef& text)
{
    return commandText(EJV_GetFirmwareVersionString, 16, "Firmware Version: %s\n", text);
}

bool JvAudioPluginClassCommons::getDriverVersionString(CFStringRef& text)
{
    QvIOTrace trace("bool JvASPlugInDevice::getDriverVersionString(CFStringRef &)", 0);
    return commandText(EJV_GetDriverVersionString, 16, "Driver Version: %s\n", text);
}

bool JvAudioPluginClassCommons::getSerialNumberString(CFStringRef& text)
{
    return commandText(EJV_GetSerialNumberString, 256, "Serial Number: %s\n", text);
}

uint32_t JvAudioPluginClassCommons::getBandWidthAvailable()
{
    return requestWord(Req_GetFreeBandWidth, uint32_t(-1));
}

uint32_t JvAudioPluginClassCommons::getConfigStatus()
{
    return requestWord(Req_getConfigStatus, uint32_t(-1));
}

uint32_t JvAudioPluginClassCommons::getVersionUSB()
{
    return requestWord(Reg_GetUSBversion, 0);
}

uint32_t JvAudioPluginClassCommons::getVersionHAL()
{
    return requestWord(Reg_GetHALversion, 0);
}

TALVO_DRIVER_END
