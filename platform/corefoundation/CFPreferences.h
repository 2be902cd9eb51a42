#pragma once
// Core Foundation preferences: per-domain key/value stores kept as one XML
// property-list file per domain, "<home>/Library/Preferences/<domain>.plist"
// for the current user on any host. Changes are kept in the process until
// the domain is synchronised; a synchronisation merges them into the file
// under a lock, so processes writing one domain at once lose nothing, and a
// read sees what another process synchronised since.
#include "platform/corefoundation/CFPropertyList.h"

extern "C" {

extern const CFStringRef kCFPreferencesCurrentUser;
extern const CFStringRef kCFPreferencesAnyHost;

// Application forms: written for the current user on any host; read from
// that domain first, then from the domain shared by every user
// ("/Library/Preferences/<domain>.plist").
void CFPreferencesSetAppValue(CFStringRef key, CFPropertyListRef value, CFStringRef applicationID);
[[nodiscard]] CFPropertyListRef CFPreferencesCopyAppValue(CFStringRef key, CFStringRef applicationID);
[[nodiscard]] Boolean CFPreferencesAppSynchronize(CFStringRef applicationID);

// Explicit forms: exactly the domain of one user and host (the current user
// on any host; other users and hosts are refused with a logged error).
void CFPreferencesSetValue(CFStringRef key, CFPropertyListRef value, CFStringRef applicationID, CFStringRef userName,
                           CFStringRef hostName);
[[nodiscard]] CFPropertyListRef CFPreferencesCopyValue(CFStringRef key, CFStringRef applicationID, CFStringRef userName,
                                         CFStringRef hostName);
[[nodiscard]] Boolean CFPreferencesSynchronize(CFStringRef applicationID, CFStringRef userName, CFStringRef hostName);

} // extern "C"
