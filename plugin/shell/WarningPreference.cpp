#include "plugin/shell/WarningPreference.h"
#include "drivers/common/DriverIdentifiers.h"
#include "platform/corefoundation/CFNumber.h"
#include "platform/corefoundation/CFPreferences.h"
#include "platform/corefoundation/CFString.h"
#include "platform/system/Log.h"

#include <syslog.h>
#include <utility>

namespace {

// An owned CFString of a UTF-8 text.
struct CFText {
    explicit CFText(const std::string& text)
        : ref(CFStringCreateWithCString(kCFAllocatorDefault, text.c_str(), kCFStringEncodingUTF8))
    {
    }
    ~CFText()
    {
        if (ref)
            CFRelease(ref);
    }
    CFText(const CFText&) = delete;
    CFText& operator=(const CFText&) = delete;
    CFStringRef ref;
};

} // namespace

CWarningPreference::CWarningPreference(std::string key, std::string domain)
    : mKey(std::move(key)), mDomain(domain.empty() ? std::string(kTalvoPlugInPreferenceDomain) : std::move(domain))
{
}

bool CWarningPreference::IsEnabled() const
{
    CFText key(mKey);
    CFText domain(mDomain);
    CFPropertyListRef value = CFPreferencesCopyAppValue(key.ref, domain.ref);
    if (!value)
        return true;
    bool enabled = true;
    if (CFGetTypeID(value) == CFBooleanGetTypeID())
        enabled = CFBooleanGetValue(static_cast<CFBooleanRef>(value));
    else
        platform::log::Writef(platform::log::Channel::System, LOG_WARNING,
                              "Preference %s is not a boolean; the warning stays on", mKey.c_str());
    CFRelease(value);
    return enabled;
}

bool CWarningPreference::Suppress() const
{
    CFText key(mKey);
    CFText domain(mDomain);
    CFPreferencesSetAppValue(key.ref, kCFBooleanFalse, domain.ref);
    if (CFPreferencesAppSynchronize(domain.ref))
        return true;
    platform::log::Writef(platform::log::Channel::System, LOG_ERR, "Could not store preference %s",
                          mKey.c_str());
    return false;
}

int CWarningPreference::RunModal(Morvex::MsgBox& box) const
{
    if (!IsEnabled())
        return -1;
    box.SetDontShowAgain(true);
    const int result = box.RunModal();
    if (result & Morvex::Cocoa::kDontShowAgainBit)
        Suppress();
    return result;
}
