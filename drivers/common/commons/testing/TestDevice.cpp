/*
 * Turns the commons' hooks into data a test can check: a recorded call becomes one line of text in
 * a shared list, and public fields decide which calls fail or what they answer. A test normally
 * describes the device and then connects it, since connecting copies the identity from the
 * description into the state block; a later description updates the block too. Server and other
 * builds compile different hooks, so the names that can appear depend on the build.
 */
#include "drivers/common/commons/testing/TestDevice.h"
#include "platform/system/testing/SetupStep.h"

#include "drivers/common/DeviceIdentities.h"

#include <algorithm>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include "drivers/common/BuildNamespace.h"

TALVO_DRIVER_BEGIN

namespace commons::test {

namespace {

// A formatted text (built in place: GCC 12 misreads a literal + temporary
// string in Release builds).
std::string format(const char* pattern, ...) __attribute__((format(printf, 1, 2)));
std::string format(const char* pattern, ...)
{
    // Longer text is cut to 255 characters and still terminated, so a long argument shortens the
    // entry instead of overrunning the buffer.
    char text[256];
    va_list args;
    va_start(args, pattern);
    std::vsnprintf(text, sizeof text, pattern, args);
    va_end(args);
    return text;
}

} // namespace

TestDevice::TestDevice()
{
    mDefaultFrameSize = 256;
}

TestDevice::~TestDevice() = default;

// Until m_pDriverSM is set here, checks such as canVolume and canMute answer false. The settings
// go to the block and to m_cTrueChannels, because the commons read their own copy while the
// request stub works on the block.
void TestDevice::connect(const JvChannelSettings& s, bool highSpeed)
{
    m_pDriverSM = block.get();
    block->mChannelSettings = s;
    block->mHighSpeed = highSpeed ? 1 : 0;
    block->mVendorID = mDeviceInfo.idVendor;
    block->mProductID = mDeviceInfo.idProduct;
    m_cTrueChannels = s;
    // Derived, not copied, as the reported channels can differ from the true ones: 6 inputs are
    // reported as 2.
    updateChannelsToReport(mReportedSettings, s);
    mClientID = 0xC0FFEE;
}

void TestDevice::describe(const APIDeviceInfoBuilder& builder)
{
    mDeviceInfo = builder.info();
    if (m_pDriverSM) {
        block->mVendorID = mDeviceInfo.idVendor;
        block->mProductID = mDeviceInfo.idProduct;
    }
}

bool TestDevice::called(const std::string& hook) const
{
    return countHook(hook) > 0;
}

// Compares whole entries, arguments included: after "map 1", asking for "map" counts 0.
size_t TestDevice::countHook(const std::string& hook) const
{
    return size_t(std::count(hooks.begin(), hooks.end(), hook));
}

void* TestDevice::mapSharedMemory(unsigned type, unsigned size)
{
    // Recorded before the checks, so a refused mapping leaves an entry as well.
    hooks.push_back(format("map %u", type));
    if (type < 8 && mapFails[type])
        return nullptr;
    if (size != sizeof(AudioSM))
        return nullptr;
    return type == kInputRingType ? static_cast<void*>(inputRing.get()) : static_cast<void*>(outputRing.get());
}

// Clears only the pointers. The test device still owns both rings, so a later map returns the same
// memory with its contents kept.
void TestDevice::unmapSharedMemory()
{
    hooks.push_back("unmap");
    mpAudioSM_In = nullptr;
    mpAudioSM_Out = nullptr;
}

void TestDevice::onPropertyChanged(PropertyItem* item)
{
    if (item == &mFrameSize)
        hooks.push_back(format("frameSizeChanged %u", mFrameSize.get()));
}

#if defined(TALVO_BUILD_SERVER)
void TestDevice::requestConfigurationChange(AudioObjectID deviceID, uint32_t action)
{
    hooks.push_back(format("request %u %u", deviceID, action));
}

void* TestDevice::copyOwnerPlugIn()
{
    hooks.push_back("copyOwnerPlugIn");
    // The device's own address serves as a non-null token; the hooks that get it back ignore it.
    return plugInFound ? this : nullptr;
}

// A batch makes one entry, so a test sees which changes were announced together: 'nsrt' and 'slay'
// give "plugInPropertiesChanged nsrt slay".
void TestDevice::plugInPropertiesChanged(void*, uint32_t count, const AudioObjectPropertyAddress* addresses)
{
    std::string text = "plugInPropertiesChanged";
    for (uint32_t i = 0; i < count; ++i) {
        text += ' ';
        text += fourCC(addresses[i].mSelector);
    }
    hooks.push_back(text);
}

bool TestDevice::storeProperties(CFStringRef key, CFPropertyListRef value)
{
    char name[256] = {};
    platform::test::RequireStep(CFStringGetCString(key, name, sizeof name, kCFStringEncodingUTF8), "the stored key's text");
    const auto data = static_cast<CFDataRef>(value);
    const UInt8* bytes = CFDataGetBytePtr(data);
    // The bytes are copied, so the record outlives the caller's CFData. Storing a key twice leaves
    // two pairs, in order.
    storedProperties.push_back({name, std::vector<uint8_t>(bytes, bytes + CFDataGetLength(data))});
    hooks.push_back(format("storeProperties %s", name));
    return true;
}

bool TestDevice::getStoredMixerMode(int& mode)
{
    hooks.push_back("getStoredMixerMode");
    if (storedMixerMode < 0)
        return false;
    mode = storedMixerMode;
    return true;
}
#else
bool TestDevice::createAudioIOBuffer(bool isInput, unsigned channels, unsigned reported, unsigned frames)
{
    hooks.push_back(format("createAudioIOBuffer %s %u %u %u", isInput ? "in" : "out", channels, reported, frames));
    return !bufferFails;
}

void TestDevice::devicePropertyChanged(AudioObjectPropertySelector selector)
{
    hooks.push_back(format("devicePropertyChanged %s", fourCC(selector).c_str()));
}

void TestDevice::JvLibPropertyNotify(AudioObjectPropertySelector selector)
{
    hooks.push_back(format("JvLibPropertyNotify %s", fourCC(selector).c_str()));
}

void TestDevice::audioObjectPropertiesChanged(JvPropertyTarget target, const AudioObjectPropertyAddress& address)
{
    // Indexed by the target's value, so the enumerators must keep the order device 0, input 1,
    // output 2.
    const char* names[] = {"device", "input", "output"};
    hooks.push_back(format("propertiesChanged %s %s", names[int(target)], fourCC(address.mSelector).c_str()));
}

void TestDevice::onOtherClientAttached(uint32_t clients, uint32_t extra)
{
    hooks.push_back(format("onOtherClientAttached %u %u", clients, extra));
}

void TestDevice::onOtherClientDetached(uint32_t clients)
{
    hooks.push_back(format("onOtherClientDetached %u", clients));
}

void TestDevice::onJV_StateChange(const JV_StateChange& change)
{
    hooks.push_back(format("onJV_StateChange %u", change.code));
}
#endif

APIDeviceInfoBuilder synthesizerDevice()
{
    // Each packet size is channels x 3 bytes x 49 frames: 2 channels give 294, 4 give 588 and 6
    // give 882. That is one frame more than the 48 a millisecond carries at 48 kHz.
    APIDeviceInfoBuilder b(kMorvexVendorID, kTalvoZNProductID, 0x0100);
    b.configuration()
        .interface(0, 1)
        .interface(1)
        .alternate(0, 0, 0)
        .alternate(1, 24, 2).rates({44100, 48000}).endpoint(0x01, 294)
        .interface(2)
        .alternate(0, 0, 0)
        .alternate(1, 24, 6).rates({44100, 48000}).endpoint(0x82, 882)
        .alternate(2, 24, 4).rates({44100, 48000}).endpoint(0x82, 588)
        .alternate(3, 24, 2).rates({44100, 48000}).endpoint(0x82, 294);
    return b;
}

JvChannelSettings settings(uint32_t rate, uint32_t in, uint32_t inBits, uint32_t out, uint32_t outBits,
                           uint32_t configuration)
{
    return JvChannelSettings{rate, in, inBits, out, outBits, configuration};
}

std::string fourCC(uint32_t code)
{
    std::string text;
    // The highest byte comes first: 0x6E737274 gives "nsrt". The shift is signed so that the loop
    // can end at -8.
    for (int shift = 24; shift >= 0; shift -= 8)
        text += char((code >> shift) & 0xFF);
    return text;
}

} // namespace commons::test

TALVO_DRIVER_END
