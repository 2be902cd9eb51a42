// The volume, mute and data-source controls of a device with audio-class
// units, read and set through the driver's entries on the full-stack rig: a
// profile device with a stereo output feature unit (volume and mute) and an
// input selector over three sources (analog with volume and mute, two
// master-only digital inputs). The synthesizer itself has no such units.
#include "drivers/audioserver/Plug-In/JvASConfigActions.h"
#include "drivers/audioserver/Plug-In/JvASPlugInDevice.h"
#include "drivers/audioserver/Plug-In/JvASPlugInDriverInterface.h"
#include "drivers/audioserver/Plug-In/JvASPlugInPlugIn.h"
#include "drivers/audioserver/Plug-In/testing/DeviceRef.h"
#include "drivers/audioserver/Plug-In/testing/DriverUnload.h"
#include "drivers/audioserver/Plug-In/testing/KernelRefusing.h"
#include "drivers/common/DeviceIdentities.h"
#include "platform/coreaudio/AudioDeviceProperties.h"
#include "platform/coreaudio/CADispatchQueue.h"
#include "platform/coreaudio/testing/PlugInHost.h"
#include "platform/corefoundation/CFString.h"
#include "platform/system/Condition.h"
#include "platform/system/Sleep.h"
#include "sim/profile/DeviceProfile.h"
#include "sim/rig/FullStackRig.h"
#include "drivers/client/discovery/DriverConnection.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <functional>
#include <cstring>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace {

using audioserver::test::DeviceRef;
using platform::coreaudio::test::PlugInHost;
using sim::rig::FullStackRig;

constexpr uint16_t kProduct = 0x0B04; // the feature-and-selector layout
constexpr uint16_t kOutUnit = 0x0200, kAnalogUnit = 0x0800, kSelectorUnit = 0x0C00;

class ServerControlsTest : public ::testing::Test {
protected:
    FullStackRig rig{sim::rig::RigOptions{.mode = sim::rig::ServiceMode::Threads, .plugSynthesizer = false}};
    std::shared_ptr<sim::ProfileDevice> model;
    PlugInHost host;
    AudioObjectID mDevice = 0;
    // The controls, in the order the device draws their IDs.
    AudioObjectID mInVolume = 0, mOutVolume = 0, mInSource = 0, mOutSource = 0, mInMute = 0, mOutMute = 0;

    void SetUp() override
    {
        model = sim::ProfileDevice::Load(sim::StereoDeviceProfile(kLayoutMakerVendorID, Product(), Units()));
        ASSERT_TRUE(model);
        ASSERT_NE(rig.Plug(model, kLayoutMakerVendorID, Product(), 2), 0u);
        ASSERT_EQ(host.Load(&JvASPlugInCreate), 0);
        const std::vector<AudioObjectID> devices = host.DeviceList();
        ASSERT_EQ(devices.size(), 1u);
        mDevice = devices[0];
        AudioObjectID* controls[] = {&mInVolume, &mOutVolume, &mInSource, &mOutSource, &mInMute, &mOutMute};
        for (AudioObjectID i = 0; i < 6; ++i)
            *controls[i] = mDevice + 3 + i;
        ASSERT_TRUE(rig.RunUntil([&] { return audioserver::test::DeviceInitialized(mDevice); }, 3000));
        Settle();
    }
    void TearDown() override { audioserver::test::UnloadDriver(host); }
    // The device's layout (by its product) and its units, the selector
    // starting on the input chosen when the device is plugged.
    virtual uint16_t Product() const { return kProduct; }
    virtual unsigned SelectorStart() const { return 1; }
    virtual std::string Units() const
    {
        return "feature unit=0x0200 channels=2 min=-8192 max=0 volume=-1024 mute=0\n"
               "feature unit=0x0800 channels=2 min=-4096 max=0 volume=-512 mute=1\n"
               "feature unit=0x0A00 channels=0 min=-2048 max=0 volume=-256\n"
               "feature unit=0x0B00 channels=0 min=-2048 max=0 volume=-128\n"
               "selector unit=0x0C00 value=" +
               std::to_string(SelectorStart()) + "\n";
    }

    void Settle()
    {
        CADispatchQueue::GetGlobalSerialQueue().Dispatch(true, [] {});
        host.Settle();
    }
    bool Has(AudioObjectID id, AudioObjectPropertySelector selector) const
    {
        const AudioObjectPropertyAddress address{selector, kAudioObjectPropertyScopeGlobal, 0};
        return host.Calls().HasProperty(host.Driver(), id, 0, &address);
    }
    template <class T> OSStatus Get(AudioObjectID id, AudioObjectPropertySelector selector, T& value,
                                    UInt32 qualifierSize = 0, const void* qualifier = nullptr) const
    {
        const AudioObjectPropertyAddress address{selector, kAudioObjectPropertyScopeGlobal, 0};
        UInt32 size = 0;
        return host.Calls().GetPropertyData(host.Driver(), id, 0, &address, qualifierSize, qualifier, sizeof value,
                                            &size, &value);
    }
    template <class T> OSStatus Set(AudioObjectID id, AudioObjectPropertySelector selector, const T& value) const
    {
        const AudioObjectPropertyAddress address{selector, kAudioObjectPropertyScopeGlobal, 0};
        return host.Calls().SetPropertyData(host.Driver(), id, 0, &address, 0, nullptr, sizeof value, &value);
    }
    std::string ItemName(AudioObjectID id, UInt32 item) const
    {
        CFStringRef name = nullptr;
        if (Get(id, kAudioSelectorControlPropertyItemName, name, sizeof item, &item) != 0 || !name)
            return "<failed>";
        char text[128] = {};
        EXPECT_TRUE(CFStringGetCString(name, text, sizeof text, kCFStringEncodingASCII));
        CFRelease(name);
        return text;
    }
    // The host chooses an input source: a configuration change the host
    // performs, asked for with the data-source action; the selector unit
    // follows and the current item reads it.
    void ChooseInputSource(UInt32 item)
    {
        const size_t requests = host.ConfigurationRequests().size();
        ASSERT_EQ(Set(mInSource, kAudioSelectorControlPropertyCurrentItem, item), 0);
        Settle();
        ASSERT_GT(host.ConfigurationRequests().size(), requests) << "the choice was not asked for";
        EXPECT_EQ(host.ConfigurationRequests()[requests].action, UInt64(kChangeInputDataSource));
        ASSERT_TRUE(rig.RunUntil([&] { return model->Selector(kSelectorUnit) == item; }, 3000));
        UInt32 current = 0;
        ASSERT_EQ(Get(mInSource, kAudioSelectorControlPropertyCurrentItem, current), 0);
        EXPECT_EQ(current, item);
    }
    // Selectors notified for `object` since notice `from`.
    std::vector<AudioObjectPropertySelector> NoticedSince(size_t from, AudioObjectID object) const
    {
        std::vector<AudioObjectPropertySelector> selectors;
        const std::vector<PlugInHost::Notice> all = host.Notices();
        for (size_t i = from; i < all.size(); ++i)
            if (all[i].objectID == object)
                for (const AudioObjectPropertyAddress& a : all[i].addresses)
                    selectors.push_back(a.mSelector);
        return selectors;
    }
};

TEST_F(ServerControlsTest, LevelsAreReadFromTheFeatureUnitAndSetOnBothChannels)
{
    ASSERT_TRUE(Has(mOutVolume, kAudioLevelControlPropertyScalarValue));
    ASSERT_TRUE(Has(mInVolume, kAudioLevelControlPropertyDecibelValue));
    Float32 value = 0;
    // Output: -1024 on -8192..0 is -4 dB, 7/8 of the range.
    ASSERT_EQ(Get(mOutVolume, kAudioLevelControlPropertyScalarValue, value), 0);
    EXPECT_FLOAT_EQ(value, 0.875f);
    ASSERT_EQ(Get(mOutVolume, kAudioLevelControlPropertyDecibelValue, value), 0);
    EXPECT_FLOAT_EQ(value, -4.0f);
    // Input (the analog source chosen): -512 on -4096..0.
    ASSERT_EQ(Get(mInVolume, kAudioLevelControlPropertyScalarValue, value), 0);
    EXPECT_FLOAT_EQ(value, 0.875f);
    ASSERT_EQ(Get(mInVolume, kAudioLevelControlPropertyDecibelValue, value), 0);
    EXPECT_FLOAT_EQ(value, -2.0f);

    // A scalar reaches both channels of the unit; the host hears both level
    // properties of the control.
    const size_t from = host.Notices().size();
    ASSERT_EQ(Set(mOutVolume, kAudioLevelControlPropertyScalarValue, Float32(0.5f)), 0);
    Settle();
    EXPECT_EQ(model->Volume(kOutUnit, 1), -4096);
    EXPECT_EQ(model->Volume(kOutUnit, 2), -4096);
    ASSERT_EQ(Get(mOutVolume, kAudioLevelControlPropertyScalarValue, value), 0);
    EXPECT_FLOAT_EQ(value, 0.5f);
    const std::vector<AudioObjectPropertySelector> heard = NoticedSince(from, mOutVolume);
    EXPECT_NE(std::find(heard.begin(), heard.end(), kAudioLevelControlPropertyScalarValue), heard.end());
    EXPECT_NE(std::find(heard.begin(), heard.end(), kAudioLevelControlPropertyDecibelValue), heard.end());

    // A level in dB goes through the volume curve to a scalar; the lowest
    // value of the curve sets the unit's minimum, the highest its maximum.
    AudioValueRange range{};
    ASSERT_EQ(Get(mInVolume, kAudioLevelControlPropertyDecibelRange, range), 0);
    ASSERT_EQ(Set(mInVolume, kAudioLevelControlPropertyDecibelValue, Float32(range.mMinimum)), 0);
    EXPECT_EQ(model->Volume(kAnalogUnit, 1), -4096);
    EXPECT_EQ(model->Volume(kAnalogUnit, 2), -4096);
    ASSERT_EQ(Set(mInVolume, kAudioLevelControlPropertyDecibelValue, Float32(range.mMaximum)), 0);
    EXPECT_EQ(model->Volume(kAnalogUnit, 1), 0);
    ASSERT_EQ(Get(mInVolume, kAudioLevelControlPropertyScalarValue, value), 0);
    EXPECT_FLOAT_EQ(value, 1.0f);

    // A level that is no number is refused, either way; the unit keeps its level.
    for (AudioObjectPropertySelector selector : {kAudioLevelControlPropertyScalarValue,
                                                 kAudioLevelControlPropertyDecibelValue})
        EXPECT_EQ(Set(mInVolume, selector, std::nanf("")), kAudioHardwareIllegalOperationError);
    EXPECT_EQ(model->Volume(kAnalogUnit, 1), 0);
}

// A level set in decibels is that level on the unit, or the nearest one its
// range holds, on both channels. The control's range and conversions are the
// unit's, so the scalar and the decibel read of a level convert into each
// other. The output unit spans -32..0 dB (-8192..0 in steps of 1/256 dB).
TEST_F(ServerControlsTest, ALevelSetInDecibelsIsThatLevelOnTheUnit)
{
    AudioValueRange range{};
    ASSERT_EQ(Get(mOutVolume, kAudioLevelControlPropertyDecibelRange, range), 0);
    EXPECT_EQ(range.mMinimum, -32.0);
    EXPECT_EQ(range.mMaximum, 0.0);
    struct Case {
        Float32 asked;
        int16_t unit; // both channels afterwards
    };
    const Case cases[] = {{-16.0f, -4096}, {-8.0f, -2048}, {-24.0f, -6144}, {-16.3f, -4173}, {-40.0f, -8192}, {3.0f, 0}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.asked);
        ASSERT_EQ(Set(mOutVolume, kAudioLevelControlPropertyDecibelValue, c.asked), 0);
        EXPECT_EQ(model->Volume(kOutUnit, 1), c.unit);
        EXPECT_EQ(model->Volume(kOutUnit, 2), c.unit);
        Float32 db = 1, scalar = -1;
        ASSERT_EQ(Get(mOutVolume, kAudioLevelControlPropertyDecibelValue, db), 0);
        ASSERT_EQ(Get(mOutVolume, kAudioLevelControlPropertyScalarValue, scalar), 0);
        EXPECT_EQ(db, Float32(c.unit) / 256.0f);
        EXPECT_FLOAT_EQ(scalar, Float32(c.unit + 8192) / 8192.0f);
        // The host's conversions of one read give the other.
        Float32 converted = scalar;
        ASSERT_EQ(Get(mOutVolume, kAudioLevelControlPropertyConvertScalarToDecibels, converted), 0);
        EXPECT_EQ(converted, db);
        converted = db;
        ASSERT_EQ(Get(mOutVolume, kAudioLevelControlPropertyConvertDecibelsToScalar, converted), 0);
        EXPECT_EQ(converted, scalar);
    }
}

TEST_F(ServerControlsTest, MuteIsReadAndSetOnTheUnit)
{
    struct Case {
        const char* name;
        AudioObjectID* control;
        uint16_t unit;
        UInt32 before;
    };
    const Case cases[] = {{"output", &mOutMute, kOutUnit, 0}, {"input", &mInMute, kAnalogUnit, 1}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_TRUE(Has(*c.control, kAudioBooleanControlPropertyValue));
        UInt32 mute = 7;
        ASSERT_EQ(Get(*c.control, kAudioBooleanControlPropertyValue, mute), 0);
        EXPECT_EQ(mute, c.before);
        const size_t from = host.Notices().size();
        ASSERT_EQ(Set(*c.control, kAudioBooleanControlPropertyValue, UInt32(!c.before)), 0);
        Settle();
        EXPECT_EQ(model->Mute(c.unit, 0), !c.before);
        ASSERT_EQ(Get(*c.control, kAudioBooleanControlPropertyValue, mute), 0);
        EXPECT_EQ(mute, UInt32(!c.before));
        // The mute setter announces the control's two level values, as the
        // level setters do.
        const std::vector<AudioObjectPropertySelector> heard = NoticedSince(from, *c.control);
        EXPECT_NE(std::find(heard.begin(), heard.end(), kAudioLevelControlPropertyScalarValue), heard.end());
        EXPECT_NE(std::find(heard.begin(), heard.end(), kAudioLevelControlPropertyDecibelValue), heard.end());
    }
}

TEST_F(ServerControlsTest, DataSourcesAreTheSelectorsInputsAndAChoiceReachesTheUnit)
{
    std::vector<UInt32> items(4, 0);
    const AudioObjectPropertyAddress available{kAudioSelectorControlPropertyAvailableItems,
                                               kAudioObjectPropertyScopeGlobal, 0};
    UInt32 size = 0;
    ASSERT_EQ(host.Calls().GetPropertyData(host.Driver(), mInSource, 0, &available, 0, nullptr, 16, &size,
                                           items.data()),
              0);
    ASSERT_EQ(size, 12u);
    EXPECT_EQ(items[0], 1u);
    EXPECT_EQ(items[2], 3u);
    EXPECT_EQ(ItemName(mInSource, 1), "Analog");
    EXPECT_EQ(ItemName(mInSource, 2), "S/PDIF");
    EXPECT_EQ(ItemName(mInSource, 3), "Optical");
    EXPECT_EQ(ItemName(mOutSource, 1), "Output");
    UInt32 current = 0;
    ASSERT_EQ(Get(mInSource, kAudioSelectorControlPropertyCurrentItem, current), 0);
    EXPECT_EQ(current, 1u);

    // The choice is a configuration change the host performs; the selector
    // unit follows.
    ChooseInputSource(3);
}

// Each control answers its own class's properties only: a level, a mute
// value or a current item addressed to a control of another class is
// unknown there (not settable, not read, not set), and no other control of
// the device changes for it. Before, a level addressed to a mute or a data
// source control was the output's level: read from it and set on it.
TEST_F(ServerControlsTest, AControlRefusesAnotherClassesProperty)
{
    struct Case {
        const char* name;
        AudioObjectID* control;
        AudioObjectPropertySelector selector;
    };
    const Case cases[] = {
        {"a level on the input mute", &mInMute, kAudioLevelControlPropertyScalarValue},
        {"a level in decibels on the input source", &mInSource, kAudioLevelControlPropertyDecibelValue},
        {"a level on the output source", &mOutSource, kAudioLevelControlPropertyScalarValue},
        {"a mute value on the input level", &mInVolume, kAudioBooleanControlPropertyValue},
        {"a mute value on the input source", &mInSource, kAudioBooleanControlPropertyValue},
        {"a current item on the output level", &mOutVolume, kAudioSelectorControlPropertyCurrentItem},
        {"a current item on the output mute", &mOutMute, kAudioSelectorControlPropertyCurrentItem},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const size_t requests = host.ConfigurationRequests().size();
        const AudioObjectPropertyAddress address{c.selector, kAudioObjectPropertyScopeGlobal, 0};
        Boolean settable = false;
        EXPECT_EQ(host.Calls().IsPropertySettable(host.Driver(), *c.control, 0, &address, &settable),
                  kAudioHardwareUnknownPropertyError);
        EXPECT_FALSE(Has(*c.control, c.selector));
        UInt32 read = 0;
        EXPECT_EQ(Get(*c.control, c.selector, read), kAudioHardwareUnknownPropertyError);
        const OSStatus answer = c.selector == kAudioBooleanControlPropertyValue ||
                                        c.selector == kAudioSelectorControlPropertyCurrentItem
                                    ? Set(*c.control, c.selector, UInt32(2))
                                    : Set(*c.control, c.selector, Float32(0.25f));
        EXPECT_EQ(answer, kAudioHardwareUnknownPropertyError);
        Settle();
        EXPECT_EQ(model->Volume(kOutUnit, 1), -1024) << "the output level changed";
        EXPECT_EQ(model->Volume(kAnalogUnit, 1), -512) << "the input level changed";
        EXPECT_EQ(model->Mute(kOutUnit, 0), 0) << "the output mute changed";
        EXPECT_EQ(model->Mute(kAnalogUnit, 0), 1) << "the input mute changed";
        EXPECT_EQ(host.ConfigurationRequests().size(), requests) << "a source was asked for";
    }
}

// Another client changes the controls through the kernel (the change
// protocol on the kernel's record, then the request): the values read are
// the kernel's at once, and the host is told to read each kind again.
TEST_F(ServerControlsTest, AnotherClientsControlsAreTold)
{
    io_service_t service = sim::rig::CopyFirstDriverService();
    DriverConnection other(service);
    EXPECT_EQ(IOObjectRelease(service), KERN_SUCCESS);
    ASSERT_TRUE(other.ioIsOpen());
    auto change = [&](uint32_t request, auto edit) {
        DriverSM& block = *other.m_pDriverSM;
        block.mSavedControls = block.mControls;
        edit(block.mControls);
        other.mDispatch.body.words[0] = 0; // applied, not only told
        return other.callDriver(request);
    };
    struct Case {
        const char* name;
        uint32_t request;
        std::function<void(XsDeviceControls&)> edit;
        std::vector<std::pair<AudioObjectID*, AudioObjectPropertySelector>> told;
        std::function<bool()> inForce; // the unit and the control as the host reads it
    };
    const Case cases[] = {
        {"the output level", Req_UpdateVolumeStatus,
         [](XsDeviceControls& c) { c.cOut.cEndpoints[0].cVolume[0].cur = c.cOut.cEndpoints[0].cVolume[1].cur = -2048; },
         {{&mOutVolume, kAudioLevelControlPropertyScalarValue}, {&mOutVolume, kAudioLevelControlPropertyDecibelValue}},
         [&] {
             Float32 db = 0;
             return model->Volume(kOutUnit, 1) == -2048 && Get(mOutVolume, kAudioLevelControlPropertyDecibelValue, db) == 0 &&
                    db == -8.0f;
         }},
        {"the output mute", Req_UpdateMuteStatus, [](XsDeviceControls& c) { c.cOut.cEndpoints[0].iMute = 1; },
         {{&mOutMute, kAudioBooleanControlPropertyValue}},
         [&] {
             UInt32 mute = 0;
             return model->Mute(kOutUnit, 0) == 1 && Get(mOutMute, kAudioBooleanControlPropertyValue, mute) == 0 && mute == 1;
         }},
        {"the input source", Req_UpdateDataSourceSelector, [](XsDeviceControls& c) { c.cIn.iSelector = 1 << 1; },
         {{&mInSource, kAudioSelectorControlPropertyCurrentItem}, {&mInVolume, kAudioLevelControlPropertyScalarValue}},
         [&] {
             UInt32 item = 0;
             return model->Selector(kSelectorUnit) == 2 &&
                    Get(mInSource, kAudioSelectorControlPropertyCurrentItem, item) == 0 && item == 2;
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const size_t from = host.Notices().size();
        ASSERT_TRUE(change(c.request, c.edit));
        EXPECT_TRUE(rig.RunUntil(c.inForce, 3000));
        for (const auto& told : c.told) {
            EXPECT_TRUE(rig.RunUntil(
                [&] {
                    Settle();
                    const std::vector<AudioObjectPropertySelector> heard = NoticedSince(from, *told.first);
                    return std::find(heard.begin(), heard.end(), told.second) != heard.end();
                },
                3000))
                << "the host was not told";
        }
    }
}

// A level or mute the kernel does not take answers an error, and the
// control goes on reporting the kernel's value (its record, as the unit
// holds it). The kernel refuses every control change once another client
// has put the device into firmware-update mode; the server's device hears of
// that on its plug-in's queue, held here so that the sets come first.
TEST_F(ServerControlsTest, ALevelOrMuteTheKernelRefusesAnswersAnErrorAndTheKernelsValueStays)
{
    const audioserver::test::KernelRefusing refusing;
    ASSERT_TRUE(refusing.Refusing()) << "firmware-update mode not entered";
    const XsDeviceControls& kernel = refusing.Kernel().mControls;
    const XsEndpoint& out = kernel.cOut.cEndpoints[0];
    const XsEndpoint& analog = kernel.cIn.cEndpoints[0];
    struct Case {
        const char* name;
        AudioObjectID* control;
        AudioObjectPropertySelector selector;
        Float32 asked;    // a level, or a mute value
        Float32 reported; // before and after
        std::function<bool()> kept; // the kernel's record and the unit as they were
    };
    const Case cases[] = {
        {"the output level", &mOutVolume, kAudioLevelControlPropertyScalarValue, 0.25f, 0.875f,
         [&] { return out.cVolume[0].cur == -1024 && out.cVolume[1].cur == -1024 && model->Volume(kOutUnit, 2) == -1024; }},
        {"the input level in decibels", &mInVolume, kAudioLevelControlPropertyDecibelValue, -30.0f, -2.0f,
         [&] { return analog.cVolume[0].cur == -512 && model->Volume(kAnalogUnit, 1) == -512; }},
        {"the output mute", &mOutMute, kAudioBooleanControlPropertyValue, 1, 0,
         [&] { return out.iMute == 0 && model->Mute(kOutUnit, 0) == 0; }},
        {"the input mute", &mInMute, kAudioBooleanControlPropertyValue, 0, 1,
         [&] { return analog.iMute == 1 && model->Mute(kAnalogUnit, 0) == 1; }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const bool mute = c.selector == kAudioBooleanControlPropertyValue;
        const OSStatus answer = mute ? Set(*c.control, c.selector, UInt32(c.asked)) : Set(*c.control, c.selector, c.asked);
        EXPECT_EQ(answer, kAudioHardwareIllegalOperationError) << "a refused set answered " << answer;
        Settle();
        Float32 level = -1;
        UInt32 on = 7;
        ASSERT_EQ(mute ? Get(*c.control, c.selector, on) : Get(*c.control, c.selector, level), 0);
        EXPECT_EQ(mute ? Float32(on) : level, c.reported) << "the control reports what the kernel does not run";
        EXPECT_TRUE(c.kept()) << "the kernel's record or the unit changed";
    }
}

// The layout of a six-channel output unit, each channel with a level (and
// an input of a master mute only).
class ServerControlsOnASixChannelUnitTest : public ServerControlsTest {
protected:
    uint16_t Product() const override { return 0x0B09; }
    std::string Units() const override
    {
        return "feature unit=0x0200 channels=6 min=-8192 max=0 volume=-1024 mute=0\n"
               "feature unit=0x0500 channels=0 min=-2048 max=0 volume=0 mute=0\n";
    }
};

// A level set either way reaches every channel of the unit, in one request.
TEST_F(ServerControlsOnASixChannelUnitTest, ALevelReachesEveryChannelOfTheUnit)
{
    struct Case {
        AudioObjectPropertySelector selector;
        Float32 value;
        int16_t unit;
    };
    const Case cases[] = {{kAudioLevelControlPropertyScalarValue, 0.5f, -4096},
                          {kAudioLevelControlPropertyDecibelValue, -8.0f, -2048}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.value);
        ASSERT_EQ(Set(mOutVolume, c.selector, c.value), 0);
        for (uint8_t channel = 1; channel <= 6; ++channel)
            EXPECT_EQ(model->Volume(kOutUnit, channel), c.unit) << "channel " << int(channel);
    }
}

// A selector the device starts on its second input.
class ServerControlsOnTheSecondSourceTest : public ServerControlsTest {
protected:
    unsigned SelectorStart() const override { return 2; }
};

// The selector's current item is the kernel's selection, read from its
// record: the second input reads 2 from the start, and the host's choice of
// the first is asked for and reaches the unit.
TEST_F(ServerControlsOnTheSecondSourceTest, TheCurrentItemIsTheKernelsSelection)
{
    ASSERT_EQ(model->Selector(kSelectorUnit), 2);
    UInt32 current = 0;
    ASSERT_EQ(Get(mInSource, kAudioSelectorControlPropertyCurrentItem, current), 0);
    EXPECT_EQ(current, 2u);
    ChooseInputSource(1);
}

} // namespace
