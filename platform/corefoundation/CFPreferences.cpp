/*
 * Reads and writes preference values by domain, each domain being one property-list file served by
 * a PreferencesDomain object. The exported functions settle which user and host are meant, then go
 * through SetValue, CopyValue and Synchronize, which take the one store mutex and look the domain
 * up with Domain. Writes and synchronisation go to the current user's domain; the domain shared by
 * all users is only read, as a fallback for the application form. Bad input is logged, then
 * ignored or answered with null or false.
 */
#include "platform/corefoundation/CFPreferences.h"

#include "platform/corefoundation/CFObject.h"
#include "platform/corefoundation/CFString.h"
#include "platform/corefoundation/PreferencesDomain.h"
#include "platform/system/FileRoot.h"
#include "platform/system/Log.h"

#include <cstdlib>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <syslog.h>

using platform::cf::PreferencesDomain;
using platform::log::Channel;

namespace {

enum class Scope { CurrentUser, AnyUser };

// Allocated and never freed, so code that runs during static destruction at exit can still lock
// it. It guards the map of domains and, because callers hold it through their calls, the domain
// objects too.
std::mutex& StoreMutex()
{
    static auto& mutex = *new std::mutex;
    return mutex;
}

// Domains by host path, so two file-system roots in one process never share
// one. Lives for the whole process.
std::map<std::string, std::unique_ptr<PreferencesDomain>>& Domains()
{
    static auto& domains = *new std::map<std::string, std::unique_ptr<PreferencesDomain>>;
    return domains;
}

// A domain name becomes a file name: it must not reach outside the folder.
bool ValidName(const std::string& name)
{
    // With no slash allowed the name stays one path component, and refusing a leading dot rules
    // out "." and "..". The 200-byte limit leaves room for ".plist" within the usual 255-byte file
    // name. "com.example.app" passes; ".app" and "a/b" do not.
    return !name.empty() && name.size() <= 200 && name.find('/') == std::string::npos && name[0] != '.' &&
           name.find('\0') == std::string::npos;
}

// The domain's file, or empty when there is none (logged).
std::string DomainPath(CFStringRef applicationID, Scope scope)
{
    if (!applicationID || CFGetTypeID(applicationID) != CFStringGetTypeID()) {
        platform::log::Writef(Channel::System, LOG_ERR, "CFPreferences: no application identifier");
        return {};
    }
    const std::string name = platform::cf::Utf8(applicationID);
    if (!ValidName(name)) {
        platform::log::Writef(Channel::System, LOG_ERR, "CFPreferences: refused domain name \"%s\"", name.c_str());
        return {};
    }
    std::string folder = "/Library/Preferences";
    if (scope == Scope::CurrentUser) {
        // HOME is read on each call, so a changed value leads to another file and another domain
        // object. With "/home/u" and "com.example.app" the result is
        // "/home/u/Library/Preferences/com.example.app.plist".
        const char* home = std::getenv("HOME");
        if (!home || home[0] != '/') {
            platform::log::Writef(Channel::System, LOG_ERR, "CFPreferences: no home folder for %s", name.c_str());
            return {};
        }
        folder = std::string(home) + folder;
    }
    return folder + "/" + name + ".plist";
}

// The domain object (created on first use), or null. Call with the store's
// mutex held.
PreferencesDomain* Domain(CFStringRef applicationID, Scope scope)
{
    const std::string path = DomainPath(applicationID, scope);
    if (path.empty())
        return nullptr;
    // A path seen for the first time gets an empty slot here, filled just below. The key is the
    // host path, while the domain is given the path before that mapping.
    auto& slot = Domains()[platform::fs::Host(path)];
    if (!slot)
        slot = std::make_unique<PreferencesDomain>(path, scope == Scope::CurrentUser);
    return slot.get();
}

bool ValidKey(CFStringRef key)
{
    if (key && CFGetTypeID(key) == CFStringGetTypeID())
        return true;
    platform::log::Writef(Channel::System, LOG_ERR, "CFPreferences: a key is not a string");
    return false;
}

// Both names must be given and match; a null name is refused like a foreign one.
bool CurrentUserAnyHost(CFStringRef userName, CFStringRef hostName)
{
    if (userName && hostName && CFEqual(userName, kCFPreferencesCurrentUser) && CFEqual(hostName, kCFPreferencesAnyHost))
        return true;
    platform::log::Writef(Channel::System, LOG_ERR,
                          "CFPreferences: only the current user on any host is served here");
    return false;
}

void SetValue(CFStringRef key, CFPropertyListRef value, CFStringRef applicationID)
{
    if (!ValidKey(key))
        return;
    // A null value is legal and reaches Set as null, so it must be told apart from a value that
    // could not be copied, which ends the call. The copy is made before the mutex is taken.
    CFPropertyListRef copy = nullptr;
    if (value && !(copy = platform::cf::CopyPropertyList(value))) {
        platform::log::Writef(Channel::System, LOG_ERR, "CFPreferences: the value of \"%s\" is not a property list",
                              platform::cf::Utf8(key).c_str());
        return;
    }
    std::lock_guard lock(StoreMutex());
    if (PreferencesDomain* domain = Domain(applicationID, Scope::CurrentUser))
        domain->Set(key, copy);
    // Drops the reference made above, whether or not a domain was found to take the value.
    if (copy)
        CFRelease(copy);
}

[[nodiscard]] CFPropertyListRef CopyValue(CFStringRef key, CFStringRef applicationID, bool searchAnyUser)
{
    if (!ValidKey(key))
        return nullptr;
    std::lock_guard lock(StoreMutex());
    PreferencesDomain* domain = Domain(applicationID, Scope::CurrentUser);
    CFPropertyListRef value = domain ? domain->Copy(key) : nullptr;
    // The shared domain is tried when the user's domain has no such key, and also when that domain
    // could not be opened, for example without a home folder.
    if (!value && searchAnyUser)
        if (PreferencesDomain* shared = Domain(applicationID, Scope::AnyUser))
            value = shared->Copy(key);
    return value;
}

// False when the domain cannot be resolved as well as when its own synchronisation fails.
[[nodiscard]] bool Synchronize(CFStringRef applicationID)
{
    std::lock_guard lock(StoreMutex());
    PreferencesDomain* domain = Domain(applicationID, Scope::CurrentUser);
    return domain && domain->Synchronize();
}

} // namespace

extern "C" {

const CFStringRef kCFPreferencesCurrentUser = CFSTR("kCFPreferencesCurrentUser");
const CFStringRef kCFPreferencesAnyHost = CFSTR("kCFPreferencesAnyHost");

void CFPreferencesSetAppValue(CFStringRef key, CFPropertyListRef value, CFStringRef applicationID)
{
    SetValue(key, value, applicationID);
}

CFPropertyListRef CFPreferencesCopyAppValue(CFStringRef key, CFStringRef applicationID)
{
    return CopyValue(key, applicationID, true);
}

Boolean CFPreferencesAppSynchronize(CFStringRef applicationID) { return Synchronize(applicationID); }

void CFPreferencesSetValue(CFStringRef key, CFPropertyListRef value, CFStringRef applicationID, CFStringRef userName,
                           CFStringRef hostName)
{
    if (CurrentUserAnyHost(userName, hostName))
        SetValue(key, value, applicationID);
}

CFPropertyListRef CFPreferencesCopyValue(CFStringRef key, CFStringRef applicationID, CFStringRef userName,
                                         CFStringRef hostName)
{
    return CurrentUserAnyHost(userName, hostName) ? CopyValue(key, applicationID, false) : nullptr;
}

Boolean CFPreferencesSynchronize(CFStringRef applicationID, CFStringRef userName, CFStringRef hostName)
{
    return CurrentUserAnyHost(userName, hostName) && Synchronize(applicationID);
}

} // extern "C"
