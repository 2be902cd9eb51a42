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
    [[nodiscard]] bool writeStorageProperties(CFDictionaryRef settings);
    // Replaces mSettings with the host's entry (a null key means the driver
    // key); true when the host answered 0.
    [[nodiscard]] bool readStorageProperties(CFStringRef key);
    // Reads the stored settings again before a value is taken from them: a
    // failed read (logged) leaves empty settings, where the value reads absent.
    void rereadStorage() { (void)readStorageProperties(nullptr); }

    [[nodiscard]] bool getStoredChannelValue(const char* name, int& value);
    [[nodiscard]] bool getStoredFrequency(int& value) { return getStoredChannelValue("Frequency", value); }
    [[nodiscard]] bool getStoredInChannels(int& value) { return getStoredChannelValue("InChannels", value); }
    [[nodiscard]] bool getStoredOutChannels(int& value) { return getStoredChannelValue("OutChannels", value); }
    [[nodiscard]] bool getStoredInResolution(int& value) { return getStoredChannelValue("InResolution", value); }
    [[nodiscard]] bool getStoredOutResolution(int& value) { return getStoredChannelValue("OutResolution", value); }
    void getStoredZkExt(JvZkExtData& record);
    [[nodiscard]] bool getStoredMixerMode(int& value);
    [[nodiscard]] bool getStoredMixerKnob(int& value);
    [[nodiscard]] bool getStoredMixerValues(int& value);
    // Each buffer has the size of the driver settings store's value of the
    // same name (1024, 64, 512 and 32 bytes); a longer stored value is
    // refused.
    [[nodiscard]] bool getStoredReverbBuffers(uint8_t* buffer);
    [[nodiscard]] bool getStoredMixerBuffer(uint8_t* buffer);
    [[nodiscard]] bool getStoredMixerFractions(uint8_t* buffer);
    [[nodiscard]] bool getStoredRoutingMatrix(uint8_t* buffer);
    // The entry of the Varnak device whose 8-byte UID is at `uid`.
    [[nodiscard]] bool getStoredVarnakConfigAndMapping(JV_Varnak_ConfigAndMap& record, char* uid);
    [[nodiscard]] bool setStoredVarnakConfigAndMapping(JV_Varnak_ConfigAndMap& record, char* uid, bool);

    bool hasStoredSettings() const { return mHasStoredSettings; }

protected:
    CFMutableDictionaryRef mSettings;
    bool mHasStoredSettings = false;

private:
    struct NumberKey;
    struct BufferKey;
    // The value of a top-level key of the freshly read settings (borrowed).
    CFTypeRef storedValue(const char* key);
    [[nodiscard]] bool getStoredMixerNumber(const NumberKey& key, int& value);
    [[nodiscard]] bool getStoredBuffer(const BufferKey& key, uint8_t* buffer);
};

// The host's value for `key` (the caller releases it); null for a null key,
// a missing entry or no host.
CFPropertyListRef readStoredProperties(CFStringRef key);
// Writes `value` under `key`; false for a null key, without a host or when
// the host refuses.
[[nodiscard]] bool storeProperties(CFStringRef key, CFPropertyListRef value);
