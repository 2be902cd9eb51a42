// The device's properties as the Core Audio server reads them on the
// full-stack rig: through the driver's interface entries, for the device, its
// two streams and its six controls, with the client's process named through
// the process table.
#include "drivers/audioserver/Plug-In/JvASPlugInDevice.h"
#include "drivers/audioserver/Plug-In/JvASPlugInDriverInterface.h"
#include "drivers/audioserver/Plug-In/JvASPlugInObjectMap.h"
#include "drivers/audioserver/Plug-In/JvASPlugInPlugIn.h"
#include "drivers/audioserver/Plug-In/testing/DeviceRef.h"
#include "drivers/audioserver/Plug-In/testing/DriverUnload.h"
#include "drivers/audioserver/Plug-In/testing/FirmwareUpdaterLoad.h"
#include "drivers/audioserver/Plug-In/testing/KernelRefusing.h"
#include "drivers/common/DriverIdentifiers.h"
#include "platform/coreaudio/AudioDeviceProperties.h"
#include "platform/coreaudio/CADispatchQueue.h"
#include "platform/iokit/IOReturn.h"
#include "platform/iokit/testing/IOKitTesting.h"
#include "platform/coreaudio/testing/PlugInHost.h"
#include "platform/corefoundation/CFData.h"
#include "platform/corefoundation/CFDictionary.h"
#include "platform/corefoundation/CFNumber.h"
#include "platform/corefoundation/CFString.h"
#include "platform/corefoundation/CFURL.h"
#include "platform/system/Log.h"
#include "platform/system/ProcessTable.h"
#include "sim/rig/FullStackRig.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <string>
#include <thread>
#include <unistd.h>
#include <vector>

namespace {

using platform::coreaudio::test::PlugInHost;
using audioserver::test::DeviceRef;
using sim::rig::FullStackRig;
using sim::rig::RigOptions;
using sim::rig::ServiceMode;

constexpr AudioObjectPropertyScope kGlob = kAudioObjectPropertyScopeGlobal;
constexpr AudioObjectPropertyScope kIn = kAudioObjectPropertyScopeInput;
constexpr AudioObjectPropertyScope kOut = kAudioObjectPropertyScopeOutput;
// The answer expected for a device read by a client named like "itch", and for a read of a device
// that is not active.
constexpr OSStatus kStop = kAudioHardwareNotRunningError;
// The answer expected when a buffer, a value or a qualifier has the wrong number of bytes for its
// property.
constexpr OSStatus kSize = kAudioHardwareBadPropertySizeError;
// The answer expected for a property the object does not have at the address asked, and for
// setting one that is read-only.
constexpr OSStatus kWho = kAudioHardwareUnknownPropertyError;
constexpr OSStatus kObj = kAudioHardwareBadObjectError;

// Client processes by the names the process table gives them.
constexpr pid_t kTraktor = 0x7fff0001, kCubase = 0x7fff0002, kCubaseLower = 0x7fff0003, kItch = 0x7fff0004,
                kUIServer = 0x7fff0005, kProTools = 0x7fff0006, kPlain = 0x7fff0007;

// Names the mode alone, so the rig's other options keep their defaults. The tests below count on
// the synthesizer being there and reach it through rig.Synth().
RigOptions Threads()
{
    return RigOptions{ServiceMode::Threads};
}


// One read through the GetPropertyData entry.
struct Read {
    // What the entry returned. The other two members mean something only after this has been
    // checked, since a refused read may leave them as they were filled.
    OSStatus status = 0;
    // Starts at a value no list or property here has, so a read that forgets to report its size is
    // told apart from one that reports 0.
    UInt32 size = 0xDEAD;
    // The caller's buffer, 8 bytes longer than the size told to the driver. The tail keeps its
    // fill unless the driver writes too far.
    std::vector<uint8_t> bytes;
    // Reads the 32-bit word at the given index, so U32(1) covers bytes 4 to 7. There is no bounds
    // check: the index must lie within the bytes asked for. Copying with memcpy avoids reading the
    // byte buffer through a pointer of another type.
    UInt32 U32(size_t index = 0) const
    {
        UInt32 value = 0;
        std::memcpy(&value, bytes.data() + 4 * index, 4);
        return value;
    }
    // Copies the first bytes out as a T, which must not be larger than the buffer. For a CF
    // reference this copies the pointer without retaining it, so calling it twice still leaves one
    // reference to release.
    template <class T> T As() const
    {
        T value;
        std::memcpy(&value, bytes.data(), sizeof value);
        return value;
    }
    // The CFString the read handed over, released.
    std::string TakeString() const
    {
        // The driver hands over a reference the reader owns, so this may run once per read; a
        // second call would use a string already released. Text that is not ASCII, or longer than
        // the 255 characters that fit before the terminator, fails the expectation.
        CFStringRef string = As<CFStringRef>();
        char text[256] = {};
        EXPECT_TRUE(CFStringGetCString(string, text, sizeof text, kCFStringEncodingASCII));
        CFRelease(string);
        return text;
    }
};

// The selector of a four-character text.
AudioObjectPropertySelector Code(const char* text)
{
    // The first character lands in the highest byte: "JvMM" gives 0x4A764D4D. The casts to uint8_t
    // keep a character above 0x7F from being sign-extended over its neighbours. The text must have
    // at least four characters.
    return UInt32(uint8_t(text[0])) << 24 | UInt32(uint8_t(text[1])) << 16 | UInt32(uint8_t(text[2])) << 8 |
           UInt32(uint8_t(text[3]));
}

// Takes over the reference and releases it, so it is called once for each value read. The value
// must be a number that fits 32 bits without loss, otherwise the expectation fails.
SInt32 NumberOf(CFTypeRef number)
{
    SInt32 value = 0;
    EXPECT_TRUE(CFNumberGetValue(static_cast<CFNumberRef>(number), kCFNumberSInt32Type, &value));
    CFRelease(number);
    return value;
}

// Shared ground for the property tests. SetUp names the client processes but loads nothing; a test
// calls Load, or loads in its own way and then calls FindDevice. After that the helpers Has,
// Settable, Size, Get and Set go straight to the driver's entries, with the object IDs FindDevice
// worked out.
class ServerPropertiesTest : public ::testing::Test {
protected:
    // Declared before the host, so it outlives the host when the fixture is destroyed.
    FullStackRig rig{Threads()};
    PlugInHost host;
    // The device, then its sub-objects in the order it draws their IDs.
    AudioObjectID kDevice = 0, kInStream = 0, kOutStream = 0, kInVolume = 0, kOutVolume = 0, kInSource = 0,
                  kOutSource = 0, kInMute = 0, kOutMute = 0;

    // Fills in the IDs from the host's device list. It needs exactly one device, and it does not
    // ask the driver for the sub-objects: their IDs are computed, whether or not the objects exist
    // yet.
    void FindDevice()
    {
        const std::vector<AudioObjectID> devices = host.DeviceList();
        ASSERT_EQ(devices.size(), 1u);
        kDevice = devices[0];
        AudioObjectID* sub[] = {&kInStream, &kOutStream, &kInVolume, &kOutVolume,
                                &kInSource, &kOutSource, &kInMute,   &kOutMute};
        // The sub-objects follow the device in consecutive IDs. With device 2 the input stream is
        // 3, the output stream 4, the volumes 5 and 6, the sources 7 and 8, and the mutes 9 and
        // 10. If the device drew its IDs in another order, the tests would address the wrong
        // objects, so the array above must match that order.
        for (AudioObjectID i = 0; i < 8; ++i)
            *sub[i] = kDevice + 1 + i;
    }

    void SetUp() override
    {
        // The names differ in just the ways the tests look at: "Cubase" in two spellings, "itch"
        // in mixed case inside a longer name, and one name that gets no special answer.
        const struct {
            pid_t pid;
            const char* name;
        } clients[] = {{kTraktor, "traktor pro 3"}, {kCubase, "Cubase 10.5"},         {kCubaseLower, "cubase 10.5"},
                       {kItch, "Serato iTcH"},    {kUIServer, "SystemUIServer"},    {kProTools, "Pro Tools Express"},
                       {kPlain, "Audio Hijack"}};
        for (const auto& c : clients)
            platform::proc::InjectProcess(c.pid, c.name);
    }
    void TearDown() override
    {
        // The driver goes first, while the injected names are still there for any lookup it makes
        // on the way out. Clearing the names keeps them from reaching the next test.
        audioserver::test::UnloadDriver(host);
        platform::proc::ClearInjectedProcesses();
    }

    // Brings the driver up to the point where its device can be read. An ASSERT that fails in here
    // ends this function and marks the test failed, but does not by itself return from the test
    // that called it.
    void Load()
    {
        ASSERT_EQ(host.Load(&JvASPlugInCreate), 0);
        // Comes before the wait because the condition waited for needs the device's ID.
        FindDevice();
        ASSERT_TRUE(rig.RunUntil([&] { return audioserver::test::DeviceInitialized(kDevice); }, 2000));
    }

    // Asks as process 0. The driver's answer is a Boolean, so an unknown object and an absent
    // property both come back as false.
    bool Has(AudioObjectID id, AudioObjectPropertySelector selector, AudioObjectPropertyScope scope = kGlob,
             AudioObjectPropertyElement element = 0) const
    {
        const AudioObjectPropertyAddress address{selector, scope, element};
        return host.Calls().HasProperty(host.Driver(), id, 0, &address);
    }
    // The flag is passed through untouched, so a caller can preset it and see whether the driver
    // wrote it.
    OSStatus Settable(AudioObjectID id, AudioObjectPropertySelector selector, Boolean& settable,
                      AudioObjectPropertyScope scope = kGlob) const
    {
        const AudioObjectPropertyAddress address{selector, scope, 0};
        return host.Calls().IsPropertySettable(host.Driver(), id, 0, &address, &settable);
    }
    // Asks for the size without a qualifier, at element 0.
    OSStatus Size(AudioObjectID id, AudioObjectPropertySelector selector, UInt32& size,
                  AudioObjectPropertyScope scope = kGlob) const
    {
        const AudioObjectPropertyAddress address{selector, scope, 0};
        return host.Calls().GetPropertyDataSize(host.Driver(), id, 0, &address, 0, nullptr, &size);
    }
    // Sets at the global scope and element 0. For a property that holds a CF object the data is
    // the address of the reference and the size is 8, the size of the reference and not of what it
    // refers to.
    OSStatus Set(AudioObjectID id, AudioObjectPropertySelector selector, UInt32 dataSize, const void* data,
                 pid_t pid = 0) const
    {
        const AudioObjectPropertyAddress address{selector, kGlob, 0};
        return host.Calls().SetPropertyData(host.Driver(), id, pid, &address, 0, nullptr, dataSize, data);
    }
    // A private property's number as read (-99: refused), and set.
    SInt32 ReadNumber(const char* code) const
    {
        Read read = Get(kDevice, Code(code), 8);
        EXPECT_EQ(read.status, 0) << code;
        return read.status == 0 ? NumberOf(read.As<CFTypeRef>()) : -99;
    }
    // The number is released as soon as the call returns, so a setter that wants to keep it has to
    // copy the value or take a reference of its own.
    OSStatus SetNumber(const char* code, SInt32 value) const
    {
        CFNumberRef number = CFNumberCreate(nullptr, kCFNumberSInt32Type, &value);
        const OSStatus status = Set(kDevice, Code(code), 8, &number);
        CFRelease(number);
        return status;
    }
    // Every request queued so far has reached the host.
    static void DrainGlobalQueue() { CADispatchQueue::GetGlobalSerialQueue().Dispatch(true, [] {}); }
    // Every read in these tests goes through here. The optional arguments cover the rarer cases:
    // the client's process, an element, a qualifier, and input that the driver reads from the data
    // buffer before writing its answer there.
    Read Get(AudioObjectID id, AudioObjectPropertySelector selector, UInt32 dataSize,
             AudioObjectPropertyScope scope = kGlob, pid_t pid = 0, AudioObjectPropertyElement element = 0,
             UInt32 qualifierSize = 0, const void* qualifier = nullptr, const void* input = nullptr) const
    {
        const AudioObjectPropertyAddress address{selector, scope, element};
        Read read;
        // The driver is told dataSize, but the buffer has 8 bytes more, all filled with 0xEE. A
        // test can thus see whether a refused read wrote anything and whether a write ran past the
        // size offered. The extra bytes also keep As() within the buffer when a reference is read
        // after a short request.
        read.bytes.assign(dataSize + 8, 0xEE);
        // Used for AudioValueTranslation, which carries pointers in as well as out. The input must
        // hold dataSize bytes, as that many are copied.
        if (input)
            std::memcpy(read.bytes.data(), input, dataSize);
        read.status = host.Calls().GetPropertyData(host.Driver(), id, pid, &address, qualifierSize, qualifier,
                                                   dataSize, &read.size, read.bytes.data());
        return read;
    }
};

// Presence, settability, size and the value of a fixed-size read, for the
// device, both streams and the controls; a buffer one byte short fails.
TEST_F(ServerPropertiesTest, OneTableOfPresenceSizesAndValues)
{
    Load();
    DeviceRef device(kDevice);
    const UInt32 usb = kAudioDeviceTransportTypeUSB;
    // Marks a row whose first word is not compared, because it is a pointer, part of a larger
    // value, or checked elsewhere. No row may expect this number as a real value.
    const UInt32 none = 0xFFFFFFFFu;
    struct Row {
        AudioObjectID id;
        AudioObjectPropertySelector selector;
        AudioObjectPropertyScope scope;
        bool settable;
        // Expected both from the size query and as the size the read reports.
        UInt32 size;
        UInt32 value; // first u32 of the read, `none` when not compared
        const char* shortLine; // logged for a buffer one byte short, or null
    };
    // The latencies, the safety offset and the time stamp period are taken from the device when
    // the table is built, which is why Load comes first. Sizes follow the Core Audio structures: a
    // stream format is 40 bytes, and a layout of two channels is a 12-byte head plus two
    // descriptions of 20 bytes, 52 in all. The layout's first word, its tag, is 0 because the
    // descriptions themselves say which channel is which.
    const Row rows[] = {
        {kDevice, kAudioObjectPropertyClass, kGlob, false, 4, kAudioDeviceClassID, nullptr},
        {kDevice, kAudioDevicePropertyTransportType, kGlob, false, 4, usb, "kAudioDevicePropertyTransportType for the device"},
        {kDevice, kAudioDevicePropertyClockDomain, kGlob, false, 4, 0, "kAudioDevicePropertyClockDomain for the device"},
        {kDevice, kAudioDevicePropertyDeviceIsAlive, kGlob, false, 4, 1, "kAudioDevicePropertyDeviceIsAlive for the device"},
        {kDevice, kAudioDevicePropertyDeviceIsRunning, kGlob, false, 4, 0, "kAudioDevicePropertyDeviceIsRunning for the device"},
        {kDevice, kAudioDevicePropertyDeviceCanBeDefaultDevice, kIn, false, 4, 1, "kAudioDevicePropertyDeviceCanBeDefaultDevice for the device"},
        {kDevice, kAudioDevicePropertyDeviceCanBeDefaultSystemDevice, kOut, false, 4, 1, "kAudioDevicePropertyDeviceCanBeDefaultSystemDevice for the device"},
        {kDevice, kAudioDevicePropertyLatency, kIn, false, 4, device->getLatency(true), "kAudioDevicePropertyLatency for the device"},
        {kDevice, kAudioDevicePropertyLatency, kOut, false, 4, device->getLatency(false), "kAudioDevicePropertyLatency for the device"},
        {kDevice, kAudioDevicePropertySafetyOffset, kIn, false, 4, device->getSafetyOffset(true), "kAudioDevicePropertySafetyOffset for the device"},
        {kDevice, kAudioDevicePropertyIsHidden, kGlob, false, 4, 0, "kAudioDevicePropertyIsHidden for the device"},
        {kDevice, kAudioDevicePropertyZeroTimeStampPeriod, kGlob, false, 4, device->ZeroTimeStampPeriod(), "kAudioDevicePropertyZeroTimeStampPeriod for the device"},
        {kDevice, kAudioDevicePropertyClockSource, kGlob, true, 4, none, "kAudioDevicePropertyClockSource for the device"},
        {kDevice, kAudioDevicePropertyNominalSampleRate, kGlob, true, 8, none, "kAudioDevicePropertyNominalSampleRate for the device"},
        {kDevice, kAudioDevicePropertyPreferredChannelsForStereo, kOut, false, 8, 1, "kAudioDevicePropertyPreferredChannelsForStereo for the device"},
        {kDevice, kAudioDevicePropertyPreferredChannelLayout, kOut, false, 52, 0, "kAudioDevicePropertyPreferredChannelLayout for the device"},
        {kDevice, kAudioDevicePropertyClockSources, kGlob, false, 4, 0, "kAudioDevicePropertyClockSources for the device"},
        {kDevice, kAudioDevicePropertyConfigurationApplication, kGlob, false, 8, none, "kAudioDevicePropertyConfigurationApplication for the device"},
        {kDevice, kAudioObjectPropertyName, kGlob, false, 8, none, nullptr},
        {kDevice, kAudioDevicePropertyModelUID, kGlob, false, 8, none, nullptr},
        {kInStream, kAudioObjectPropertyClass, kGlob, false, 4, kAudioStreamClassID, nullptr},
        {kOutStream, kAudioObjectPropertyBaseClass, kGlob, false, 4, kAudioObjectClassID, nullptr},
        {kOutStream, kAudioObjectPropertyOwner, kGlob, false, 4, kDevice, nullptr},
        {kInStream, kAudioStreamPropertyDirection, kGlob, false, 4, 1, "kAudioStreamPropertyDirection for the stream"},
        {kOutStream, kAudioStreamPropertyDirection, kGlob, false, 4, 0, "kAudioStreamPropertyDirection for the stream"},
        {kInStream, kAudioStreamPropertyTerminalType, kGlob, false, 4, kAudioStreamTerminalTypeDigitalAudioInterface, "kAudioStreamPropertyTerminalType for the stream"},
        {kOutStream, kAudioStreamPropertyStartingChannel, kGlob, false, 4, 1, "kAudioStreamPropertyStartingChannel for the stream"},
        {kInStream, kAudioStreamPropertyIsActive, kGlob, true, 4, 1, "kAudioStreamPropertyIsActive for the stream"},
        {kOutStream, kAudioStreamPropertyLatency, kGlob, false, 4, device->getLatency(false), nullptr},
        {kOutStream, kAudioStreamPropertyPhysicalFormat, kGlob, true, 40, none, "kAudioStreamPropertyPhysicalFormat for the stream"},
        {kInStream, kAudioStreamPropertyVirtualFormat, kGlob, true, 40, none, "kAudioStreamPropertyVirtualFormat for the stream"},
        {kInMute, kAudioObjectPropertyClass, kGlob, false, 4, kAudioMuteControlClassID, "kAudioObjectPropertyClass for the volume control"},
        {kInMute, kAudioObjectPropertyBaseClass, kGlob, false, 4, kAudioBooleanControlClassID, "kAudioObjectPropertyBaseClass for the volume control"},
        {kOutSource, kAudioObjectPropertyClass, kGlob, false, 4, kAudioDataSourceControlClassID, nullptr},
        {kOutSource, kAudioControlPropertyScope, kGlob, false, 4, kOut, "kAudioControlPropertyScope for the volume control"},
        {kInVolume, kAudioControlPropertyScope, kGlob, false, 4, kIn, nullptr},
        {kInVolume, kAudioObjectPropertyBaseClass, kGlob, false, 4, kAudioLevelControlClassID, nullptr},
        {kOutVolume, kAudioObjectPropertyClass, kGlob, false, 4, kAudioVolumeControlClassID, nullptr},
        {kOutMute, kAudioControlPropertyElement, kGlob, false, 4, 0, "kAudioControlPropertyElement for the volume control"},
        {kInSource, kAudioObjectPropertyOwner, kGlob, false, 4, kDevice, "kAudioObjectPropertyOwner for the volume control"},
        {kInSource, kAudioSelectorControlPropertyCurrentItem, kGlob, true, 4, 1, nullptr},
    };
    for (const Row& row : rows) {
        // Prints the selector's bytes as they lie in memory, so on a little-endian machine the
        // code shows backwards: 'clas' appears as "salc".
        SCOPED_TRACE(testing::Message() << row.id << " " << std::string(reinterpret_cast<const char*>(&row.selector), 4));
        EXPECT_TRUE(Has(row.id, row.selector, row.scope));
        // Neither of the driver's answers. bool() turns 2 into true, so a query that succeeds
        // without writing the flag fails in the rows that expect false.
        Boolean settable = 2;
        EXPECT_EQ(Settable(row.id, row.selector, settable, row.scope), 0);
        EXPECT_EQ(bool(settable), row.settable);
        UInt32 size = 0;
        EXPECT_EQ(Size(row.id, row.selector, size, row.scope), 0);
        EXPECT_EQ(size, row.size);

        Read read = Get(row.id, row.selector, row.size, row.scope);
        // The read must have worked before its bytes are compared or, further down, released as a
        // reference.
        ASSERT_EQ(read.status, 0);
        EXPECT_EQ(read.size, row.size);
        if (row.value != none) {
            EXPECT_EQ(read.U32(), row.value);
        }
        // The remaining 8-byte rows (the configuration application, the name and the model UID)
        // hand over CF references, which are released here. A new row with 8 bytes of plain data
        // must be excluded in this condition, or CFRelease gets a number for a pointer.
        if (row.size == 8 && row.selector != kAudioDevicePropertyNominalSampleRate &&
            row.selector != kAudioDevicePropertyPreferredChannelsForStereo)
            CFRelease(read.As<CFTypeRef>());

        // Opened after the full read, inside the loop, so the line looked for below comes from
        // this row's short read.
        platform::log::Capture log;
        // One byte short is the closest case to a fit: 3 bytes for a 4-byte value, 7 for a
        // reference, 51 for the layout. The refusal has to come before the first byte is written.
        Read shortRead = Get(row.id, row.selector, row.size - 1, row.scope);
        EXPECT_EQ(shortRead.status, kSize);
        EXPECT_EQ(shortRead.bytes[0], 0xEE) << "nothing written";
        if (row.shortLine) {
            EXPECT_TRUE(log.Contains(std::string("not enough space for the return value of ") + row.shortLine))
                << log.Text();
        }
    }
    // Values read from the device: the rate, the stereo pair, the layout.
    EXPECT_EQ(Get(kDevice, kAudioDevicePropertyNominalSampleRate, 8).As<Float64>(), 44100.0);
    // The second word is the right channel. The table has already checked the left one, 1, for the
    // output.
    EXPECT_EQ(Get(kDevice, kAudioDevicePropertyPreferredChannelsForStereo, 8, kIn).U32(1), 2u);
    // In 32-bit words: the tag is word 0, the bitmap word 1 and the number of descriptions word 2.
    // The first description starts at byte 12, word 3, and the second 20 bytes later at byte 32,
    // word 8; each begins with its channel label.
    Read layout = Get(kDevice, kAudioDevicePropertyPreferredChannelLayout, 52, kIn);
    EXPECT_EQ(layout.U32(2), 2u) << "two channel descriptions";
    EXPECT_EQ(layout.U32(3), kAudioChannelLabel_Left);
    EXPECT_EQ(layout.U32(8), kAudioChannelLabel_Right);
    EXPECT_EQ(Get(kDevice, kAudioDevicePropertyConfigurationApplication, 8).TakeString(), kTalvoControlCenterBundleID);
    // Both calls return references of their own, and TakeString releases each.
    EXPECT_EQ(Get(kDevice, kAudioDevicePropertyModelUID, 8).TakeString(),
              Get(kDevice, kAudioDevicePropertyDeviceUID, 8).TakeString());
    EXPECT_EQ(Get(kDevice, kAudioObjectPropertyManufacturer, 8).TakeString(), "Morvex");
    // The element is the channel, counted from 1, and the scope picks the direction.
    EXPECT_EQ(Get(kDevice, kAudioObjectPropertyElementName, 8, kOut, 0, 1).TakeString(), "OUT 1");
    Read icon = Get(kDevice, kAudioDevicePropertyIcon, 8);
    ASSERT_EQ(icon.status, 0);
    // Both uses of As() copy the same pointer, so the single release below balances the one
    // reference the read handed over.
    EXPECT_EQ(CFGetTypeID(icon.As<CFTypeRef>()), CFURLGetTypeID());
    CFRelease(icon.As<CFTypeRef>());
}

// Addresses a property does not have, and IDs of no object of the device.
TEST_F(ServerPropertiesTest, AbsentAddressesAndUnknownObjects)
{
    Load();
    const struct {
        AudioObjectID id;
        AudioObjectPropertySelector selector;
        AudioObjectPropertyScope scope;
        AudioObjectPropertyElement element;
    } absent[] = {
        {kDevice, kAudioDevicePropertyLatency, kGlob, 0},
        {kDevice, kAudioDevicePropertyLatency, kIn, 1},
        {kDevice, kAudioDevicePropertyPreferredChannelLayout, kGlob, 0},
        {kInStream, kAudioStreamPropertyDirection, kIn, 0},
        {kInStream, kAudioStreamPropertyDirection, kGlob, 1},
        {kInStream, kAudioDevicePropertyNominalSampleRate, kGlob, 0},
        {kInVolume, kAudioSelectorControlPropertyCurrentItem, kGlob, 0},
        {kInMute, kAudioSelectorControlPropertyAvailableItems, kGlob, 0},
        {kInSource, kAudioControlPropertyScope, kIn, 0},
        // The synthesizer has no feature unit: no level and no mute value.
        {kOutVolume, kAudioLevelControlPropertyScalarValue, kGlob, 0},
        {kInVolume, kAudioLevelControlPropertyDecibelRange, kGlob, 0},
        {kOutMute, kAudioBooleanControlPropertyValue, kGlob, 0},
    };
    // The size query is left out here; presence and the read must agree. The read offers 64 bytes,
    // more than the 52 of the layout, the largest fixed-size value in the list, so the refusal
    // cannot be put down to a lack of room.
    for (const auto& a : absent) {
        SCOPED_TRACE(testing::Message() << a.id << " " << std::string(reinterpret_cast<const char*>(&a.selector), 4));
        EXPECT_FALSE(Has(a.id, a.selector, a.scope, a.element));
        EXPECT_EQ(Get(a.id, a.selector, 64, a.scope, 0, a.element).status, kWho) << "refused at the entry";
    }
    // Every object has a class, so with this selector the ID is the one thing that can be wrong.
    // ID 0 is the unknown object, and kOutMute + 1 is the first ID after the last one the device
    // drew.
    const AudioObjectPropertyAddress address{kAudioObjectPropertyClass, kGlob, 0};
    EXPECT_FALSE(host.Calls().HasProperty(host.Driver(), 0, 0, &address));
    EXPECT_EQ(Get(0, kAudioObjectPropertyClass, 4).status, kObj);
    EXPECT_EQ(Get(kOutMute + 1, kAudioObjectPropertyClass, 4).status, kObj);
}

// The lists give as many items as fit and never fail on size.
TEST_F(ServerPropertiesTest, ListsAreCutToTheBuffer)
{
    Load();
    struct Case {
        AudioObjectID id;
        AudioObjectPropertySelector selector;
        AudioObjectPropertyScope scope;
        // The room offered, often not a whole number of items, to show that a partial item is left
        // out.
        UInt32 dataSize;
        // What the buffer must hold, in order, with 4 bytes for each item.
        std::vector<UInt32> items;
    };
    // IDs take 4 bytes, so 4 bytes hold one stream, 12 hold three controls, 6 hold one source item
    // and 3 hold nothing. The owned objects come as streams, volumes, mutes and sources, which is
    // not the order in which their IDs were drawn. An input or output scope keeps that direction's
    // objects, and a scope the lists do not know gives an empty list rather than an error.
    const std::vector<Case> cases = {
        {kDevice, kAudioDevicePropertyStreams, kGlob, 4, {kInStream}},
        {kDevice, kAudioDevicePropertyStreams, kGlob, 8, {kInStream, kOutStream}},
        {kDevice, kAudioDevicePropertyStreams, kOut, 100, {kOutStream}},
        {kDevice, kAudioDevicePropertyStreams, CoreAudioFourCC("play"), 100, {}},
        {kDevice, kAudioObjectPropertyOwnedObjects, kIn, 100, {kInStream, kInVolume, kInMute, kInSource}},
        {kDevice, kAudioObjectPropertyOwnedObjects, kIn, 3, {}},
        {kDevice, kAudioObjectPropertyOwnedObjects, kGlob, 100,
         {kInStream, kOutStream, kInVolume, kOutVolume, kInMute, kOutMute, kInSource, kOutSource}},
        {kDevice, kAudioObjectPropertyOwnedObjects, CoreAudioFourCC("play"), 100, {}},
        {kDevice, kAudioObjectPropertyControlList, kGlob, 12, {kInVolume, kOutVolume, kInMute}},
        {kDevice, kAudioDevicePropertyRelatedDevices, kGlob, 100, {kDevice}},
        {kDevice, kAudioDevicePropertyClockSources, kGlob, 8, {0, 0xFFFFFFFFu}},
        {kInSource, kAudioSelectorControlPropertyAvailableItems, kGlob, 6, {1}},
        {kInStream, kAudioObjectPropertyOwnedObjects, kGlob, 100, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.id << " " << std::string(reinterpret_cast<const char*>(&c.selector), 4)
                                        << " " << c.dataSize);
        Read read = Get(c.id, c.selector, c.dataSize, c.scope);
        ASSERT_EQ(read.status, 0);
        // The clock sources are the exception. With room for 8 bytes the second word reads back as
        // 0xFFFFFFFF, not as the fill 0xEEEEEEEE, but the size reported covers just the one
        // source.
        const UInt32 expectedSize = c.selector == kAudioDevicePropertyClockSources ? 4 : UInt32(4 * c.items.size());
        EXPECT_EQ(read.size, expectedSize);
        for (size_t i = 0; i < c.items.size(); ++i)
            EXPECT_EQ(read.U32(i), c.items[i]) << i;
    }
    UInt32 size = 0;
    // The size query agrees with the read for a scope that has no streams: success, and 0 bytes.
    EXPECT_EQ(Size(kDevice, kAudioDevicePropertyStreams, size, CoreAudioFourCC("play")), 0);
    EXPECT_EQ(size, 0u);
    // Unlike the other lists here, the clock sources refuse a buffer too small for one item: 3
    // bytes give an error where 3 bytes of owned objects gave an empty list.
    EXPECT_EQ(Get(kDevice, kAudioDevicePropertyClockSources, 3).status, kSize);

    // Sample rates: the size query's count, then a buffer of one and a half.
    ASSERT_EQ(Size(kDevice, kAudioDevicePropertyAvailableNominalSampleRates, size), 0);
    // A range is two Float64 values, 16 bytes, so this asks for at least two rates. The 40-byte
    // read below depends on that.
    ASSERT_GE(size, 32u);
    Read rates = Get(kDevice, kAudioDevicePropertyAvailableNominalSampleRates, size);
    EXPECT_EQ(rates.size, size);
    const auto* range = reinterpret_cast<const AudioValueRange*>(rates.bytes.data());
    // Each rate is given as a range of a single value; the first entry stands for this here.
    EXPECT_EQ(range[0].mMinimum, range[0].mMaximum);
    // 40 / 16 leaves two whole ranges, so 32 bytes are reported and the last 8 are not used. 15
    // bytes do not hold one range, which gives 0.
    EXPECT_EQ(Get(kDevice, kAudioDevicePropertyAvailableNominalSampleRates, 40).size, 32u);
    EXPECT_EQ(Get(kDevice, kAudioDevicePropertyAvailableNominalSampleRates, 15).size, 0u);
}

TEST_F(ServerPropertiesTest, StreamFormatsAreThePhysicalOnes)
{
    Load();
    DeviceRef device(kDevice);
    for (AudioObjectID stream : {kInStream, kOutStream}) {
        SCOPED_TRACE(stream);
        const bool isInput = stream == kInStream;
        Read physical = Get(stream, kAudioStreamPropertyPhysicalFormat, 40);
        ASSERT_EQ(physical.status, 0);
        const auto format = physical.As<AudioStreamBasicDescription>();
        EXPECT_EQ(format.mSampleRate, 44100.0);
        EXPECT_EQ(format.mFormatID, kAudioFormatLinearPCM);
        EXPECT_EQ(format.mBitsPerChannel, 32u);
        // The input stream shows at most two channels, however many the kernel runs, while the
        // output shows all the kernel runs. With six inputs in the kernel the input expects min(2,
        // 6) = 2.
        const UInt32 channels = isInput ? std::min(2u, device->ChannelSettings().iInChannels)
                                        : device->ChannelSettings().iOutChannels;
        EXPECT_EQ(format.mChannelsPerFrame, channels);
        // 32 bits are 4 bytes a sample and the channels are interleaved, so two channels make a
        // frame of 8 bytes.
        EXPECT_EQ(format.mBytesPerFrame, 4 * channels);
        // The virtual format reads as the physical one.
        Read virtualFormat = Get(stream, kAudioStreamPropertyVirtualFormat, 40);
        EXPECT_EQ(virtualFormat.size, 40u);
        EXPECT_EQ(std::memcmp(virtualFormat.bytes.data(), physical.bytes.data(), 40), 0);

        // The size of the physical list is used for the virtual list too, so both must offer the
        // same number of formats.
        UInt32 size = 0;
        ASSERT_EQ(Size(stream, kAudioStreamPropertyAvailablePhysicalFormats, size), 0);
        ASSERT_GE(size, 56u);
        // An AudioStreamRangedDescription is a 40-byte format and a 16-byte rate range, 56 bytes,
        // and the list is made of whole entries.
        ASSERT_EQ(size % 56, 0u);
        for (AudioObjectPropertySelector list :
             {kAudioStreamPropertyAvailablePhysicalFormats, kAudioStreamPropertyAvailableVirtualFormats}) {
            Read all = Get(stream, list, size);
            ASSERT_EQ(all.status, 0);
            EXPECT_EQ(all.size, size);
            const auto* entries = reinterpret_cast<const AudioStreamRangedDescription*>(all.bytes.data());
            for (UInt32 i = 0; i < size / 56; ++i) {
                // Each entry covers one rate: both ends of its range equal the rate in the format
                // itself.
                EXPECT_EQ(entries[i].mSampleRateRange.mMinimum, entries[i].mFormat.mSampleRate);
                EXPECT_EQ(entries[i].mSampleRateRange.mMaximum, entries[i].mFormat.mSampleRate);
            }
            // These lists are not cut to the buffer like the others. No room gives nothing, room
            // for exactly one entry gives one, and room for the whole list gives all of it.
            EXPECT_EQ(Get(stream, list, 0).size, 0u);
            EXPECT_EQ(Get(stream, list, 56).size, 56u) << "the current format alone";
            // 112 bytes hold two entries. With just two formats that would be the whole list and
            // rightly be filled, so the case is tried when there are more.
            if (size > 112) {
                EXPECT_EQ(Get(stream, list, 112).size, 0u) << "neither one nor all";
            }
            // A buffer larger than the list holds all of it.
            Read larger = Get(stream, list, size + 2 * 56 + 3);
            ASSERT_EQ(larger.status, 0);
            EXPECT_EQ(larger.size, size) << "the whole list into a larger buffer";
            EXPECT_EQ(std::memcmp(larger.bytes.data(), all.bytes.data(), size), 0);
        }
    }
}

TEST_F(ServerPropertiesTest, ClientsAreToldApartByProcessName)
{
    Load();
    // Taken from the device, so the expected names below are built from whatever the device calls
    // itself.
    const std::string name = DeviceRef(kDevice)->DeviceName();
    // The process decides two things separately. Traktor and Pro Tools get the suffix
    // "_CoreAudio", while the others, and a process that does not exist, get " (Core Audio)". The
    // transport is USB except for "Cubase" with a capital C; "cubase 10.5" is treated like any
    // other client, so that comparison minds the case.
    const struct {
        pid_t pid;
        std::string name;
        UInt32 transport;
    } clients[] = {
        {kTraktor, name + "_CoreAudio", kAudioDeviceTransportTypeUSB},
        {kProTools, name + "_CoreAudio", kAudioDeviceTransportTypeUSB},
        {kPlain, name + " (Core Audio)", kAudioDeviceTransportTypeUSB},
        {0x7ffffffe, name + " (Core Audio)", kAudioDeviceTransportTypeUSB}, // no such process
        {kCubase, name + " (Core Audio)", kAudioDeviceTransportTypeUnknownOther},
        {kCubaseLower, name + " (Core Audio)", kAudioDeviceTransportTypeUSB},
    };
    for (const auto& c : clients) {
        SCOPED_TRACE(c.pid);
        EXPECT_EQ(Get(kDevice, kAudioObjectPropertyName, 8, kGlob, c.pid).TakeString(), c.name);
        EXPECT_EQ(Get(kDevice, kAudioDevicePropertyTransportType, 4, kGlob, c.pid).U32(), c.transport);
    }
    // "itch" in any case: every device read fails, stream and control reads do not.
    for (AudioObjectPropertySelector selector :
         {kAudioObjectPropertyName, kAudioDevicePropertyNominalSampleRate, kAudioObjectPropertyClass})
        EXPECT_EQ(Get(kDevice, selector, 8, kGlob, kItch).status, kStop);
    EXPECT_EQ(Get(kInStream, kAudioStreamPropertyDirection, 4, kGlob, kItch).status, 0);
    EXPECT_EQ(Get(kInSource, kAudioSelectorControlPropertyCurrentItem, 4, kGlob, kItch).status, 0);

    // Data-source names: the device's name for item 0 and for SystemUIServer.
    DeviceRef device(kDevice);
    // The qualifier of the item's name: a 4-byte item number, passed by address.
    UInt32 item = 0;
    EXPECT_EQ(Get(kOutSource, kAudioSelectorControlPropertyItemName, 8, kGlob, 0, 0, 4, &item).TakeString(), name);
    for (UInt32 i : {1u, 9u})
        EXPECT_EQ(Get(kOutSource, kAudioSelectorControlPropertyItemName, 8, kGlob, kUIServer, 0, 4, &i).TakeString(),
                  name);
    item = 9; // past the count: the last source
    // Item 9 again, but now for an ordinary client, which gets a source's name instead of the
    // device's.
    Read last = Get(kOutSource, kAudioSelectorControlPropertyItemName, 8, kGlob, kPlain, 0, 4, &item);
    ASSERT_EQ(last.status, 0);
    // Called to release the string; which text a source has is not compared.
    last.TakeString();
    platform::log::Capture log;
    // The right item in 8 bytes instead of 4. The size of the qualifier is checked, not just its
    // value, and the refusal is logged.
    const UInt64 wide = 1;
    EXPECT_EQ(Get(kOutSource, kAudioSelectorControlPropertyItemName, 8, kGlob, 0, 0, 8, &wide).status, kSize);
    EXPECT_TRUE(log.Contains("wrong size for the qualifier of kAudioSelectorControlPropertyItemName"));
    // The item is the same one that was answered above, so the 7 bytes of room, one less than a
    // reference, are the reason for this refusal.
    EXPECT_EQ(Get(kOutSource, kAudioSelectorControlPropertyItemName, 7, kGlob, 0, 0, 4, &item).status, kSize);
}

TEST_F(ServerPropertiesTest, ClockSourceNames)
{
    Load();
    const struct {
        UInt32 id;
        UInt32 outSize;
        const char* name;
    } cases[] = {{0, 32, "Hardware"}, {0, 4, "Har"}, {1, 32, "internal"}, {5, 32, ""}};
    // The room for the text includes its terminator: "Hardware" in 4 bytes becomes "Har" and a
    // zero byte. Cutting the text is a success, and so is a name asked for an ID that is not in
    // the list.
    for (const auto& c : cases) {
        char out[40];
        // With the array full of 'x', a text left without its terminator would run on into the
        // fill and fail the comparison. The array is longer than the 32 bytes offered at most.
        std::memset(out, 'x', sizeof out);
        UInt32 id = c.id;
        // The structure points to the ID to translate and to the room for the text. It goes in
        // through the data buffer, so the size of the property is that of the structure, 32 bytes
        // with its padding, whatever the length of the name.
        AudioValueTranslation translation{&id, 4, out, c.outSize};
        Read read = Get(kDevice, kAudioDevicePropertyClockSourceNameForID, 32, kGlob, 0, 0, 0, nullptr, &translation);
        ASSERT_EQ(read.status, 0);
        EXPECT_EQ(read.size, 32u);
        EXPECT_STREQ(out, c.name);
    }
    // No ID to read: refused before anything is read.
    AudioValueTranslation noInput{nullptr, 4, nullptr, 0};
    EXPECT_EQ(Get(kDevice, kAudioDevicePropertyClockSourceNameForID, 32, kGlob, 0, 0, 0, nullptr, &noInput).status,
              kSize);
    UInt32 id = 0;
    // The pointer is good here but 3 bytes cannot hold an ID, so the size given with the pointer
    // is checked as well.
    AudioValueTranslation shortInput{&id, 3, nullptr, 0};
    EXPECT_EQ(Get(kDevice, kAudioDevicePropertyClockSourceNameForID, 32, kGlob, 0, 0, 0, nullptr, &shortInput).status,
              kSize);
}

// What a setter answers, and which configuration change it asks the host for
// (the host only records them here).
TEST_F(ServerPropertiesTest, SettersAnswerAndRequestConfigurationChanges)
{
    Load();
    // The host leaves the requests unanswered, so each stays with the device and can be looked up
    // through WaitingChange. Performing them would also change the rate and formats that the later
    // rows start from.
    host.AnswerConfigurationChanges(false);
    DeviceRef device(kDevice);
    // No request has this action number, so it can stand for a row that must ask for nothing.
    constexpr UInt64 kNone = ~0ull;
    // Builds a packed 32-bit format at 44100. Two channels make 2 x 4 = 8 bytes a frame, and a
    // packet is one frame.
    auto format = [](UInt32 channels, AudioFormatID id = kAudioFormatLinearPCM) {
        AudioStreamBasicDescription f{};
        f.mSampleRate = 44100;
        f.mFormatID = id;
        f.mFormatFlags = 12;
        f.mChannelsPerFrame = channels;
        f.mBitsPerChannel = 32;
        f.mBytesPerFrame = f.mBytesPerPacket = 4 * channels;
        f.mFramesPerPacket = 1;
        return f;
    };
    // One call of the setter: what is written, what it answers and what it asks of the host.
    struct Row {
        const char* what;
        AudioObjectID id;
        AudioObjectPropertySelector selector;
        std::vector<uint8_t> data;
        OSStatus status;
        UInt64 action; // kNone: nothing requested
        UInt64 number; // the number at the start of the record, for the requests that carry one
    };
    // Turns a value into the bytes handed to the setter. With size 0 they are the value's own;
    // otherwise the value is cut or padded with zeros. A format of 40 bytes thus becomes 39
    // without its last byte, or 41 with a zero at the end.
    auto bytes = [](const auto& value, size_t size = 0) {
        std::vector<uint8_t> out(size ? size : sizeof value, 0);
        std::memcpy(out.data(), &value, std::min(out.size(), sizeof value));
        return out;
    };
    // The size rules differ by property. A clock source is taken from 8 bytes as well but not from
    // 3, while a format must be exactly 40. Setting the rate already in force succeeds and asks
    // for nothing; setting a format asks even when it keeps the rate. A selector item out of the
    // list, 0 or 2 where 1 is the one item, is answered with the size error, and a read-only
    // property like one that does not exist.
    const Row rows[] = {
        {"the present rate", kDevice, kAudioDevicePropertyNominalSampleRate, bytes(44100.0), 0, kNone, 0},
        {"another rate", kDevice, kAudioDevicePropertyNominalSampleRate, bytes(48000.0), 0, 1, 48000},
        {"between rates", kDevice, kAudioDevicePropertyNominalSampleRate, bytes(44100.5), kAudioHardwareIllegalOperationError, kNone, 0},
        {"a rate not offered", kDevice, kAudioDevicePropertyNominalSampleRate, bytes(22050.0), kAudioHardwareIllegalOperationError, kNone, 0},
        {"a 4-byte rate", kDevice, kAudioDevicePropertyNominalSampleRate, bytes(44100.0f), kAudioHardwareBadPropertySizeError, kNone, 0},
        {"a clock source of 8 bytes", kDevice, kAudioDevicePropertyClockSource, bytes(UInt64(0)), 0, 9, 0},
        {"a 3-byte clock source", kDevice, kAudioDevicePropertyClockSource, bytes(UInt32(0), 3), kAudioHardwareBadPropertySizeError, kNone, 0},
        {"an input format", kInStream, kAudioStreamPropertyPhysicalFormat, bytes(format(2)), 0, 3, 44100},
        {"an input format wider than its reads", kInStream, kAudioStreamPropertyPhysicalFormat, bytes(format(4)), kAudioDeviceUnsupportedFormatError, kNone, 0},
        {"an output format not offered", kOutStream, kAudioStreamPropertyPhysicalFormat, bytes(format(8)), kAudioDeviceUnsupportedFormatError, kNone, 0},
        {"an output virtual format", kOutStream, kAudioStreamPropertyVirtualFormat, bytes(format(2)), 0, 3, 44100},
        {"a 39-byte format", kInStream, kAudioStreamPropertyPhysicalFormat, bytes(format(2), 39), kAudioHardwareBadPropertySizeError, kNone, 0},
        {"a 41-byte format", kInStream, kAudioStreamPropertyPhysicalFormat, bytes(format(2), 41), kAudioHardwareBadPropertySizeError, kNone, 0},
        {"a compressed format", kOutStream, kAudioStreamPropertyPhysicalFormat, bytes(format(2, CoreAudioFourCC("aac "))), kAudioDeviceUnsupportedFormatError, kNone, 0},
        {"the present item", kOutSource, kAudioSelectorControlPropertyCurrentItem, bytes(UInt32(1)), 0, kNone, 0},
        {"item 0", kOutSource, kAudioSelectorControlPropertyCurrentItem, bytes(UInt32(0)), kAudioHardwareBadPropertySizeError, kNone, 0},
        {"an item past the list", kInSource, kAudioSelectorControlPropertyCurrentItem, bytes(UInt32(2)), kAudioHardwareBadPropertySizeError, kNone, 0},
        {"a property the device lacks", kDevice, CoreAudioFourCC("nada"), bytes(UInt32(0)), kAudioHardwareUnknownPropertyError, kNone, 0},
        {"a property not settable", kDevice, kAudioDevicePropertyLatency, bytes(UInt32(0)), kAudioHardwareUnknownPropertyError, kNone, 0},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        // Requests pile up in the host from row to row, so each row is judged by what it adds.
        const size_t before = host.ConfigurationRequests().size();
        EXPECT_EQ(Set(row.id, row.selector, UInt32(row.data.size()), row.data.data()), row.status);
        // Requests travel through the global queue. Without waiting for it, a row that must ask
        // for nothing could pass before its request arrived.
        DrainGlobalQueue();
        const auto requests = host.ConfigurationRequests();
        if (row.action == kNone) {
            EXPECT_EQ(requests.size(), before);
            continue;
        }
        // There must be a new request before back() is read; otherwise the row would look at the
        // one before it.
        ASSERT_EQ(requests.size(), before + 1);
        EXPECT_EQ(requests.back().deviceID, kDevice);
        EXPECT_EQ(requests.back().action, row.action);
        // The request's own record, waiting for the host.
        const auto waiting = device->WaitingChange(requests.back().info);
        ASSERT_TRUE(waiting.has_value());
        EXPECT_EQ(waiting->action, row.action);
        EXPECT_TRUE(waiting->fromHost);
        const JvConfigChangeRequest& record = waiting->record;
        // A format request carries the direction and the whole description, compared byte for byte
        // with the data set. The number column plays no part for these rows.
        if (row.action == 3) {
            EXPECT_EQ(record.isInput, row.id == kInStream ? 1 : 0);
            EXPECT_EQ(std::memcmp(&record.format, row.data.data(), 40), 0);
        } else {
            // The rate request keeps an 8-byte number where the format would be, and the clock
            // source a 4-byte one. Starting from 0 matters for the latter, as the copy leaves the
            // upper 4 bytes alone.
            UInt64 number = 0;
            std::memcpy(&number, &record.format, row.action == 1 ? 8 : 4);
            EXPECT_EQ(number, row.number);
        }
    }

    // Null data is refused before it is read.
    for (AudioObjectID id : {kDevice, kInStream, kOutSource}) {
        const AudioObjectPropertySelector selector = id == kDevice    ? kAudioDevicePropertyNominalSampleRate
                                                     : id == kInStream ? kAudioStreamPropertyPhysicalFormat
                                                                       : kAudioSelectorControlPropertyCurrentItem;
        // Each size is the right one for its property, so the null pointer is the reason for the
        // refusal and not the size.
        const UInt32 size = id == kDevice ? 8 : id == kInStream ? 40 : 4;
        EXPECT_EQ(Set(id, selector, size, nullptr), kIOReturnInternalError) << id;
    }

    // A stream's active flag: set only when it differs, no request.
    const size_t before = host.ConfigurationRequests().size();
    // Off, off again, and then on with a value other than 1. Any value but 0 counts as on and
    // reads back as 1, so 2 turns into 1.
    for (UInt32 value : {0u, 0u, 2u}) {
        EXPECT_EQ(Set(kOutStream, kAudioStreamPropertyIsActive, 4, &value), 0);
        EXPECT_EQ(device->StreamActive(false), value != 0);
        EXPECT_EQ(Get(kOutStream, kAudioStreamPropertyIsActive, 4).U32(), value != 0 ? 1u : 0u);
    }
    EXPECT_TRUE(device->StreamActive(true)) << "the other stream keeps its flag";
    // 2 bytes are too few for the flag, even with a meaningful value.
    const UInt16 shortValue = 1;
    EXPECT_EQ(Set(kOutStream, kAudioStreamPropertyIsActive, 2, &shortValue), kAudioHardwareBadPropertySizeError);
    // Any request the flag might have caused must have arrived before the count is compared with
    // the one from before.
    DrainGlobalQueue();
    EXPECT_EQ(host.ConfigurationRequests().size(), before);
}

// A new rate end to end: the host performs the change, the kernel configures
// the synthesizer's endpoints for it, the host hears of the new rate and
// latencies, and IO runs at the new rate.
TEST_F(ServerPropertiesTest, SettingTheRateReachesTheSynthesizer)
{
    Load();
    DeviceRef device(kDevice);
    ASSERT_EQ(Get(kDevice, kAudioDevicePropertyNominalSampleRate, 8).As<Float64>(), 44100.0);
    // Notices from loading are left out by counting from here.
    const size_t notices = host.Notices().size();
    const Float64 rate = 48000;
    ASSERT_EQ(Set(kDevice, kAudioDevicePropertyNominalSampleRate, 8, &rate), 0);
    // The steps follow the change on its way: the queue hands the request to the host, the host
    // settles and performs it, and then the rig runs until the kernel has the new rate. Reading
    // the rate sooner could still give 44100.
    DrainGlobalQueue();
    host.Settle();
    ASSERT_TRUE(rig.RunUntil([&] { return device->ChannelSettings().iFrequency == 48000; }, 3000));
    EXPECT_EQ(Get(kDevice, kAudioDevicePropertyNominalSampleRate, 8).As<Float64>(), 48000.0);
    EXPECT_EQ(host.ConfigurationRequests().back().action, 1u);
    // Both directions must run at the new rate, as the device has one rate for input and output.
    EXPECT_EQ(rig.Synth().ToHost().Rate(), 48000u);
    EXPECT_EQ(rig.Synth().FromHost().Rate(), 48000u);
    // The host hears of the new rate and latencies (a new rate alone is
    // reported with both streams' formats).
    auto noticed = [&](AudioObjectID object, AudioObjectPropertySelector selector) {
        host.Settle();
        const auto all = host.Notices();
        for (size_t i = notices; i < all.size(); ++i)
            for (const AudioObjectPropertyAddress& a : all[i].addresses)
                if (all[i].objectID == object && a.mSelector == selector)
                    return true;
        return false;
    };
    // This one is waited for, because latencies are reported once the change has taken effect. The
    // three checks after it look once, so those notices must be there by then.
    EXPECT_TRUE(rig.RunUntil([&] { return noticed(kDevice, kAudioDevicePropertyLatency); }, 3000));
    EXPECT_TRUE(noticed(kDevice, kAudioDevicePropertyNominalSampleRate));
    EXPECT_TRUE(noticed(device->InputStreamID(), kAudioStreamPropertyPhysicalFormat));
    EXPECT_TRUE(noticed(device->OutputStreamID(), kAudioStreamPropertyPhysicalFormat));

    // IO at the new rate.
    const UInt32 frames = 256;
    // The offsets are read again after the change and not kept from before, since latencies may
    // differ at the new rate. The output runs its safety offset and two buffers, 512 frames,
    // ahead.
    ASSERT_EQ(host.StartIO(kDevice, 48000, frames, device->getSafetyOffset(true) + device->getLatency(true),
                           device->getSafetyOffset(false) + 2 * frames),
              0);
    // The reported widths and not the kernel's, because the host's buffers are as wide as the
    // streams say. An input reported as 2 channels needs 256 x 2 = 512 samples, even if the kernel
    // runs six.
    const unsigned in = device->ReportedChannelSettings().iInChannels;
    const unsigned out = device->ReportedChannelSettings().iOutChannels;
    std::vector<int32_t> input(frames * in), output(frames * out, 0);
    unsigned cycles = 0;
    PlugInHost::IOCycle cycle{};
    ASSERT_TRUE(rig.RunUntil(
        [&] {
            // Stops at 20 even if more cycles are due, so that the equality below can become true.
            while (cycles < 20 && host.NextCycleDue(kDevice, cycle)) {
                EXPECT_EQ(host.RunCycle(kDevice, cycle, input.data(), output.data()), 0);
                ++cycles;
            }
            return cycles == 20;
        },
        5000));
    EXPECT_EQ(host.StopIO(kDevice), 0);
}

// The formats a stream offers are the ones it takes: an input as narrow as
// its reads (the synthesizer's six inputs read as two), each format once.
// Every one offered, set, is the stream's format once the host has performed
// the change, and reaches the synthesizer; one not offered is refused.
TEST_F(ServerPropertiesTest, FormatsOfferedAreTheOnesTheStreamsTake)
{
    Load();
    DeviceRef device(kDevice);
    // Asks for the size, reads exactly that much and returns the formats without their rate
    // ranges. Each entry is copied out of the byte buffer before it is used.
    auto offered = [&](AudioObjectID stream) {
        UInt32 size = 0;
        EXPECT_EQ(Size(stream, kAudioStreamPropertyAvailablePhysicalFormats, size), 0);
        Read all = Get(stream, kAudioStreamPropertyAvailablePhysicalFormats, size);
        EXPECT_EQ(all.status, 0);
        EXPECT_EQ(all.size, size);
        std::vector<AudioStreamBasicDescription> formats;
        for (UInt32 i = 0; i < all.size / sizeof(AudioStreamRangedDescription); ++i) {
            AudioStreamRangedDescription entry;
            std::memcpy(&entry, all.bytes.data() + i * sizeof entry, sizeof entry);
            formats.push_back(entry.mFormat);
        }
        return formats;
    };
    // The format the stream reports at this moment, in its 40 bytes.
    auto inForce = [&](AudioObjectID stream) {
        Read read = Get(stream, kAudioStreamPropertyPhysicalFormat, 40);
        EXPECT_EQ(read.status, 0);
        return read.As<AudioStreamBasicDescription>();
    };
    for (AudioObjectID stream : {kInStream, kOutStream}) {
        SCOPED_TRACE(stream == kInStream ? "input" : "output");
        const std::vector<AudioStreamBasicDescription> formats = offered(stream);
        ASSERT_FALSE(formats.empty());
        for (size_t i = 0; i < formats.size(); ++i) {
            if (stream == kInStream) {
                EXPECT_LE(formats[i].mChannelsPerFrame, 2u) << "an input of more channels than it reads";
            }
            // Compares each format with those before it. Rate, channels and bits make a format the
            // same one; the other fields are not looked at.
            for (size_t j = 0; j < i; ++j)
                EXPECT_FALSE(formats[i].mSampleRate == formats[j].mSampleRate &&
                             formats[i].mChannelsPerFrame == formats[j].mChannelsPerFrame &&
                             formats[i].mBitsPerChannel == formats[j].mBitsPerChannel)
                    << "offered twice: " << formats[i].mChannelsPerFrame << " at " << formats[i].mSampleRate;
        }
        for (const AudioStreamBasicDescription& format : formats) {
            SCOPED_TRACE(testing::Message() << format.mChannelsPerFrame << " channels at " << format.mSampleRate);
            // In this test the host performs the changes it is asked for. One more answer must
            // come for every format, also for the one already in force, so setting a format is
            // expected to go through the host each time.
            const size_t answered = host.ConfigurationAnswers().size();
            ASSERT_EQ(Set(stream, kAudioStreamPropertyPhysicalFormat, sizeof format, &format), 0);
            DrainGlobalQueue();
            host.Settle();
            // Checked before back(), which would otherwise show the answer to an earlier change.
            ASSERT_EQ(host.ConfigurationAnswers().size(), answered + 1);
            EXPECT_EQ(host.ConfigurationAnswers().back(), 0) << "taken";
            const AudioStreamBasicDescription now = inForce(stream);
            EXPECT_EQ(now.mSampleRate, format.mSampleRate);
            EXPECT_EQ(now.mChannelsPerFrame, format.mChannelsPerFrame);
            // The same endpoint is checked for the output stream as well: a rate set through
            // either stream has to reach the whole device.
            EXPECT_EQ(rig.Synth().ToHost().Rate(), unsigned(format.mSampleRate));
        }
    }
    // Four inputs: the synthesizer's kernel keeps its six, read as two.
    AudioStreamBasicDescription four = inForce(kInStream);
    four.mChannelsPerFrame = 4;
    four.mBytesPerFrame = four.mBytesPerPacket = 16;
    const size_t requests = host.ConfigurationRequests().size();
    EXPECT_EQ(Set(kInStream, kAudioStreamPropertyPhysicalFormat, sizeof four, &four),
              kAudioDeviceUnsupportedFormatError);
    // Lets a request that should not exist arrive, so the count below would show it.
    DrainGlobalQueue();
    EXPECT_EQ(host.ConfigurationRequests().size(), requests);
}

// The private properties: the list that announces them, their reads, and
// the setters that act at once.
TEST_F(ServerPropertiesTest, PrivatePropertiesAreListedReadAndSet)
{
    Load();
    DeviceRef device(kDevice);
    UInt32 size = 0;
    // An entry is three 32-bit words: the selector, the type of the data and the type of the
    // qualifier, 12 bytes. The size query says 384, room for 32 entries, while the read fills 31
    // of them, 31 x 12 = 372.
    ASSERT_EQ(Size(kDevice, kAudioObjectPropertyCustomPropertyInfoList, size), 0);
    EXPECT_EQ(size, 384u);
    Read list = Get(kDevice, kAudioObjectPropertyCustomPropertyInfoList, 384);
    ASSERT_EQ(list.size, 372u);
    EXPECT_EQ(list.U32(0), CoreAudioFourCC("JvMM"));
    EXPECT_EQ(list.U32(1), CoreAudioFourCC("plst"));
    EXPECT_EQ(list.U32(2), 0u);
    // The last entry, number 30, starts at word 90.
    EXPECT_EQ(list.U32(30 * 3), CoreAudioFourCC("DbWA"));
    // The read wants the full size from the query. Even 372 bytes, which would hold all the
    // entries, give an empty list, and so do 383.
    for (UInt32 bytes : {383u, 372u})
        EXPECT_EQ(Get(kDevice, kAudioObjectPropertyCustomPropertyInfoList, bytes).size, 0u) << bytes;

    // Every listed property is present, 8 bytes, settable as listed.
    for (UInt32 i = 0; i < 31; ++i) {
        const AudioObjectPropertySelector selector = list.U32(3 * i);
        // The private properties are present at an input scope and element 3 too, so the address
        // beyond the selector does not matter for them.
        EXPECT_TRUE(Has(kDevice, selector, kIn, 3));
        ASSERT_EQ(Size(kDevice, selector, size), 0);
        EXPECT_EQ(size, 8u);
    }
    // Two samples of the flag: JvSW can just be read, and DbLI can be set.
    Boolean settable = 0;
    EXPECT_EQ(Settable(kDevice, CoreAudioFourCC("JvSW"), settable), 0);
    EXPECT_FALSE(settable);
    EXPECT_EQ(Settable(kDevice, CoreAudioFourCC("DbLI"), settable), 0);
    EXPECT_TRUE(settable);

    platform::log::Capture log;
    EXPECT_EQ(Get(kDevice, CoreAudioFourCC("JvTy"), 8).TakeString(), "VantrelAudioServerPluginType");
    EXPECT_EQ(Get(kDevice, CoreAudioFourCC("JvTy"), 7).status, kSize);
    EXPECT_TRUE(log.Contains("kJvAudioCustomPropertyDriverType for the device"));
    // The reported sample width is the larger of the two directions: 16 bits in and 24 bits out
    // would read as 24.
    const JvChannelSettings reported = device->ReportedChannelSettings();
    EXPECT_EQ(NumberOf(Get(kDevice, CoreAudioFourCC("JvSW"), 8).As<CFTypeRef>()),
              SInt32(std::max(reported.iInResolution, reported.iOutResolution)));
    EXPECT_EQ(NumberOf(Get(kDevice, CoreAudioFourCC("JvVD"), 8).As<CFTypeRef>()), SInt32(kMorvexVendorID));
    // Reading a property that can just be set succeeds with a null reference and size 8. There is
    // nothing to release, and the room is still checked: 4 bytes are refused.
    Read footSwitch = Get(kDevice, CoreAudioFourCC("JvFM"), 8);
    EXPECT_EQ(footSwitch.size, 8u);
    EXPECT_EQ(footSwitch.As<CFTypeRef>(), nullptr) << "write only";
    EXPECT_EQ(Get(kDevice, CoreAudioFourCC("JvFM"), 4).status, kSize);
    EXPECT_TRUE(log.Contains("kJvAudioCustomProperty for the device (write only property)"));
    // DbLI is in the list and can be set, but reading it answers like an unknown property, unlike
    // JvFM above.
    EXPECT_EQ(Get(kDevice, CoreAudioFourCC("DbLI"), 8).status, kWho);
    Read routing = Get(kDevice, CoreAudioFourCC("JvRo"), 8);
    EXPECT_EQ(routing.size, 8u);
    EXPECT_EQ(routing.As<CFTypeRef>(), nullptr);
    Read firmware = Get(kDevice, CoreAudioFourCC("JvFV"), 8);
    ASSERT_EQ(firmware.status, 0);
    // The reader owns the dictionary. The values taken from it are borrowed, so they are not
    // released, and they are gone once the dictionary is.
    auto versions = firmware.As<CFDictionaryRef>();
    EXPECT_NE(CFDictionaryGetValue(versions, CFSTR("versionString")), nullptr);
    EXPECT_NE(CFDictionaryGetValue(versions, CFSTR("versionNumber")), nullptr);
    CFRelease(versions);
    // For these it is enough that a real object comes back; each is released without a look at its
    // value.
    for (const char* code : {"JvIL", "JvOL", "JvPC", "JvRM", "JvDS", "JvSN", "JvDV", "JvIO", "JvU1", "JvOS", "JvDM",
                             "JvMM", "JvCS", "JvPD"}) {
        Read read = Get(kDevice, Code(code), 8);
        ASSERT_EQ(read.status, 0) << code;
        EXPECT_EQ(read.size, 8u) << code;
        ASSERT_NE(read.As<CFTypeRef>(), nullptr) << code;
        CFRelease(read.As<CFTypeRef>());
    }
    // "itch" reads no private property, nor the list.
    EXPECT_EQ(Get(kDevice, CoreAudioFourCC("JvTy"), 8, kGlob, kItch).status, kStop);
    EXPECT_EQ(Get(kDevice, kAudioObjectPropertyCustomPropertyInfoList, 384, kGlob, kItch).status, kStop);

    // Forced latency: stored, logged, in force; -1 ends it.
    const UInt32 computed = device->getLatency(true);
    // 5 replaces the computed value as a whole; it is not added to it.
    EXPECT_EQ(SetNumber("DbLI", 5), 0);
    EXPECT_TRUE(log.Contains("AudioServer: Force Latency in 5\n"));
    EXPECT_EQ(device->getLatency(true), 5u);
    EXPECT_EQ(SetNumber("DbLI", -1), 0);
    EXPECT_EQ(device->getLatency(true), computed);

    // The buffers succeed without effect; wrong data is refused.
    CFDataRef bytes = CFDataCreate(nullptr, reinterpret_cast<const UInt8*>("12345678"), 8);
    for (const char* code : {"JvMB", "JvRB"})
        EXPECT_EQ(Set(kDevice, Code(code), 8, &bytes), 0) << code;
    EXPECT_EQ(Set(kDevice, CoreAudioFourCC("JvRo"), 8, &bytes), kSize) << "routing takes 12 bytes";
    // The size is right, but the object is data where a number belongs, which is a format error
    // and not a size error.
    EXPECT_EQ(Set(kDevice, CoreAudioFourCC("JvFM"), 8, &bytes), kAudioDeviceUnsupportedFormatError);
    CFRelease(bytes);
    EXPECT_EQ(Set(kDevice, CoreAudioFourCC("JvFM"), 8, nullptr), kIOReturnInternalError);
    // A constant string, so it is not released. Here it is another object of the wrong type.
    CFStringRef text = CFSTR("x");
    EXPECT_EQ(Set(kDevice, CoreAudioFourCC("JvSV"), 8, &text), kAudioDeviceUnsupportedFormatError);
    // This kernel takes no foot-switch settings: the refusal is answered.
    EXPECT_EQ(SetNumber("JvFM", 1), kIOReturnInternalError);
    // 4 bytes are less than a reference, and that is found before the object's type, as the string
    // would be wrong here too.
    EXPECT_EQ(Set(kDevice, CoreAudioFourCC("JvDM"), 4, &text), kSize);

    // The clock source by number becomes a configuration change; a source
    // the device does not offer (the synthesizer has one) is refused and
    // asks for nothing.
    host.AnswerConfigurationChanges(false);
    const size_t asked = host.ConfigurationRequests().size();
    EXPECT_EQ(SetNumber("JvCS", 1), kAudioHardwareIllegalOperationError);
    DrainGlobalQueue();
    EXPECT_EQ(host.ConfigurationRequests().size(), asked);
    EXPECT_EQ(SetNumber("JvCS", 0), 0);
    DrainGlobalQueue();
    ASSERT_EQ(host.ConfigurationRequests().size(), asked + 1);
    EXPECT_EQ(host.ConfigurationRequests().back().action, 9u);
    // The action is the one the standard clock source property asks for, and the record again
    // holds a 4-byte number.
    const auto waiting = device->WaitingChange(host.ConfigurationRequests().back().info);
    ASSERT_TRUE(waiting.has_value());
    EXPECT_EQ(waiting->record.number(4), 0u);
}

// The private setters reach the kernel driver and answer what it did: a
// request refused on its way (the connection refusing the call) answers an
// error; later reads answer what the kernel holds, and a refused read falls
// back to the read's own value.
TEST_F(ServerPropertiesTest, PrivateValuesGoThroughTheKernel)
{
    Load();
    // Each setter sends its request: a refusal injected for the next call
    // is taken by the setter, which answers it, not by the read after.
    for (const char* code : {"JvU1", "JvDM", "JvOS", "JvFM", "JvFP", "JvSt"}) {
        // Arms a refusal for the next call of this method alone, the one expected to be the
        // setter's.
        platform::iokit::test::FailConnectMethod(kAudioServerMethodCallDriver, 1, kIOReturnError);
        EXPECT_EQ(SetNumber(code, 1), kIOReturnInternalError) << code;
        // A refused read falls back to -1. If the setter had sent nothing, the refusal would still
        // be waiting and this read would meet it, so any other number shows that the setter used
        // it up.
        EXPECT_NE(ReadNumber("JvU1"), -1) << code << " did not reach the kernel";
    }
    // Disarms the refusal, so the part below starts without one left over.
    platform::iokit::test::FailConnectMethod(kAudioServerMethodCallDriver, 0, 0);
    // The kernel refusing the request record: the reads' fallbacks.
    platform::log::Capture log;
    platform::iokit::test::FailConnectMethod(kAudioServerMethodCallDriver, 1, kIOReturnError);
    // The read itself meets the refusal this time. It still succeeds, with -1 for the value it
    // could not get.
    EXPECT_EQ(ReadNumber("JvU1"), -1);
    platform::iokit::test::FailConnectMethod(kAudioServerMethodCallDriver, 1, kIOReturnError);
    Read firmware = Get(kDevice, Code("JvFV"), 8);
    // Clears what the read may have left armed, so no later call is refused by accident.
    platform::iokit::test::FailConnectMethod(kAudioServerMethodCallDriver, 0, 0);
    // The refusal does not fail the read: a dictionary still comes back and has to be released.
    ASSERT_EQ(firmware.status, 0);
    auto versions = firmware.As<CFDictionaryRef>();
    char text[64] = {};
    EXPECT_TRUE(CFStringGetCString(static_cast<CFStringRef>(CFDictionaryGetValue(versions, CFSTR("versionString"))), text,
                       sizeof text, kCFStringEncodingASCII));
    EXPECT_STREQ(text, "") << "the version text's request was refused";
    CFRelease(versions);
}

// A private setting the kernel refuses (here the real kernel in
// firmware-update mode, another client's, which the device has not heard of
// yet) answers an error, and the mode in force reads back; foot-switch
// settings this kernel never takes.
TEST_F(ServerPropertiesTest, APrivateSettingTheKernelRefusesAnswersAnErrorAndTheModeInForceReadsBack)
{
    Load();
    // Read while the kernel still accepts requests, so these are the values in force that the
    // refused settings must not replace.
    const SInt32 before[] = {ReadNumber("JvDM"), ReadNumber("JvOS"), ReadNumber("JvU1")};
    // Kept in a variable for the rest of the test, so the mode lasts while the settings are tried.
    const audioserver::test::KernelRefusing refusing;
    ASSERT_TRUE(refusing.Refusing()) << "firmware-update mode not entered";
    const struct {
        const char* code;
        SInt32 value;
        SInt32 inForce; // read back, -1: write only
    } cases[] = {{"JvDM", before[0] + 1, before[0]}, {"JvOS", before[1] + 1, before[1]},
                 {"JvU1", before[2] + 1, before[2]}, {"JvSt", 0, -1},
                 {"JvSt", 1, -1},                    {"JvFM", 1, -1},
                 {"JvFP", 1, -1}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.code);
        EXPECT_EQ(SetNumber(c.code, c.value), kIOReturnInternalError) << "a refused setting answered as set";
        if (c.inForce != -1) {
            EXPECT_EQ(ReadNumber(c.code), c.inForce);
        }
    }
}

// A read given less room than a reference writes nothing: the bytes past
// the size offered keep their fill, whatever the selector.
TEST_F(ServerPropertiesTest, NoPrivateReadWritesPastTheSizeOffered)
{
    Load();
    Read list = Get(kDevice, kAudioObjectPropertyCustomPropertyInfoList, 384);
    ASSERT_EQ(list.size, 372u);
    platform::log::Capture log;
    // 372 bytes at 12 bytes an entry are 31 selectors, each at the start of its entry.
    for (UInt32 i = 0; i < 31; ++i) {
        const AudioObjectPropertySelector selector = list.U32(3 * i);
        // No room, half a reference, and one byte less than a reference.
        for (UInt32 size : {0u, 4u, 7u}) {
            const Read read = Get(kDevice, selector, size);
            // Which error comes back depends on the property, as one that cannot be read answers
            // differently from one that lacks room. It is enough that none succeeds.
            EXPECT_NE(read.status, 0) << i << " size " << size;
            // Looks at the bytes from the offered size to the end of the buffer: with size 4 these
            // are bytes 4 to 11. Writing a whole 8-byte reference there would change bytes 4 to 7.
            for (size_t b = size; b < read.bytes.size(); ++b)
                ASSERT_EQ(read.bytes[b], 0xEE) << "selector " << i << " size " << size << " byte " << b;
        }
    }
    EXPECT_TRUE(log.Contains("not enough space for the return value of kJvAudioCustomPropertyRouting"));
}

// Two threads reading two private values the kernel answers differently:
// each read keeps the device's request record to itself, so neither ever
// sees the other's answer.
TEST_F(ServerPropertiesTest, TwoThreadsReadingDifferentKernelValuesEachGetTheirOwn)
{
    Load();
    CFNumberRef one = nullptr;
    {
        // Gives JvDM a value of its own, so that it differs from JvU1. With equal values an answer
        // handed to the wrong thread could not be seen.
        const SInt32 value = 1;
        one = CFNumberCreate(nullptr, kCFNumberSInt32Type, &value);
    }
    ASSERT_EQ(Set(kDevice, Code("JvDM"), 8, &one), 0);
    CFRelease(one);
    const SInt32 digitalOut = ReadNumber("JvDM");
    const SInt32 usb1 = ReadNumber("JvU1");
    // -99 is what ReadNumber returns for a refused read. Two refusals would be equal and say
    // nothing about the kernel's values.
    ASSERT_NE(digitalOut, -99);
    ASSERT_NE(usb1, -99);
    ASSERT_NE(digitalOut, usb1) << "the two reads must be told apart";

    // Both threads add to it, so it has to be atomic.
    std::atomic<int> crossed{0};
    // Mismatches are counted and judged after the threads are done. With 200 reads on each side
    // the two overlap many times, which gives a shared record the chance to mix the answers.
    auto reader = [&](const char* code, SInt32 expected) {
        for (int i = 0; i < 200; ++i)
            if (ReadNumber(code) != expected)
                ++crossed;
    };
    std::thread first(reader, "JvDM", digitalOut);
    std::thread second(reader, "JvU1", usb1);
    // Both threads use the fixture and the local variables by reference, so they must have ended
    // before the count is read and the test returns.
    first.join();
    second.join();
    EXPECT_EQ(crossed.load(), 0);
}

TEST_F(ServerPropertiesTest, AnInactiveDeviceRefusesEveryRead)
{
    // Load is not used here because it waits for the device to be initialized. The driver is
    // loaded during a firmware update instead, which leaves the device listed but not active.
    ASSERT_TRUE(audioserver::test::LoadWhileFirmwareUpdates(host, key_t(0x66780000), [&] { rig.Run(200); }));
    // The device is in the host's list already. The IDs of its sub-objects are computed from its
    // own, though no such objects are mapped yet.
    FindDevice();
    ASSERT_FALSE(DeviceRef(kDevice)->IsActive());

    platform::log::Capture log;
    // 8 bytes are enough for both properties, so it is the device's state that refuses them.
    for (AudioObjectPropertySelector selector : {kAudioObjectPropertyClass, kAudioDevicePropertyNominalSampleRate})
        EXPECT_EQ(Get(kDevice, selector, 8).status, kStop);
    EXPECT_TRUE(log.Contains("Device inactive, returning\n"));
    EXPECT_TRUE(Has(kDevice, kAudioDevicePropertyNominalSampleRate)) << "presence is answered";
    // The sub-objects are mapped only by activation.
    EXPECT_EQ(Get(kInStream, kAudioObjectPropertyClass, 4).status, kObj);
}

} // namespace
