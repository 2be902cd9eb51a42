/*
 * Reads and writes the driver's saved settings through the storage calls of JvASPlugInPlugIn. Most
 * values live in one dictionary under kJvStorageKey: a getter rereads the storage, looks its key
 * up in mSettings, checks the type and only then copies the value out. The Varnak records bypass
 * that dictionary, each having a storage entry of its own whose key is built from the UID.
 * References looked up in mSettings are borrowed and end with the next reread, while those from
 * readStoredProperties belong to the caller.
 */
#include "drivers/audioserver/Storage/JvStoragePrefs.h"

#include "drivers/audioserver/JvASLog.h"
#include "drivers/audioserver/Plug-In/JvASPlugInPlugIn.h"
#include "drivers/common/DriverIdentifiers.h"
#include "drivers/tools/OSXAsioRegistry.h"
#include "platform/coreaudio/CADebugMacros.h"

#include <cstdio>
#include <cstring>
#include <syslog.h>

const CFStringRef kJvStorageKey = CFSTR(TALVO_IDENTIFIER_ROOT);

namespace {

using jvas::Log;

[[nodiscard]] CFMutableDictionaryRef NewSettings()
{
    return CFDictionaryCreateMutable(nullptr, 0, &kCFTypeDictionaryKeyCallBacks, &kCFTypeDictionaryValueCallBacks);
}

// A number of any width read as a signed 32-bit value; false for anything
// else.
[[nodiscard]] bool SInt32Value(CFTypeRef value, int& out)
{
    // The type is checked before the cast, as CFNumberGetValue accepts nothing but a CFNumber. It
    // also returns false when the number does not fit: 5000000000 is refused, not cut. The
    // caller's variable is written only on success, so a default placed there survives.
    SInt32 number = 0;
    if (!value || CFGetTypeID(value) != CFNumberGetTypeID() ||
        !CFNumberGetValue(static_cast<CFNumberRef>(value), kCFNumberSInt32Type, &number))
        return false;
    out = number;
    return true;
}

// The result is borrowed from the dictionary: do not release it, and do not use it once the
// dictionary is gone. Null means that the key is absent or could not be made into a string.
CFTypeRef ValueOf(CFDictionaryRef dictionary, const char* key)
{
    CFStringRef name = CFStringCreateWithCString(nullptr, key, kCFStringEncodingASCII);
    if (!name)
        return nullptr;
    CFTypeRef value = CFDictionaryGetValue(dictionary, name);
    CFRelease(name);
    return value;
}

// Turns a missing value and one of another type into the same null, so callers need a single test.
// No reference is added.
CFDictionaryRef DictionaryOf(CFTypeRef value)
{
    return value && CFGetTypeID(value) == CFDictionaryGetTypeID() ? static_cast<CFDictionaryRef>(value) : nullptr;
}

// "VARNAK_" and the UID in upper-case hexadecimal, right-aligned in 16
// characters.
[[nodiscard]] CFStringRef CreateVarnakKey(const char* uid)
{
    // Takes exactly eight bytes from uid, with no regard to a terminator, so the caller must
    // supply at least that many. The number follows the machine's byte order: on a little-endian
    // one the bytes "12345678" give VARNAK_3837363534333231. Small values are padded with spaces,
    // not zeros. Stored entries are found by this text, so changing the format would orphan them.
    unsigned long long value = 0;
    std::memcpy(&value, uid, sizeof value);
    // 7 characters of prefix, 16 digits and the terminator need 24 bytes.
    char key[32];
    std::snprintf(key, sizeof key, "VARNAK_%16llX", value);
    return CFStringCreateWithCString(nullptr, key, kCFStringEncodingASCII);
}

// Shortens an address for the log lines, which print it with %08X; the result cannot be turned
// back into a pointer on a 64-bit system.
unsigned Low32(const void* address)
{
    return unsigned(reinterpret_cast<uintptr_t>(address));
}

} // namespace

struct JvStoragePrefs::NumberKey {
    const char* key;
    const char* label; // as in "Reading <label>: ..."
};

struct JvStoragePrefs::BufferKey {
    const char* key;
    const char* label;       // as in "Reading <label>: no saved pref"
    const char* description; // as in "Read <description>, size bytes"
    // The largest stored length accepted, and so the smallest buffer a caller may pass.
    size_t capacity;
};

// Starts with an empty dictionary. Creation can fail and leave mSettings null, which is why the
// getters and the destructor test it.
JvStoragePrefs::JvStoragePrefs() : mSettings(NewSettings()) {}

JvStoragePrefs::~JvStoragePrefs()
{
    if (mSettings)
        CFRelease(mSettings);
}

bool JvStoragePrefs::writeStorageProperties(CFDictionaryRef settings)
{
    // Stores the given dictionary but does not touch mSettings; the getters see the new values
    // after the next reread. The flag is raised only once the host has accepted the write.
    if (JvASPlugInPlugIn::WriteToStorage(kJvStorageKey, settings) != 0)
        return false;
    mHasStoredSettings = true;
    return true;
}

bool JvStoragePrefs::readStorageProperties(CFStringRef key)
{
    if (!key)
        key = kJvStorageKey;
    // The old dictionary is held until the new one is in place and is released further down.
    // Values borrowed from it by an earlier lookup become invalid then.
    CFMutableDictionaryRef previous = mSettings;
    CFPropertyListRef stored = nullptr;
    OSStatus result = JvASPlugInPlugIn::CopyFromStorage(key, &stored);
    if (stored && CFGetTypeID(stored) == CFDictionaryGetTypeID()) {
        CFShow(stored);
        mHasStoredSettings = true;
        // A mutable copy with its own references to the values, so the stored object can be
        // released below.
        mSettings = CFDictionaryCreateMutableCopy(nullptr, 0, static_cast<CFDictionaryRef>(stored));
    } else {
        if (stored)
            Log(LOG_ERR, "CopyFromStorage: the stored settings are not a dictionary\n");
        // When nothing usable was read the settings become empty, so getters report missing values
        // instead of serving those of an earlier read.
        mSettings = NewSettings();
        char name[256] = "";
        (void)CFStringGetCString(key, name, sizeof name, kCFStringEncodingUTF8); // a name too long for the line is logged cut
        Log(LOG_ERR, "CopyFromStorage %s returned 0x%08x Properties %p\n", name, unsigned(result),
            static_cast<const void*>(mSettings));
    }
    if (stored)
        CFRelease(stored);
    // Kept for the log line only; nothing reads through it after the release.
    const void* previousAddress = previous;
    if (previous)
        CFRelease(previous);
    Log(LOG_ERR, "CopyFromStorage returned 0x%X Properties %p (%p) %d\n", unsigned(result),
        static_cast<const void*>(mSettings), previousAddress, int(mSettings ? CFGetRetainCount(mSettings) : 0));
    return result == 0;
}

CFTypeRef JvStoragePrefs::storedValue(const char* key)
{
    // Each lookup goes back to the storage first, so the reference returned is good only until the
    // next lookup. Copy the value out, or retain it, before asking for another key.
    rereadStorage();
    return mSettings ? ValueOf(mSettings, key) : nullptr;
}

bool JvStoragePrefs::getStoredChannelValue(const char* name, int& value)
{
    rereadStorage();
    CFStringRef key = name ? CFStringCreateWithCString(nullptr, name, kCFStringEncodingASCII) : nullptr;
    if (!key) {
        Log(LOG_ERR, "Get %s setting from prefs: Could not create CFString\n", name ? name : "(null)");
        return false;
    }
    bool found = false;
    if (!mSettings) {
        // Each step depends on the one before: the settings, then the ChannelSettings dictionary
        // inside them, then a number under the name. The first that fails is logged, and value
        // stays as the caller left it.
        Log(LOG_ERR, "Get %s setting from prefs: Could not read device stored settings\n", name);
    } else if (CFDictionaryRef channels = DictionaryOf(ValueOf(mSettings, "ChannelSettings")); !channels) {
        Log(LOG_ERR, "Get %s setting from prefs: Could not read channel settings\n", name);
    } else if (!SInt32Value(CFDictionaryGetValue(channels, key), value)) {
        Log(LOG_ERR, "Get %s setting from prefs: Could not read value\n", name);
    } else {
        LogWarning("AudioServer: %s %d\n", "Read value from prefs:", value);
        found = true;
    }
    // The key is created here and released on this one path, which all the branches above join; an
    // early return among them would leak it.
    CFRelease(key);
    return found;
}

void JvStoragePrefs::getStoredZkExt(JvZkExtData& record)
{
    CFDictionaryRef ext = DictionaryOf(storedValue("ZkExtData"));
    if (!ext) {
        Log(LOG_WARNING, "Could not find prefs for ext data");
        return;
    }
    showCFObj(CFSTR("Read key_zk_ext_data: %@"), ext);
    // Defaults are applied only once a stored dictionary has been found, so without one the record
    // keeps what the caller had. From here on, a word that is missing or not a number stays at its
    // default.
    record.setDefaults();
    // Ties a stored key to the field it fills, so another word needs only another row in the
    // table.
    struct Word {
        const char* key;
        uint32_t JvZkExtData::*member;
        const char* label;
    };
    static constexpr Word kWords[] = {
        {"ClockSource", &JvZkExtData::mClockSource, "clock source"},
        {"DigitalOutMode", &JvZkExtData::mDigitalOutMode, "mDigitalOutMode"},
        {"DigitalOutSelector", &JvZkExtData::mDigitalOutSelector, "mDigitalOutSelector"},
        {"USB1Mode", &JvZkExtData::mUSB1Mode, "mUSB1Mode"},
    };
    for (const Word& word : kWords) {
        int value = 0;
        if (SInt32Value(ValueOf(ext, word.key), value)) {
            // The bits are kept, so a stored -1 becomes 0xFFFFFFFF while the log shows -1.
            record.*word.member = uint32_t(value);
            Log(LOG_WARNING, "Reading %s: %d\n", word.label, value);
        } else {
            Log(LOG_WARNING, "Reading %s: no saved pref\n", word.label);
        }
    }
}

bool JvStoragePrefs::getStoredMixerNumber(const NumberKey& key, int& value)
{
    CFTypeRef stored = storedValue(key.key);
    if (!stored) {
        Log(LOG_WARNING, "Reading %s: no saved pref\n", key.label);
        return false;
    }
    // A value that is present but is no 32-bit number fails without a log line, unlike a missing
    // one.
    if (!SInt32Value(stored, value))
        return false;
    Log(LOG_WARNING, "Reading %s: %d\n", key.label, value);
    return true;
}

bool JvStoragePrefs::getStoredMixerMode(int& value)
{
    return getStoredMixerNumber({"MixerMode", "mixerMode"}, value);
}

bool JvStoragePrefs::getStoredMixerKnob(int& value)
{
    return getStoredMixerNumber({"MixerKnob", "mixerKnob"}, value);
}

bool JvStoragePrefs::getStoredMixerValues(int& value)
{
    return getStoredMixerNumber({"MixerValues", "mixerValues"}, value);
}

bool JvStoragePrefs::getStoredBuffer(const BufferKey& key, uint8_t* buffer)
{
    CFTypeRef stored = storedValue(key.key);
    if (!stored) {
        Log(LOG_WARNING, "Reading %s: no saved pref\n", key.label);
        return false;
    }
    // The type test must come first, since CFDataGetLength is valid only for a CFData. The length
    // test then keeps the copy within the caller's buffer.
    if (CFGetTypeID(stored) != CFDataGetTypeID() || size_t(CFDataGetLength(static_cast<CFDataRef>(stored))) > key.capacity) {
        Log(LOG_ERR, "Reading %s: the stored value is damaged\n", key.label);
        return false;
    }
    auto data = static_cast<CFDataRef>(stored);
    int length = int(CFDataGetLength(data));
    const UInt8* bytes = CFDataGetBytePtr(data);
    // A stored value shorter than the capacity is accepted: with 100 bytes stored, only the first
    // 100 of the buffer change and the rest keeps its contents.
    std::memcpy(buffer, bytes, size_t(length));
    LogWarning("AudioServer: Read %s, size bytes %d 0X%08X\n", key.description, length, Low32(bytes));
    LogWarning("AudioServer: Read %s, size buffer %d 0X%08X\n", key.description, length, Low32(buffer));
    return true;
}

bool JvStoragePrefs::getStoredReverbBuffers(uint8_t* buffer)
{
    // The caller's buffer must hold the full size named here, even if less is stored; the same
    // goes for the three getters below with their own sizes.
    return getStoredBuffer({"ReverbBuffers", "reverbBuffers", "reverb buffers", OSXAsioRegistry::kReverbBuffersSize},
                           buffer);
}

bool JvStoragePrefs::getStoredMixerBuffer(uint8_t* buffer)
{
    return getStoredBuffer({"MixerBuffer", "mixerBuffer", "mixer buffer", OSXAsioRegistry::kMixerBufferSize}, buffer);
}

bool JvStoragePrefs::getStoredMixerFractions(uint8_t* buffer)
{
    return getStoredBuffer(
        {"MixerFractions", "mixerFractions", "mixer fractions", OSXAsioRegistry::kMixerFractionsSize}, buffer);
}

bool JvStoragePrefs::getStoredRoutingMatrix(uint8_t* buffer)
{
    return getStoredBuffer({"RoutingMatrix", "routingMatrix", "routing matrix", OSXAsioRegistry::kRoutingMatrixSize},
                           buffer);
}

bool JvStoragePrefs::getStoredVarnakConfigAndMapping(JV_Varnak_ConfigAndMap& record, char* uid)
{
    static const char kName[] = "bool JvStoragePrefs::getStoredVarnakConfigAndMapping(JV_Varnak_ConfigAndMap &, char *)";
    CFStringRef key = uid ? CreateVarnakKey(uid) : nullptr;
    if (!key) {
        Log(LOG_ERR, "%s Could not create key ref\n", kName);
        return false;
    }
    // Asks the storage directly and leaves mSettings alone. The reference returned is owned, so it
    // is released at the end whether or not the record is intact.
    CFPropertyListRef stored = readStoredProperties(key);
    CFRelease(key);
    if (!stored) {
        Log(LOG_WARNING, "Reading key_varnak_mapping: no saved pref\n");
        return false;
    }
    // The record is copied byte for byte, so its length must match exactly, where the buffers
    // above may be shorter. A change to the size of JV_Varnak_ConfigAndMap makes entries stored
    // earlier unreadable.
    bool intact = CFGetTypeID(stored) == CFDataGetTypeID() &&
                  size_t(CFDataGetLength(static_cast<CFDataRef>(stored))) == sizeof record;
    if (intact) {
        std::memcpy(&record, CFDataGetBytePtr(static_cast<CFDataRef>(stored)), sizeof record);
        LogWarning("AudioServer: %s %d 0X%08X\n", "Read Read Varnak Channel Map, size buffer", int(sizeof record),
                   Low32(&record));
    } else {
        Log(LOG_ERR, "Reading key_varnak_mapping: the stored entry is damaged\n");
    }
    CFRelease(stored);
    return intact;
}

bool JvStoragePrefs::setStoredVarnakConfigAndMapping(JV_Varnak_ConfigAndMap& record, char* uid, bool)
{
    static const char kName[] =
        "bool JvStoragePrefs::setStoredVarnakConfigAndMapping(JV_Varnak_ConfigAndMap &, char *, bool)";
    // CFDataCreate copies the record, so the caller may change it afterwards. The last parameter
    // has no name and no effect.
    CFDataRef data = CFDataCreate(nullptr, reinterpret_cast<const UInt8*>(&record), sizeof record);
    if (!data) {
        Log(LOG_ERR, "%s Could not create data ref\n", kName);
        return false;
    }
    CFStringRef key = uid ? CreateVarnakKey(uid) : nullptr;
    if (!key) {
        Log(LOG_ERR, "%s Could not create key ref\n", kName);
        // The data already exists at this point and has to be released on this path as well.
        CFRelease(data);
        return false;
    }
    bool stored = storeProperties(key, data);
    CFRelease(key);
    CFRelease(data);
    return stored;
}

// The caller owns the result and must release it. A null result does not say why: no key, no host
// and nothing stored look the same.
CFPropertyListRef readStoredProperties(CFStringRef key)
{
    if (!key)
        return nullptr;
    CFPropertyListRef value = nullptr;
    (void)JvASPlugInPlugIn::CopyFromStorage(key, &value); // nothing stored leaves the value null
    return value;
}

bool storeProperties(CFStringRef key, CFPropertyListRef value)
{
    // A null key is refused here without reaching the storage; otherwise only a status of 0 counts
    // as stored.
    return key && JvASPlugInPlugIn::WriteToStorage(key, value) == 0;
}
