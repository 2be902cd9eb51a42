/*
 * Maps typed settings onto a Core Foundation preferences domain. Named getters and setters choose
 * a key and pass through a small set of helpers, which end in copyValue, putValue and synchronize,
 * the three calls that differ between the server build and the client build. Integers are kept as
 * decimal text, buffers and whole records as data. A put is pending until the domain is
 * synchronised, so groups of keys are put first and synchronised once. The constructor that takes
 * a name also imports an old XML file through the inherited document, and the "Version" key keeps
 * that import from running again.
 */
#include "drivers/tools/OSXAsioRegistry.h"

#include "drivers/common/DriverIdentifiers.h"
#include "platform/corefoundation/CFOwned.h"
#include "platform/system/FileRoot.h"
#include "platform/system/Log.h"

#include <algorithm>
#include <cstdarg>
#include <cstdlib>
#include <cstring>
#include <string>
#include <syslog.h>
#include "drivers/common/BuildNamespace.h"

TALVO_DRIVER_BEGIN

using platform::cf::Owned;
using platform::log::Channel;

namespace {

// These three stand in for missing keys one by one in getVarnakConfigAndMapping: a stored sample
// rate is kept even when the channel count beside it has to fall back to 2.
constexpr uint32_t kVarnakDefaultSampleRate = 48000;
constexpr uint32_t kVarnakDefaultChannels = 2;
constexpr uint32_t kVarnakDefaultBits = 16;
// An old settings file larger than this is not imported.
constexpr long kMaxImportSize = 4 * 1024 * 1024;

// Written in front of the log messages of the per-device calls, to tell them from the overload
// that works key by key.
const char kSetVarnakPerDevice[] = "bool OSXAsioRegistry::setVarnakConfigAndMapping(JV_Varnak_ConfigAndMap &, char *)";
#if !defined(TALVO_BUILD_SERVER)
const char kGetVarnakPerDevice[] = "bool OSXAsioRegistry::getVarnakConfigAndMapping(JV_Varnak_ConfigAndMap &, char *)";
#endif

// A constant string that the caller does not own: it must not be released, and whoever keeps it in
// an owning field takes a copy first, as the constructor does.
CFStringRef ProductDomain() { return CFSTR(TALVO_SETTINGS_DOMAIN); }

Owned<CFStringRef> Key(const char* format, int a)
{
    // The format must consume exactly one int. The longest result has to fit 63 characters, since
    // snprintf cuts anything longer and two cut keys could then name the same setting.
    char text[64];
    std::snprintf(text, sizeof text, format, a);
    return Owned<CFStringRef>(CFStringCreateWithCString(nullptr, text, kCFStringEncodingASCII));
}

Owned<CFStringRef> Key(const char* format, int a, int b)
{
    // The longest format used here, "WolfsonRegister_%d_%d", needs at most 16 + 11 + 1 + 11 = 39
    // characters even with two negative ten-digit numbers, so the key is not cut.
    char text[64];
    std::snprintf(text, sizeof text, format, a, b);
    return Owned<CFStringRef>(CFStringCreateWithCString(nullptr, text, kCFStringEncodingASCII));
}

#if !defined(TALVO_BUILD_SERVER)
uint64_t VarnakUID(const char* uid)
{
    // The eight bytes are taken as raw memory in the machine's byte order, not parsed as text, so
    // uid must point at eight readable bytes even if one of them is zero. memcpy avoids any demand
    // on the pointer's alignment. A null uid gives 0, which is a usable key of its own.
    uint64_t value = 0;
    if (uid)
        std::memcpy(&value, uid, sizeof value);
    return value;
}

// "VARNAK_" and the UID in upper-case hexadecimal, right-aligned in 16
// characters with blanks in front.
Owned<CFStringRef> VarnakDeviceKey(uint64_t uid)
{
    // The prefix of 7 and the 16 digits make 23 characters plus the terminator. UID 0x1A2B gives
    // 12 blanks before "1A2B". The blanks are part of the stored key: changing the padding or the
    // letter case would orphan the records already saved.
    char text[32];
    std::snprintf(text, sizeof text, "VARNAK_%16llX", static_cast<unsigned long long>(uid));
    return Owned<CFStringRef>(CFStringCreateWithCString(nullptr, text, kCFStringEncodingASCII));
}

// The preferences folder of the current user, as a macOS path.
std::string UserPreferencesFolder()
{
    const char* home = std::getenv("HOME");
    // A HOME that is unset or not absolute gives an empty string, which the caller treats as
    // having no folder, so nothing is looked up relative to the working directory.
    return home && home[0] == '/' ? std::string(home) + "/Library/Preferences/" : std::string();
}

// The whole text of an old settings file, or empty when there is none.
void ReadOldSettingsFile(const char* fileName, QvString& text)
{
    text.clear();
    const std::string folder = UserPreferencesFolder();
    // A name with a slash could lead out of the preferences folder, so it is refused in the same
    // way as a missing folder.
    if (folder.empty() || std::strchr(fileName, '/')) {
        platform::log::Writef(Channel::Console, LOG_ERR, "Could not create path for file %s\n", fileName);
        return;
    }
    const std::string path = folder + fileName;
    // A file that cannot be opened is the ordinary case of nothing to import: the text stays empty
    // and nothing is logged here.
    FILE* file = platform::fs::fopen(path.c_str(), "rb");
    if (!file)
        return;
    // One byte more than is read at a time, so that a full piece of 1024 still has room for its
    // terminator.
    char piece[1025];
    long total = 0;
    size_t got;
    while ((got = std::fread(piece, 1, 1024, file)) > 0) {
        total += long(got);
        // Exactly 4194304 bytes still pass. Past that the text collected so far is dropped, so an
        // oversized file counts as empty and is not imported in part; the break still reaches
        // fclose.
        if (total > kMaxImportSize) {
            platform::log::Writef(Channel::System, LOG_ERR, "Settings file %s is too large to import\n", path.c_str());
            text.clear();
            break;
        }
        piece[got] = '\0';
        text += piece;
    }
    std::fclose(file);
}

#endif

} // namespace

// ---- Construction -------------------------------------------------------------

OSXAsioRegistry::OSXAsioRegistry(CFStringRef identifierRoot)
{
    // Both branches create a string this object owns, which the destructor releases.
    mAppID = identifierRoot ? CFStringCreateWithFormat(nullptr, nullptr, CFSTR("%@.hal"), identifierRoot)
                            : CFStringCreateCopy(nullptr, CFSTR(JV_DEFAULT_SETTINGS_DOMAIN));
#if !defined(TALVO_BUILD_SERVER)
    // Has to be read now, because the destructor stamps "Version" itself. The result tells what
    // the domain held when this object was made.
    mVersionOK = readVersion();
#endif
}

OSXAsioRegistry::OSXAsioRegistry(const char* name)
{
    // Set before anything else, because the client build's copyValue below reads through mAppID.
    mAppID = CFStringCreateCopy(nullptr, ProductDomain());
#if defined(TALVO_BUILD_SERVER)
    platform::log::Writef(Channel::System, LOG_WARNING, "AudioServer: %s %s\n",
                          "AsioRegistry::AsioRegistry(const QvString  &sFolder)", name ? name : "");
#else
    // A domain that holds a version at all was imported or written before.
    if (!name || Owned<CFPropertyListRef>(copyValue(CFSTR("Version"))))
        return;
    // The name is given without its extension: "Foo" looks for "Foo.xml".
    mFileName = name;
    mFileName += ".xml";
    QvString text;
    ReadOldSettingsFile(mFileName, text);
    load(text);
    // A damaged file (cut short, or not read to its end) is imported for
    // what was read, said so, and stamped "Version" all the same: the old
    // file never changes, and imported again at each start it would put its
    // values back over the settings changed since.
    if (!lastParseSucceeded() || lastParseEndedInsideElement())
        platform::log::Writef(Channel::System, LOG_WARNING,
                              "AsioRegistry: the settings file %s %s; what was read is imported\n",
                              static_cast<const char*>(mFileName),
                              lastParseSucceeded() ? "ends inside an element" : "could not be read completely");
    // An absent or empty file leaves no such node; creating it gives convertToCFPrefs a node to
    // walk, and the version is stamped either way.
    getOrCreateNode("Settings");
    if (!convertToCFPrefs())
        platform::log::Writef(Channel::System, LOG_WARNING, "AsioRegistry: the settings of %s were not stored",
                              static_cast<const char*>(mFileName));
#endif
}

OSXAsioRegistry::~OSXAsioRegistry()
{
    // CFRelease must not be given null, and without a domain there is nothing to stamp.
    if (!mAppID)
        return;
#if !defined(TALVO_BUILD_SERVER)
    // Every client object stamps its domain when it goes away, even one that was only read from.
    // The synchronize that follows also stores any values still pending.
    putValue(CFSTR("Version"), CFSTR("1.0"));
    if (!synchronize())
        platform::log::Write(Channel::System, LOG_WARNING, "AsioRegistry: the settings were not stored");
#endif
    CFRelease(mAppID);
}

bool OSXAsioRegistry::readVersion()
{
    // CFEqual compares type and content, so a "Version" stored as a number does not match the text
    // "1.0".
    Owned<CFPropertyListRef> version(copyValue(CFSTR("Version")));
    return version && CFEqual(version.get(), CFSTR("1.0"));
}

// ---- The domain, as each build reaches it ----------------------------------------

#if defined(TALVO_BUILD_SERVER)
// The audio server's process names the current user's domain on any host
// explicitly: no search list.
CFPropertyListRef OSXAsioRegistry::copyValue(CFStringRef key)
{
    // Goes to the product's domain whatever identifier root the object was made with; mAppID plays
    // no part in the server build's reads and writes. The caller owns the returned value, or gets
    // null when the key is missing.
    return CFPreferencesCopyValue(key, ProductDomain(), kCFPreferencesCurrentUser, kCFPreferencesAnyHost);
}

void OSXAsioRegistry::putValue(CFStringRef key, CFPropertyListRef value)
{
    // The user and host must be the same pair as in copyValue and synchronize. With another pair
    // the value would land in a different place from the one that is read and flushed.
    CFPreferencesSetValue(key, value, ProductDomain(), kCFPreferencesCurrentUser, kCFPreferencesAnyHost);
}

bool OSXAsioRegistry::synchronize()
{
    return CFPreferencesSynchronize(ProductDomain(), kCFPreferencesCurrentUser, kCFPreferencesAnyHost);
}
#else
// The application call walks the preferences search list, so a value may come from another level
// than the one putValue writes. The caller owns the result.
CFPropertyListRef OSXAsioRegistry::copyValue(CFStringRef key) { return CFPreferencesCopyAppValue(key, mAppID); }

void OSXAsioRegistry::putValue(CFStringRef key, CFPropertyListRef value)
{
    // Preferences treat a null value as a request to remove the key, so a null passed down from a
    // setter deletes the setting.
    CFPreferencesSetAppValue(key, value, mAppID);
}

bool OSXAsioRegistry::synchronize() { return CFPreferencesAppSynchronize(mAppID); }
#endif

bool OSXAsioRegistry::writeValue(CFStringRef key, CFPropertyListRef value)
{
    // The result is that of the synchronisation alone, since putting a value reports nothing.
    putValue(key, value);
    return synchronize();
}

bool OSXAsioRegistry::store() { return synchronize(); }

// ---- Stored forms ---------------------------------------------------------------

void OSXAsioRegistry::putInteger(int32_t value, CFStringRef key)
{
    // Decimal text is also the form in which convertToCFPrefs leaves imported attributes, so
    // readInteger serves both.
    Owned<CFStringRef> text(CFStringCreateWithFormat(nullptr, nullptr, CFSTR("%d"), value));
    putValue(key, text.get());
}

bool OSXAsioRegistry::writeInteger(int32_t value, CFStringRef key)
{
    putInteger(value, key);
    return synchronize();
}

bool OSXAsioRegistry::readInteger(int32_t& value, CFStringRef key, int32_t fallback)
{
    // The output is set on every path: the fallback when the key is missing, otherwise the
    // converted value. The return value tells whether the key exists, not whether it held a
    // number, so a stored "abc" gives 0 and true.
    Owned<CFPropertyListRef> stored(copyValue(key));
    if (!stored) {
        value = fallback;
        return false;
    }
    value = 0; // what is not a number reads as 0
    // A text reads by its leading integer: "48000" gives 48000 and "12abc" gives 12.
    if (CFGetTypeID(stored.get()) == CFStringGetTypeID())
        value = CFStringGetIntValue(static_cast<CFStringRef>(stored.get()));
    else if (CFGetTypeID(stored.get()) == CFNumberGetTypeID())
        // A number past 32 bits or with a fraction reads as its conversion,
        // as a text reads as its leading digits.
        (void)CFNumberGetValue(static_cast<CFNumberRef>(stored.get()), kCFNumberSInt32Type, &value);
    return true;
}

template <class T>
bool OSXAsioRegistry::readAs(T& value, CFStringRef key)
{
    // The readInteger fallback is 0, so a missing key sets value to 0 or false. A stored 300 read
    // as uint8_t becomes 300 - 256 = 44, while as bool it becomes true.
    int32_t stored = 0;
    const bool found = readInteger(stored, key);
    value = static_cast<T>(stored); // narrowed to the type's bits; a bool is "not 0"
    return found;
}

bool OSXAsioRegistry::writeBytes(const void* bytes, size_t length, CFStringRef key)
{
    // Refused before anything is put, so a null buffer leaves the stored value as it was instead
    // of removing the key.
    if (!bytes)
        return false;
    Owned<CFDataRef> data(CFDataCreate(nullptr, static_cast<const UInt8*>(bytes), CFIndex(length)));
    return data && writeValue(key, data.get());
}

bool OSXAsioRegistry::readBytes(void* bytes, size_t length, CFStringRef key)
{
    Owned<CFPropertyListRef> stored(copyValue(key));
    // A value of another type counts as missing. That includes imported settings, which are stored
    // as text.
    if (!stored || CFGetTypeID(stored.get()) != CFDataGetTypeID())
        return false;
    auto data = static_cast<CFDataRef>(stored.get());
    // The shorter of the two lengths is copied. With 16 bytes stored and room for 64, the first 16
    // are replaced, the other 48 keep what the caller had there, and the result is still true;
    // callers that need defined contents fill the buffer first.
    const size_t count = std::min(length, size_t(CFDataGetLength(data)));
    if (bytes && count)
        std::memcpy(bytes, CFDataGetBytePtr(data), count);
    return true;
}

// ---- Typed values ---------------------------------------------------------------

bool OSXAsioRegistry::setStringValue(CFStringRef value, CFStringRef key) { return writeValue(key, value); }

bool OSXAsioRegistry::getStringValue(CFStringRef& value, CFStringRef key)
{
    Owned<CFPropertyListRef> stored(copyValue(key));
    // release() hands the copied reference to the caller. A value of another type stays with the
    // owner, which frees it on return, and the caller gets null.
    value = stored && CFGetTypeID(stored.get()) == CFStringGetTypeID() ? static_cast<CFStringRef>(stored.release())
                                                                         : nullptr;
    return true;
}

bool OSXAsioRegistry::setBoolValue(bool value, CFStringRef key) { return writeInteger(value ? 1 : 0, key); }

bool OSXAsioRegistry::getBoolValue(bool& value, CFStringRef key) { return readAs(value, key); }

bool OSXAsioRegistry::setUInt8Value(uint8_t value, CFStringRef key) { return writeInteger(value, key); }

bool OSXAsioRegistry::getUInt8Value(uint8_t& value, CFStringRef key) { return readAs(value, key); }

bool OSXAsioRegistry::setUInt16Value(uint16_t value, CFStringRef key) { return writeInteger(value, key); }

bool OSXAsioRegistry::getUInt16Value(uint16_t& value, CFStringRef key) { return readAs(value, key); }

// Values of 2^31 and more are stored in their negative signed form and read
// back to the same bits.
bool OSXAsioRegistry::setUInt32Value(uint32_t value, CFStringRef key) { return writeInteger(int32_t(value), key); }

bool OSXAsioRegistry::getUInt32Value(uint32_t& value, CFStringRef key) { return readAs(value, key); }

// ---- Named settings ---------------------------------------------------------------

bool OSXAsioRegistry::setDigitalOutMode(uint32_t mode) { return setUInt32Value(mode, CFSTR("DigitalOutMode")); }
bool OSXAsioRegistry::setDigitalOutSelector(uint32_t selector)
{
    // Each of these single setters synchronises on its own, so setting many in a row costs one
    // flush per key.
    return setUInt32Value(selector, CFSTR("DigitalOutSel"));
}
bool OSXAsioRegistry::setClockSource(uint32_t source) { return setUInt32Value(source, CFSTR("ClockSource")); }
bool OSXAsioRegistry::setUSB1Mode(uint32_t mode) { return setUInt32Value(mode, CFSTR("USB1Mode")); }

bool OSXAsioRegistry::setWolfsonRegister(int codec, int reg, uint32_t value)
{
    // Codec 1, register 5 is stored under "WolfsonRegister_1_5". The temporary key lives until the
    // end of the full expression, so the pointer from get() stays valid during the call.
    return setUInt32Value(value, Key("WolfsonRegister_%d_%d", codec, reg).get());
}
bool OSXAsioRegistry::getWolfsonRegister(int codec, int reg, uint32_t& value)
{
    return getUInt32Value(value, Key("WolfsonRegister_%d_%d", codec, reg).get());
}

bool OSXAsioRegistry::setForceInternal(uint32_t value) { return setUInt32Value(value, CFSTR("ForceInternal")); }
bool OSXAsioRegistry::getForceInternal(uint32_t& value) { return getUInt32Value(value, CFSTR("ForceInternal")); }

bool OSXAsioRegistry::setRouting(int bus, int index, uint32_t value)
{
    // Bus and index are not range-checked; any pair forms a key, as bus 1, index 3 does with
    // "Routing_1_3".
    return setUInt32Value(value, Key("Routing_%d_%d", bus, index).get());
}
bool OSXAsioRegistry::getRouting(int bus, int index, uint32_t& value)
{
    return getUInt32Value(value, Key("Routing_%d_%d", bus, index).get());
}

bool OSXAsioRegistry::setFootSwitchMode(uint32_t mode) { return setUInt32Value(mode, CFSTR("FootSwitchMode")); }
bool OSXAsioRegistry::getFootSwitchMode(uint32_t& mode) { return getUInt32Value(mode, CFSTR("FootSwitchMode")); }
bool OSXAsioRegistry::setFootSwitchProtocol(uint32_t protocol)
{
    return setUInt32Value(protocol, CFSTR("FootSwitchProtocol"));
}
bool OSXAsioRegistry::getFootSwitchProtocol(uint32_t& protocol)
{
    return getUInt32Value(protocol, CFSTR("FootSwitchProtocol"));
}

// The mode is signed and goes straight to the integer helpers, with no cast to and from unsigned.
bool OSXAsioRegistry::setMixerMode(int32_t mode) { return writeInteger(mode, CFSTR("MixerMode")); }
bool OSXAsioRegistry::getMixerMode(int32_t& mode) { return readInteger(mode, CFSTR("MixerMode")); }

bool OSXAsioRegistry::setReverbBuffers(const uint8_t* buffers)
{
    // Reads the full fixed length from the caller's buffer, so a shorter buffer must not be
    // passed.
    return writeBytes(buffers, kReverbBuffersSize, CFSTR("ReverbBuffers"));
}
bool OSXAsioRegistry::getReverbBuffers(uint8_t* buffers)
{
    // The buffer needs room for the full fixed length, even though fewer bytes may be copied.
    return readBytes(buffers, kReverbBuffersSize, CFSTR("ReverbBuffers"));
}
bool OSXAsioRegistry::setMixerBuffer(const uint8_t* buffer)
{
    return writeBytes(buffer, kMixerBufferSize, CFSTR("MixerBuffer"));
}
bool OSXAsioRegistry::getMixerBuffer(uint8_t* buffer) { return readBytes(buffer, kMixerBufferSize, CFSTR("MixerBuffer")); }

// ---- Device settings and the Varnak configuration --------------------------------

void OSXAsioRegistry::loadZkExt(JvZkExtData& data)
{
    data.setDefaults();
    // Pairs each key with a pointer to the member it fills, so one loop serves all the settings; a
    // further one needs just another row. Each message must hold a single %d, because the loop
    // passes one int.
    const struct {
        const char* key;
        uint32_t JvZkExtData::*field;
        const char* message;
    } values[] = {
        {"ClockSource", &JvZkExtData::mClockSource, "Reading clock source: %d\n"},
        {"USB1Mode", &JvZkExtData::mUSB1Mode, "Reading mUSB1Mode: %d\n"},
        {"DigitalOutMode", &JvZkExtData::mDigitalOutMode, "Reading mDigitalOutMode: %d\n"},
        {"DigitalOutSel", &JvZkExtData::mDigitalOutSelector, "Reading mDigitalOutSelector: %d\n"},
    };
    for (const auto& v : values) {
        Owned<CFStringRef> key(CFStringCreateWithCString(nullptr, v.key, kCFStringEncodingASCII));
        (void)getUInt32Value(data.*v.field, key.get()); // none stored: the default stays (logged next)
#if !defined(TALVO_BUILD_SERVER)
        platform::log::Writef(Channel::System, LOG_WARNING, v.message, int(data.*v.field));
#endif
    }
}

bool OSXAsioRegistry::setVarnakConfigAndMapping(JV_Varnak_ConfigAndMap& config)
{
    // The 16 map codes and 5 scalars are only put here, and the one synchronize at the end flushes
    // all 21. The key names must stay the same as those the client build's
    // getVarnakConfigAndMapping reads.
    for (int i = 0; i < 8; ++i) {
        putInteger(int32_t(config.mChannelMap.mInputCodes[i]), Key("Varnak_InputMap_%d", i).get());
        putInteger(int32_t(config.mChannelMap.mOutputCodes[i]), Key("Varnak_OutputMap_%d", i).get());
    }
    putInteger(int32_t(config.mSampleRate), CFSTR("Varnak_SampleRate"));
    putInteger(int32_t(config.mInputChannels), CFSTR("Varnak_NumInputs"));
    putInteger(int32_t(config.mInputBits), CFSTR("Varnak_InputBits"));
    putInteger(int32_t(config.mOutputChannels), CFSTR("Varnak_NumOutputs"));
    putInteger(int32_t(config.mOutputBits), CFSTR("Varnak_OutputBits"));
    return synchronize();
}

bool OSXAsioRegistry::setVarnakConfigAndMapping(JV_Varnak_ConfigAndMap& config, const char* uid)
{
#if defined(TALVO_BUILD_SERVER)
    // The server driver keeps the per-device record in the host's storage.
    (void)config;
    (void)uid;
    // Reports success with nothing written, so a caller shared by both builds goes on as usual.
    return true;
#else
    // The struct's bytes are the stored format. Reordering, resizing or adding fields changes what
    // records already saved mean when they are read back.
    Owned<CFDataRef> data(CFDataCreate(nullptr, reinterpret_cast<const UInt8*>(&config), sizeof config));
    if (!data) {
        platform::log::Writef(Channel::System, LOG_ERR, "%s Could not create data ref\n", kSetVarnakPerDevice);
        return false;
    }
    if (!writeValue(VarnakDeviceKey(VarnakUID(uid)).get(), data.get())) {
        platform::log::Writef(Channel::System, LOG_ERR, "%s Could not store the record\n", kSetVarnakPerDevice);
        return false;
    }
    return true;
#endif
}

#if defined(TALVO_BUILD_SERVER)

bool OSXAsioRegistry::getVarnakMapping(JV_Varnak_ChannelMap& map)
{
    std::memset(&map, 0xFF, sizeof map);
    bool all = true;
    for (int i = 0; i < 8; ++i) {
        int32_t code = 0;
        // &= does not short-circuit as && would, so every slot is still read and filled after the
        // first missing key. A missing code becomes kVarnakNoChannel.
        all &= readInteger(code, Key("InputMap_%d", i).get(), int32_t(kVarnakNoChannel));
        map.mInputCodes[i] = uint32_t(code);
        all &= readInteger(code, Key("OutputMap_%d", i).get(), int32_t(kVarnakNoChannel));
        map.mOutputCodes[i] = uint32_t(code);
    }
    return all;
}

#else

// With nothing stored the value reads as 0, as every typed getter gives it.
void OSXAsioRegistry::getDigitalOutMode(uint32_t& mode) { (void)getUInt32Value(mode, CFSTR("DigitalOutMode")); }
void OSXAsioRegistry::getClockSource(uint32_t& source) { (void)getUInt32Value(source, CFSTR("ClockSource")); }

bool OSXAsioRegistry::setUInt64Value(uint64_t value, CFStringRef key)
{
    // Stored as eight raw bytes in the machine's byte order, unlike the smaller integers, which
    // become text. A 64-bit value therefore cannot be read back with the 32-bit getter, which
    // gives 0 for data.
    return writeBytes(&value, sizeof value, key);
}
bool OSXAsioRegistry::getUInt64Value(uint64_t& value, CFStringRef key)
{
    return readBytes(&value, sizeof value, key);
}

bool OSXAsioRegistry::setMixerFractions(const uint8_t* fractions)
{
    return writeBytes(fractions, kMixerFractionsSize, CFSTR("MixerFractions"));
}
bool OSXAsioRegistry::getMixerFractions(uint8_t* fractions)
{
    return readBytes(fractions, kMixerFractionsSize, CFSTR("MixerFractions"));
}
bool OSXAsioRegistry::setRoutingMatrix(const uint8_t* matrix)
{
    return writeBytes(matrix, kRoutingMatrixSize, CFSTR("RoutingMatrix"));
}
bool OSXAsioRegistry::getRoutingMatrix(uint8_t* matrix)
{
    return readBytes(matrix, kRoutingMatrixSize, CFSTR("RoutingMatrix"));
}

bool OSXAsioRegistry::setSampleRate(uint32_t rate) { return setUInt32Value(rate, CFSTR("SampleRate")); }
bool OSXAsioRegistry::getSampleRate(uint32_t& rate) { return getUInt32Value(rate, CFSTR("SampleRate")); }

bool OSXAsioRegistry::getVarnakConfigAndMapping(JV_Varnak_ConfigAndMap& config)
{
    // Each row holds a key, the member it fills and the value used if that key is absent. With
    // just Varnak_SampleRate stored as 44100, the result is 44100 Hz, 2 channels and 16 bits each
    // way, and the function returns false although config is fully usable.
    const struct {
        CFStringRef key;
        uint32_t JV_Varnak_ConfigAndMap::*field;
        uint32_t fallback;
    } scalars[] = {
        {CFSTR("Varnak_SampleRate"), &JV_Varnak_ConfigAndMap::mSampleRate, kVarnakDefaultSampleRate},
        {CFSTR("Varnak_NumInputs"), &JV_Varnak_ConfigAndMap::mInputChannels, kVarnakDefaultChannels},
        {CFSTR("Varnak_InputBits"), &JV_Varnak_ConfigAndMap::mInputBits, kVarnakDefaultBits},
        {CFSTR("Varnak_NumOutputs"), &JV_Varnak_ConfigAndMap::mOutputChannels, kVarnakDefaultChannels},
        {CFSTR("Varnak_OutputBits"), &JV_Varnak_ConfigAndMap::mOutputBits, kVarnakDefaultBits},
    };
    bool all = true;
    for (const auto& s : scalars) {
        int32_t value = 0;
        // The read stands on the right of &=, so it runs for every row even once all is false;
        // with && the remaining fields would stay unset.
        all &= readInteger(value, s.key, int32_t(s.fallback));
        config.*s.field = uint32_t(value);
    }
    std::fill(std::begin(config.mChannelMap.mInputCodes), std::end(config.mChannelMap.mInputCodes), kVarnakNoChannel);
    std::fill(std::begin(config.mChannelMap.mOutputCodes), std::end(config.mChannelMap.mOutputCodes),
              kVarnakNoChannel);
    for (int i = 0; i < 8; ++i) {
        int32_t code = 0;
        all &= readInteger(code, Key("Varnak_InputMap_%d", i).get(), int32_t(kVarnakNoChannel));
        config.mChannelMap.mInputCodes[i] = uint32_t(code);
        all &= readInteger(code, Key("Varnak_OutputMap_%d", i).get(), int32_t(kVarnakNoChannel));
        config.mChannelMap.mOutputCodes[i] = uint32_t(code);
    }
    return all;
}

bool OSXAsioRegistry::getVarnakConfigAndMapping(JV_Varnak_ConfigAndMap& config, const char* uid)
{
    platform::log::Writef(Channel::System, LOG_NOTICE, "%s\n", kGetVarnakPerDevice);
    const uint64_t device = VarnakUID(uid);
    // Unlike the overload without a UID, this one supplies no defaults: when no data is stored for
    // the device, config keeps what the caller had in it.
    if (!readBytes(&config, sizeof config, VarnakDeviceKey(device).get())) {
        platform::log::Writef(Channel::System, LOG_ERR, "%s No prefs for device %16llX", kGetVarnakPerDevice,
                              static_cast<unsigned long long>(device));
        return false;
    }
    return true;
}

#endif

// ---- Migration ------------------------------------------------------------------

XML::Node* OSXAsioRegistry::getSettingNode(const char*, bool) { return nullptr; }

bool OSXAsioRegistry::convertToCFPrefs()
{
    if (XML::Node* settings = getNode("Settings")) {
        // Takes the attributes of the direct children; those on "Settings" itself and on deeper
        // nodes are not visited. The child's name does not enter the key, so if two children carry
        // the same attribute, the later one wins.
        for (int n = 0; n < settings->getCountNodes(); ++n) {
            XML::Node* node = settings->getNode(n);
            for (int a = 0; a < node->getCountAttributes(); ++a) {
                XML::Attribute* attribute = node->getAttribute(a);
                Owned<CFStringRef> key(
                    CFStringCreateWithCString(nullptr, attribute->getName(), kCFStringEncodingUTF8));
                Owned<CFStringRef> value(
                    CFStringCreateWithCString(nullptr, attribute->getValue(), kCFStringEncodingUTF8));
                // Creation fails for bytes that are not valid UTF-8. That pair is skipped and the
                // rest of the import goes on.
                if (key && value)
                    putValue(key.get(), value.get()); // the last write's synchronize stores it
            }
        }
    }
    // Written last, so it replaces any imported attribute named "Version", and its synchronisation
    // stores the imported values together with the stamp.
    return writeValue(CFSTR("Version"), CFSTR("1.0"));
}

// ---- Diagnostics --------------------------------------------------------------------

void showCFObj(CFStringRef format, ...)
{
    va_list arguments;
    va_start(arguments, format);
    // The arguments must match the format, as with printf; %@ takes a Core Foundation object.
    Owned<CFStringRef> text(CFStringCreateWithFormatAndArguments(nullptr, nullptr, format, arguments));
    va_end(arguments);
    if (!text)
        return;
    // The system encoding here is UTF-8, which carries every character a
    // formatted string holds.
    const CFIndex size = CFStringGetMaximumSizeForEncoding(CFStringGetLength(text.get()), kCFStringEncodingUTF8) + 1;
    // The size is an upper bound, so zeros usually remain behind the text. That is why c_str(),
    // which ends at the first zero, is logged.
    std::string out(size_t(size), '\0');
    const bool converted = CFStringGetCString(text.get(), out.data(), size, kCFStringEncodingUTF8);
    // The text goes through %s and is not used as the format itself, so a percent sign in it is
    // printed literally.
    platform::log::Writef(Channel::System, LOG_WARNING, "%s\n\n", converted ? out.c_str() : "?");
}

TALVO_DRIVER_END
