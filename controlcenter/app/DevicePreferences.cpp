// The per-device preference "FLSH": the first 18 bytes of the synthesizer's
// ROM bitfield block (signature, date and time), kept under the serial
// number of the synthesizer.
#include "controlcenter/app/ControlCenterApp.h"

#include "drivers/common/DriverIdentifiers.h"
#include "framework/text/Char.h"
#include "platform/corefoundation/CFPreferences.h"
#include "platform/corefoundation/CFString.h"
#include "plugin/devicelink/TalvoDeviceObject.h"
#include "plugin/util/DebugLog.h"

#include <cstdio>
#include <cstring>
#include "plugin/util/StepLog.h"

namespace {

constexpr size_t kStoredBytes = 18;

// The serial number becomes part of a preference file's name: only letters
// and digits are taken.
bool IsPlainSerial(const char* serial)
{
    if (!serial || !serial[0])
        return false;
    for (const char* c = serial; *c; ++c)
        if (!Morvex::Char::isAlphaNumeric(*c))
            return false;
    return true;
}

} // namespace

void ControlCenterApp::WriteDevicePreferences()
{
    TalvoDeviceObject* link = mDevice.GetTalvoDeviceObject();
    uint8_t block[32] = {};
    if (link)
        std::memcpy(block, link->romBitfieldBlock().data(), kStoredBytes);
    if (block[0] == 0) {
        debug("ROM bitfield is NULL; not writing device preferences\n");
        return;
    }
    const char* serial = mSelectedTalvo.mSerialNumber;
    if (!IsPlainSerial(serial)) {
        debug("ControlCenterApp: serial number '%s' is not letters and digits; not writing device preferences\n",
              serial);
        return;
    }
    char domain[64];
    std::snprintf(domain, sizeof domain, "%s.%s", kTalvoControlCenterBundleID, serial);
    CFStringRef domainString = CFStringCreateWithCString(nullptr, domain, kCFStringEncodingMacRoman);
    CFStringRef value = CFStringCreateWithCString(nullptr, reinterpret_cast<const char*>(block),
                                                  kCFStringEncodingMacRoman);
    CFStringRef key = CFStringCreateWithCString(nullptr, "FLSH", kCFStringEncodingMacRoman);
    if (domainString && value && key) {
        CFPreferencesSetAppValue(key, value, domainString);
        debugIfFailed(CFPreferencesAppSynchronize(domainString), "CFPreferencesAppSynchronize");
    }
    for (CFStringRef string : {domainString, value, key})
        if (string)
            CFRelease(string);
}
