#pragma once
// The drivers' persistent per-user settings store: typed values under fixed
// keys in the preferences domain "<identifier root>.hal". Every setter writes
// one key and synchronises the domain at once, so the value survives the
// process. The same source serves the device library (application
// preferences) and the Core Audio server driver (the current user's domain
// on any host, named explicitly; fewer members). Derives from the XML
// document for its one-time import of an older XML settings file.
#include "drivers/common/records/DeviceSettings.h"
#include "drivers/tools/DriverBuild.h"
#include "drivers/tools/QvString.h"
#include "drivers/tools/XmlDocument.h"
#include "platform/corefoundation/CoreFoundation.h"

#include <cstddef>
#include <cstdint>
#include "drivers/common/BuildNamespace.h"

TALVO_DRIVER_BEGIN

class OSXAsioRegistry : public XML::Doc {
public:
    // The domain "<identifierRoot>.hal"; the framework's default domain for
    // a null root.
    explicit OSXAsioRegistry(CFStringRef identifierRoot);
    // Migration: the product's domain; imports "<name>.xml" from the user's
    // preferences folder once, unless the domain already holds "Version".
    explicit OSXAsioRegistry(const char* name);
    ~OSXAsioRegistry() override;

    // Fixed lengths of the data keys.
    static constexpr size_t kReverbBuffersSize = 1024;
    static constexpr size_t kMixerBufferSize = 64;
    static constexpr size_t kMixerFractionsSize = 512;
    static constexpr size_t kRoutingMatrixSize = 32;

    // Typed values under any key. Getters set their output to 0 and return
    // false for a missing key (the 64-bit getter leaves it unchanged).
    // getStringValue hands out a copy (caller releases) or null and returns
    // true either way.
    [[nodiscard]] bool setStringValue(CFStringRef value, CFStringRef key);
    [[nodiscard]] bool getStringValue(CFStringRef& value, CFStringRef key);
    [[nodiscard]] bool setBoolValue(bool value, CFStringRef key);
    [[nodiscard]] bool getBoolValue(bool& value, CFStringRef key);
    [[nodiscard]] bool setUInt8Value(uint8_t value, CFStringRef key);
    [[nodiscard]] bool getUInt8Value(uint8_t& value, CFStringRef key);
    [[nodiscard]] bool setUInt16Value(uint16_t value, CFStringRef key);
    [[nodiscard]] bool getUInt16Value(uint16_t& value, CFStringRef key);
    [[nodiscard]] bool setUInt32Value(uint32_t value, CFStringRef key);
    [[nodiscard]] bool getUInt32Value(uint32_t& value, CFStringRef key);

    // The named settings.
    [[nodiscard]] bool setDigitalOutMode(uint32_t mode);
    [[nodiscard]] bool setDigitalOutSelector(uint32_t selector);
    [[nodiscard]] bool setClockSource(uint32_t source);
    [[nodiscard]] bool setUSB1Mode(uint32_t mode);
    [[nodiscard]] bool setWolfsonRegister(int codec, int reg, uint32_t value);
    [[nodiscard]] bool getWolfsonRegister(int codec, int reg, uint32_t& value);
    [[nodiscard]] bool setForceInternal(uint32_t value);
    [[nodiscard]] bool getForceInternal(uint32_t& value);
    // bus 1: input, 0: output.
    [[nodiscard]] bool setRouting(int bus, int index, uint32_t value);
    [[nodiscard]] bool getRouting(int bus, int index, uint32_t& value);
    [[nodiscard]] bool setFootSwitchMode(uint32_t mode);
    [[nodiscard]] bool getFootSwitchMode(uint32_t& mode);
    [[nodiscard]] bool setFootSwitchProtocol(uint32_t protocol);
    [[nodiscard]] bool getFootSwitchProtocol(uint32_t& protocol);
    [[nodiscard]] bool setMixerMode(int32_t mode);
    [[nodiscard]] bool getMixerMode(int32_t& mode);

    // Data keys: the setters store the key's fixed length; the getters copy
    // at most that many stored bytes and leave the buffer alone when the key
    // is missing.
    [[nodiscard]] bool setReverbBuffers(const uint8_t* buffers);
    [[nodiscard]] bool getReverbBuffers(uint8_t* buffers);
    [[nodiscard]] bool setMixerBuffer(const uint8_t* buffer);
    [[nodiscard]] bool getMixerBuffer(uint8_t* buffer);

    // Extended device settings: defaults, then the four stored values.
    void loadZkExt(JvZkExtData& data);

    // The Varnak configuration by keys, synchronised once; the result of
    // that synchronisation.
    [[nodiscard]] bool setVarnakConfigAndMapping(JV_Varnak_ConfigAndMap& config);
    // Per device: the whole record under "VARNAK_<uid>" (`uid` points at the
    // device's 8-byte UID).
    [[nodiscard]] bool setVarnakConfigAndMapping(JV_Varnak_ConfigAndMap& config, const char* uid);

#if defined(TALVO_BUILD_SERVER)
    // The channel map from "InputMap_%d"/"OutputMap_%d", 255 where missing;
    // true only when all sixteen are present.
    [[nodiscard]] bool getVarnakMapping(JV_Varnak_ChannelMap& map);
#else
    void getDigitalOutMode(uint32_t& mode);
    void getClockSource(uint32_t& source);
    [[nodiscard]] bool setUInt64Value(uint64_t value, CFStringRef key);
    [[nodiscard]] bool getUInt64Value(uint64_t& value, CFStringRef key);
    [[nodiscard]] bool setMixerFractions(const uint8_t* fractions);
    [[nodiscard]] bool getMixerFractions(uint8_t* fractions);
    [[nodiscard]] bool setRoutingMatrix(const uint8_t* matrix);
    [[nodiscard]] bool getRoutingMatrix(uint8_t* matrix);
    [[nodiscard]] bool setSampleRate(uint32_t rate);
    [[nodiscard]] bool getSampleRate(uint32_t& rate);
    // Defaults of the key table for missing keys; true only when every key
    // was present.
    [[nodiscard]] bool getVarnakConfigAndMapping(JV_Varnak_ConfigAndMap& config);
    // The record stored under the device's key; false when there is none.
    [[nodiscard]] bool getVarnakConfigAndMapping(JV_Varnak_ConfigAndMap& config, const char* uid);

    bool isVersionOK() const { return mVersionOK; }
#endif

    // Synchronises the domain.
    [[nodiscard]] bool store();
    XML::Node* getSettingNode(const char* name, bool create);
    // Imports the "Settings" node's attributes as string values, then stamps
    // "Version" = "1.0".
    [[nodiscard]] bool convertToCFPrefs();

    // The settings domain this object was made for.
    CFStringRef getAppID() const { return mAppID; }

private:
    // One value of the domain, as this build reaches it.
    [[nodiscard]] CFPropertyListRef copyValue(CFStringRef key);
    void putValue(CFStringRef key, CFPropertyListRef value);
    [[nodiscard]] bool synchronize();
    [[nodiscard]] bool writeValue(CFStringRef key, CFPropertyListRef value); // put and synchronise

    void putInteger(int32_t value, CFStringRef key);  // kept until synchronised
    [[nodiscard]] bool writeInteger(int32_t value, CFStringRef key); // put and synchronise
    // The stored integer; `fallback` and false when missing.
    [[nodiscard]] bool readInteger(int32_t& value, CFStringRef key, int32_t fallback = 0);
    // The stored integer as T.
    template <class T>
    [[nodiscard]] bool readAs(T& value, CFStringRef key);
    [[nodiscard]] bool writeBytes(const void* bytes, size_t length, CFStringRef key);
    [[nodiscard]] bool readBytes(void* bytes, size_t length, CFStringRef key);
    [[nodiscard]] bool readVersion();

#if !defined(TALVO_BUILD_SERVER)
    bool mVersionOK = false;
#endif
    QvString mFileName;
    CFStringRef mAppID = nullptr;
};

// Formats with Core Foundation's formats (%@ included) and writes the text to
// the system log (warning) in the system encoding.
void showCFObj(CFStringRef format, ...);

TALVO_DRIVER_END
