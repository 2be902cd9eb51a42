#pragma once
// Core Foundation bundles: a folder of the macOS file system (reached through
// platform::fs) that holds code and resources.
#include "platform/corefoundation/CFDictionary.h"
#include "platform/corefoundation/CFURL.h"

#include <functional>
#include <string>

extern "C" {

typedef struct __CFBundle* CFBundleRef;

CFTypeID CFBundleGetTypeID(void);
// Null when the folder does not exist.
[[nodiscard]] CFBundleRef CFBundleCreate(CFAllocatorRef allocator, CFURLRef bundleURL);
// The bundle of the running program (not retained for the caller).
CFBundleRef CFBundleGetMainBundle(void);
[[nodiscard]] CFURLRef CFBundleCopyBundleURL(CFBundleRef bundle);
// "<bundle>/Contents/Resources/[<subDir>/]<name>.<type>" when that file
// exists, else null. Names with '/' or ".." are refused.
[[nodiscard]] CFURLRef CFBundleCopyResourceURL(CFBundleRef bundle, CFStringRef resourceName, CFStringRef resourceType,
                                 CFStringRef subDirName);
// The bundle's info dictionary, read once from Contents/Info.plist (not
// retained for the caller); null when there is none or it does not parse.
CFDictionaryRef CFBundleGetInfoDictionary(CFBundleRef bundle);
// A value of the info dictionary (not retained for the caller), or null.
CFTypeRef CFBundleGetValueForInfoDictionaryKey(CFBundleRef bundle, CFStringRef key);
// The CFBundleIdentifier of the bundle's Contents/Info.plist (not retained
// for the caller); null when it has none.
CFStringRef CFBundleGetIdentifier(CFBundleRef bundle);
// The value of a key of the bundle's Contents/Info.plist (read once, not
// retained for the caller); null when the bundle has no such key.
CFTypeRef CFBundleGetValueForInfoDictionaryKey(CFBundleRef bundle, CFStringRef key);
// The bundle with that identifier among the main bundle and the bundles of
// the code loaded into the process ("<bundle>/Contents/MacOS/<file>"); not
// retained for the caller, valid for the process's life. Null when none.
CFBundleRef CFBundleGetBundleWithIdentifier(CFStringRef bundleID);

// The packed version of the info dictionary's CFBundleVersion ("M.m.f",
// every field decimal): the major revision as two decimal digits, one per
// half-byte, in the top byte; minor and fix revision one digit each in the
// two halves of the next byte; 0x80 (final stage) in the third byte.
// 0 when the bundle has no version or it is not of that form.
UInt32 CFBundleGetVersionNumber(CFBundleRef bundle);

// Loads the bundle's executable, "<bundle>/Contents/MacOS/<CFBundleExecutable>",
// once (it stays loaded for the process's life). False, logged, when the
// key or the file is missing or the file does not load.
[[nodiscard]] Boolean CFBundleLoadExecutable(CFBundleRef bundle);
Boolean CFBundleIsExecutableLoaded(CFBundleRef bundle);
// An exported symbol of the bundle's executable, loading it first; null
// when the executable does not load or does not export the name.
void* CFBundleGetFunctionPointerForName(CFBundleRef bundle, CFStringRef functionName);
void* CFBundleGetDataPointerForName(CFBundleRef bundle, CFStringRef symbolName);

} // extern "C"

namespace platform::cf {
// Test support, as an interposer on the platform: every symbol
// CFBundleGetFunctionPointerForName finds passes through `wrap` with its
// name, and the caller gets what it answers (the symbol, or a function of
// the test's own around it). An empty one ends it.
void InterposeBundleSymbols(std::function<void*(const std::string& name, void* symbol)> wrap);

// Sets the folder of the main bundle (a macOS path). Default: the bundle
// around the running executable ("X.app/Contents/MacOS/x" gives "X.app"),
// else the executable's folder. A main bundle handed out before stays valid.
void SetMainBundlePath(const std::string& macPath);
} // namespace platform::cf
