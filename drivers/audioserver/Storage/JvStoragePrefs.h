#pragma once
// A device's settings in the Core Audio host's storage: one property-list
// dictionary under the driver's storage key, shared by every device of the
// driver (the last write wins), and one 84-byte entry per Varnak device keyed
// by its UID. Nothing is cached: every getter fetches the host's entry again.
// No lock: the owning device serialises its use.
#include "drivers/common/records/DeviceSettings.h"
#include "platform/corefoundation/CoreFoundation.h"

#include <cstdint>

// The driver's storage key: the product's reverse-DNS identifier.
extern const CFStringRef kJvStorageKey;

class JvStoragePrefs {
public:
    JvStoragePrefs();
    virtual ~JvStoragePrefs();
    JvStoragePrefs(const JvStoragePrefs&) = delete;
    JvStoragePrefs& operator=(const JvStoragePrefs&) = delete;

    // Writes the dictionary under the driver key; true when the host took it.
    bool writeStorageProperties(CFDictionaryRef settings);
    // Replaces mSettings with the host's entry (a null key means the driver
    // key); true when the host answered 0.
    bool readStorageProperties(CFStringRef key);

    bool getStoredChannelValue(const char* name, int& value);
    bool getStoredFrequency(int& value) { return getStoredChannelValue("Frequency", value); }
    bool getStoredInChannels(int& value) { return getStoredChannelValue("InChannels", value); }
    bool getStoredOutChannels(int& value) { return getStoredChannelValue("OutChannels", value); }
    bool getStoredInResolution(int& value) { return getStoredChannelValue("InResolution", value); }
    bool getStoredOutResolution(int& value) { return getStoredChannelValue("OutResolution", value); }
    void getStoredZkExt(JvZkExtData& record);
    bool getStoredMixerMode(int& value);
    bool getStoredMixerKnob(int& value);
    bool getStoredMixerValues(int& value);
    // Each buffer has the size of the driver settings store's value of the
    // same name (1024, 64, 512 and 32 bytes); a longer stored value is
    // refused.
    bool getStoredReverbBuffers(uint8_t* buffer);
    bool getStoredMixerBuffer(uint8_t* buffer);
    bool getStoredMixerFractions(uint8_t* buffer);
    bool getStoredRoutingMatrix(uint8_t* buffer);
    // The entry of the Varnak device whose 8-byte UID is at `uid`.
    bool getStoredVarnakConfigAndMapping(JV_Varnak_ConfigAndMap& record, char* uid);
    bool setStoredVarnakConfigAndMapping(JV_Varnak_ConfigAndMap& record, char* uid, bool);

    bool hasStoredSettings() const { return mHasStoredSettings; }

protected:
    CFMutableDictionaryRef mSettings;
    bool mHasStoredSettings = false;

private:
    struct NumberKey;
    struct BufferKey;
    // The value of a top-level key of the freshly read settings (borrowed).
    CFTypeRef storedValue(const char* key);
    bool getStoredMixerNumber(const NumberKey& key, int& value);
    bool getStoredBuffer(const BufferKey& key, uint8_t* buffer);
};

// The host's value for `key` (the caller releases it); null for a null key,
// a missing entry or no host.
CFPropertyListRef readStoredProperties(CFStringRef key);
// Writes `value` under `key`; false for a null key, without a host or when
// the host refuses.
bool storeProperties(CFStringRef key, CFPropertyListRef value);
