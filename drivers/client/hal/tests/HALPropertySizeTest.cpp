// The HAL plug-in's property reads and sets against the caller's buffer
// size, through the test HAL's calls, with buffers that end right before a
// page nothing may touch: a value of the wrong size is refused with its
// row's refusal before anything is read or written, and every size the
// row admits answers its value. The generated test walks the property
// table (HALPropertyRules.h) over every object of two devices.
#include "drivers/client/hal/tests/HALRig.h"

#include "drivers/client/hal/HALPropertyRules.h"
#include "drivers/client/hal/HALPropertySwitch.h"
#include "drivers/common/DeviceIdentities.h"
#include "platform/system/testing/GuardedBuffer.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

namespace {

using haltest::HALRig;
using haltest::HALTestHost;
using haltest::kSize;
using haltest::kWho;
using platform::test::FaultNote;
using platform::test::GuardedBuffer;
namespace hr = halrules;

std::string Name(uint32_t selector)
{
    return {char(selector >> 24), char(selector >> 16), char(selector >> 8), char(selector)};
}

class HALRecordSizes : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(mHAL.load());
        mID = mHAL.deviceID();
        ASSERT_EQ(mHAL.host().Calls().DeviceAddIOProc(mHAL.host().Ref(), mID, &HALTestHost::Recorder::Proc,
                                                      &mRecorder),
                  0);
    }

    HALRig mHAL;
    AudioDeviceID mID = 0;
    HALTestHost::Recorder mRecorder;
};

// The records a read takes in and answers in place, each offered one byte
// short of its size, the buffer ending at the guard page: the size error,
// the caller's bytes as they were, and nothing read or written past them.
TEST_F(HALRecordSizes, ARecordOneByteShortIsRefusedUntouched)
{
    uint32_t sourceID = 0;
    char text[32] = {};
    AudioValueTranslation translation{&sourceID, sizeof sourceID, text, sizeof text};
    AudioStreamBasicDescription format{};
    format.mSampleRate = 44100;
    AudioHardwareIOProcStreamUsage usage{};
    usage.mIOProc = reinterpret_cast<void*>(&HALTestHost::Recorder::Proc);
    usage.mNumberStreams = 1;
    const struct Case {
        uint32_t selector;
        bool isInput;
        const void* record;
        uint32_t size;
    } cases[] = {
        {Sel("sfmm"), false, &format, sizeof format},
        {Sel("sfm?"), false, &format, sizeof format},
        {Sel("suse"), true, &usage, sizeof usage},
        {Sel("suse"), false, &usage, sizeof usage},
        {Sel("sscn"), false, &translation, sizeof translation},
        {Sel("lscn"), true, &translation, sizeof translation},
        {Sel("cscn"), false, &translation, sizeof translation},
        {Sel("lcsn"), false, &translation, sizeof translation},
    };
    GuardedBuffer buffer;
    FaultNote note;
    for (const Case& c : cases) {
        const uint32_t shortSize = c.size - 1;
        note.Set((Name(c.selector) + " read with one byte short").c_str());
        uint8_t* data = buffer.Place(shortSize, c.record, shortSize);
        uint32_t size = shortSize;
        EXPECT_EQ(mHAL.host().DeviceGet(mID, 0, c.isInput, c.selector, &size, data), kSize) << Name(c.selector);
        EXPECT_EQ(size, shortSize) << Name(c.selector);
        EXPECT_TRUE(buffer.Unchanged()) << Name(c.selector) << " wrote into a short buffer";
    }
}

// ---- the generated test ------------------------------------------------------------------------------

// One way the HAL reaches the properties of an object: the device entries
// with a direction and a channel, the stream entries, or the object
// entries with a scope and an element.
struct Form {
    std::string name;
    std::function<OSStatus(uint32_t selector, uint32_t* size, Boolean* writable)> info;
    std::function<OSStatus(uint32_t selector, uint32_t* ioSize, void* data)> get;
    std::function<OSStatus(uint32_t selector, uint32_t size, const void* data)> set;
};

std::vector<Form> FormsOf(const HALTestHost& host, const HALTestHost::Device& device)
{
    const AudioHardwarePlugInInterface& calls = host.Calls();
    AudioHardwarePlugInRef ref = host.Ref();
    std::vector<Form> forms;
    const AudioDeviceID id = device.id;
    for (const auto& side : {std::pair{false, 0u}, std::pair{true, 1u}}) {
        const bool isInput = side.first;
        const uint32_t channel = side.second;
        forms.push_back({"device " + std::to_string(id) + (isInput ? " in" : " out") + " ch " + std::to_string(channel),
                         [&calls, ref, id, isInput, channel](uint32_t s, uint32_t* size, Boolean* w) {
                             return calls.DeviceGetPropertyInfo(ref, id, channel, isInput, s, size, w);
                         },
                         [&calls, ref, id, isInput, channel](uint32_t s, uint32_t* size, void* data) {
                             return calls.DeviceGetProperty(ref, id, channel, isInput, s, size, data);
                         },
                         [&calls, ref, id, isInput, channel](uint32_t s, uint32_t size, const void* data) {
                             return calls.DeviceSetProperty(ref, id, nullptr, channel, isInput, s, size, data);
                         }});
    }
    for (const AudioStreamID stream : device.streams) {
        forms.push_back({"stream " + std::to_string(stream),
                         [&calls, ref, stream](uint32_t s, uint32_t* size, Boolean* w) {
                             return calls.StreamGetPropertyInfo(ref, stream, 0, s, size, w);
                         },
                         [&calls, ref, stream](uint32_t s, uint32_t* size, void* data) {
                             return calls.StreamGetProperty(ref, stream, 0, s, size, data);
                         },
                         [&calls, ref, stream](uint32_t s, uint32_t size, const void* data) {
                             return calls.StreamSetProperty(ref, stream, nullptr, 0, s, size, data);
                         }});
    }
    for (const auto& [scope, element] :
         {std::pair{kAudioObjectPropertyScopeInput, 0u}, std::pair{kAudioObjectPropertyScopeOutput, 1u}}) {
        const auto address = [scope = scope, element = element](uint32_t s) {
            return AudioObjectPropertyAddress{s, scope, element};
        };
        forms.push_back({"object " + std::to_string(id) + " " + Name(scope) + " " + std::to_string(element),
                         [&calls, ref, id, address](uint32_t s, uint32_t* size, Boolean* w) {
                             const AudioObjectPropertyAddress a = address(s);
                             const OSStatus status = calls.ObjectGetPropertyDataSize(ref, id, &a, 0, nullptr, size);
                             calls.ObjectIsPropertySettable(ref, id, &a, w);
                             return status;
                         },
                         [&calls, ref, id, address](uint32_t s, uint32_t* size, void* data) {
                             const AudioObjectPropertyAddress a = address(s);
                             return calls.ObjectGetPropertyData(ref, id, &a, 0, nullptr, size, data);
                         },
                         [&calls, ref, id, address](uint32_t s, uint32_t size, const void* data) {
                             const AudioObjectPropertyAddress a = address(s);
                             return calls.ObjectSetPropertyData(ref, id, &a, 0, nullptr, size, data);
                         }});
    }
    return forms;
}

bool IsTranslation(uint32_t selector)
{
    return selector == Sel("sscn") || selector == Sel("lscn") || selector == Sel("cscn") || selector == Sel("lcsn");
}

// What one read or set left.
struct Answer {
    OSStatus status = 0;
    uint32_t size = 0;
    std::vector<uint8_t> bytes;  // the caller's buffer
    std::vector<uint8_t> output; // a translation's output buffer
    CFTypeRef object = nullptr;  // the reference it handed over (owned here)
    bool written = false;        // whether a reference was written at all
};

// Walks the property table over one form of one object: the size query,
// then every read size and every set size from 0 to past the right one,
// each in a buffer that ends at the guard page.
class TableSweep {
public:
    TableSweep(const Form& form, void* usageProc) : mForm(form), mUsageProc(usageProc) {}

    void Row(const hr::PropertyRule& rule)
    {
        mRule = &rule;
        const uint32_t need = CheckInfo();
        if (rule.get.kind != hr::SizeKind::None)
            Reads(need);
        else
            Unknown();
        if (rule.change.kind != hr::SizeKind::None)
            Changes();
    }

    size_t Calls() const { return mCalls; }

private:
    std::string What(const char* operation, uint32_t size) const
    {
        return mForm.name + " '" + Name(mRule->selector) + "' " + operation + " of " + std::to_string(size) +
               " bytes";
    }

    // The table's size where it is fixed; the size a read needs.
    uint32_t CheckInfo()
    {
        uint32_t size = 0xDEAD;
        Boolean writable = 7;
        const OSStatus status = mForm.info(mRule->selector, &size, &writable);
        if (mRule->infoSize != hr::kSizedByDevice) {
            EXPECT_EQ(status, 0) << What("size query", 0);
            EXPECT_EQ(size, mRule->infoSize) << What("size query", 0);
            EXPECT_EQ(writable != 0, mRule->writable) << What("size query", 0);
            // A fixed value is read at the size the size query reports.
            if (mRule->get.bytes != 0) {
                EXPECT_EQ(mRule->get.bytes, mRule->infoSize) << What("size query", 0);
            }
        }
        switch (mRule->get.kind) {
        case hr::SizeKind::Value:
        case hr::SizeKind::Exact:
        case hr::SizeKind::Record:
        case hr::SizeKind::ExactRecord:
            return mRule->get.bytes;
        case hr::SizeKind::AsInfo:
        case hr::SizeKind::FromInfo:
        case hr::SizeKind::Entries:
            return status == 0 ? size : 0;
        default:
            return 0;
        }
    }

    bool Admits(const hr::SizeRule& rule, uint32_t size, uint32_t need) const
    {
        return hr::admitsRead(rule, &size, need);
    }

    // The buffer of a read of `size` bytes with what the row takes in:
    // a translation names an ID and an output in buffers of their own
    // (ending at their own guards), the other records their query.
    uint8_t* Prepare(uint32_t size)
    {
        const uint32_t selector = mRule->selector;
        const auto place = [&](const auto& record) { return mBuffer.Place(size, &record, sizeof record); };
        if (IsTranslation(selector)) {
            const uint32_t id = 0; // a clock source, and the unknown data source
            uint8_t* input = mInput.Place(4, &id, sizeof id);
            const uint32_t room = mRule->reference ? 8 : 32;
            // Zeroed first: the record's padding is compared with the
            // reference read's too.
            AudioValueTranslation translation;
            std::memset(&translation, 0, sizeof translation);
            translation.mInputData = input;
            translation.mInputDataSize = 4;
            translation.mOutputData = mOutput.Place(room);
            translation.mOutputDataSize = room;
            return place(translation);
        }
        if (selector == Sel("suse"))
            return place(AudioHardwareIOProcStreamUsage{mUsageProc, 1, {1}});
        if (selector == Sel("sfm?") || selector == Sel("sfmm")) {
            AudioStreamBasicDescription format{};
            format.mSampleRate = 48000;
            return place(format);
        }
        if (selector == Sel("db2v"))
            return place(-36.0f);
        if (selector == Sel("JVrt")) {
            const uint32_t entry[3] = {1, 2, 0};
            return place(entry);
        }
        return mBuffer.Place(size);
    }

    [[nodiscard]] Answer Read(uint32_t size)
    {
        ++mCalls;
        mNote.Set(What("read", size).c_str());
        uint8_t* data = Prepare(size);
        Answer a;
        a.size = size;
        a.status = mForm.get(mRule->selector, &a.size, data);
        a.bytes = mBuffer.Bytes();
        const bool translation = IsTranslation(mRule->selector);
        if (translation)
            a.output = mOutput.Bytes();
        // A reference is taken wherever one was written.
        GuardedBuffer& slot = translation ? mOutput : mBuffer;
        if (mRule->reference && slot.Size() >= sizeof(CFTypeRef) && !slot.Unchanged()) {
            std::memcpy(&a.object, slot.Data(), sizeof a.object);
            a.written = true;
        }
        return a;
    }

    void Release(Answer& a)
    {
        if (a.object)
            CFRelease(a.object);
        a.object = nullptr;
    }

    void Reads(uint32_t need)
    {
        const hr::SizeRule& rule = mRule->get;
        Answer reference = Read(need);
        const bool entries = rule.kind == hr::SizeKind::Entries;
        const uint32_t last = need + (entries ? 2 * rule.bytes + 1 : 9);
        for (uint32_t size = 0; size <= last; ++size) {
            Answer a = Read(size);
            const std::string what = What("read", size);
            EXPECT_LE(a.size, size) << what << ": answers more bytes than were offered";
            if (!Admits(rule, size, need)) {
                EXPECT_EQ(a.status, rule.refusal) << what;
                EXPECT_EQ(a.size, size) << what;
                EXPECT_TRUE(mBuffer.Unchanged()) << what << ": a refused read wrote into the buffer";
                if (IsTranslation(mRule->selector)) {
                    EXPECT_TRUE(mOutput.Unchanged()) << what << ": a refused read wrote into the output";
                }
                EXPECT_FALSE(a.written) << what;
            } else if (entries) {
                // A cut list: whatever fits, as the whole list begins.
                if (a.status == 0 && reference.status == 0) {
                    const size_t same = std::min(size, need) / rule.bytes * rule.bytes;
                    EXPECT_TRUE(std::equal(a.bytes.begin(), a.bytes.begin() + long(same), reference.bytes.begin()))
                        << what;
                }
            } else {
                EXPECT_EQ(a.status, reference.status) << what;
                const size_t same = std::min(size, need);
                if (mRule->reference) {
                    EXPECT_EQ(a.written, reference.written) << what;
                    EXPECT_TRUE(a.object == reference.object ||
                                (a.object && reference.object && CFEqual(a.object, reference.object)))
                        << what << ": another value than at the right size";
                } else {
                    EXPECT_TRUE(std::equal(a.bytes.begin(), a.bytes.begin() + long(same), reference.bytes.begin()))
                        << what << ": another value than at the right size";
                }
                if (IsTranslation(mRule->selector) && !mRule->reference) {
                    EXPECT_EQ(a.output, reference.output) << what;
                }
            }
            Release(a);
        }
        Release(reference);
    }

    // A selector the row does not read: unknown, nothing touched.
    void Unknown()
    {
        Answer a = Read(16);
        EXPECT_EQ(a.status, kWho) << What("read", 16);
        EXPECT_TRUE(mBuffer.Unchanged()) << What("read", 16);
    }

    // The value a set sends: what a read answers where the value is plain,
    // a null reference for the private objects.
    std::vector<uint8_t> SetValue(uint32_t need)
    {
        std::vector<uint8_t> value(need, 0);
        const uint32_t selector = mRule->selector;
        if (selector == Sel("suse")) {
            const AudioHardwareIOProcStreamUsage usage{mUsageProc, 1, {1}};
            std::memcpy(value.data(), &usage, std::min<size_t>(need, sizeof usage));
        } else if (!mRule->reference && mRule->get.kind != hr::SizeKind::None && need > 0) {
            uint32_t size = need;
            std::vector<uint8_t> read(need, 0);
            if (selector != Sel("JVrt") && mForm.get(selector, &size, read.data()) == 0)
                value = read;
        }
        return value;
    }

    [[nodiscard]] OSStatus Write(uint32_t size, const std::vector<uint8_t>& value)
    {
        ++mCalls;
        mNote.Set(What("set", size).c_str());
        return mForm.set(mRule->selector, size, mBuffer.Place(size, value.data(), value.size(), 0));
    }

    void Changes()
    {
        const hr::SizeRule& rule = mRule->change;
        // A usage record of one stream: its head and one word.
        const uint32_t need = rule.kind == hr::SizeKind::Usage ? rule.bytes + 4 : rule.bytes;
        const std::vector<uint8_t> value = SetValue(need);
        const OSStatus reference = Write(need, value);
        for (uint32_t size = 0; size <= need + 9; ++size) {
            const OSStatus status = Write(size, value);
            const std::string what = What("set", size);
            const bool admitted = rule.kind == hr::SizeKind::Usage ? size >= need : Admits(rule, size, 0);
            if (admitted) {
                EXPECT_EQ(status, reference) << what;
            } else {
                EXPECT_EQ(status, rule.refusal) << what;
                EXPECT_TRUE(mBuffer.Unchanged()) << what;
            }
        }
    }

    const Form& mForm;
    void* mUsageProc;
    const hr::PropertyRule* mRule = nullptr;
    GuardedBuffer mBuffer{8192};
    GuardedBuffer mInput{64};
    GuardedBuffer mOutput{64};
    FaultNote mNote;
    size_t mCalls = 0;
};

// The table names tests of this program for its rows' values.
TEST(HALPropertySizes, EveryRowNamesATestOfThisProgram)
{
    std::vector<std::string> tests;
    const ::testing::UnitTest& unit = *::testing::UnitTest::GetInstance();
    for (int i = 0; i < unit.total_test_suite_count(); ++i) {
        const ::testing::TestSuite& suite = *unit.GetTestSuite(i);
        for (int j = 0; j < suite.total_test_count(); ++j)
            tests.push_back(std::string(suite.name()) + "." + suite.GetTestInfo(j)->name());
    }
    for (const hr::PropertyRule* rule = hr::rulesBegin(); rule != hr::rulesEnd(); ++rule) {
        EXPECT_NE(std::find(tests.begin(), tests.end(), rule->test), tests.end())
            << Name(rule->selector) << " names " << rule->test;
        EXPECT_EQ(std::count_if(hr::rulesBegin(), hr::rulesEnd(),
                                [&](const hr::PropertyRule& other) { return other.selector == rule->selector; }),
                  1)
            << Name(rule->selector) << " has one row";
    }
}

// Every row of the table over every object the plug-in publishes on the
// rig, through the device, stream and object entries; the number of calls.
size_t SweepEveryObject(HALRig& hal)
{
    HALTestHost& host = hal.host();
    HALTestHost::Recorder recorder;
    size_t calls = 0;
    for (const HALTestHost::Device& device : host.Devices()) {
        EXPECT_EQ(host.Calls().DeviceAddIOProc(host.Ref(), device.id, &HALTestHost::Recorder::Proc, &recorder), 0);
        for (const Form& form : FormsOf(host, device)) {
            TableSweep sweep(form, reinterpret_cast<void*>(&HALTestHost::Recorder::Proc));
            for (const hr::PropertyRule* rule = hr::rulesBegin(); rule != hr::rulesEnd(); ++rule)
                sweep.Row(*rule);
            calls += sweep.Calls();
        }
        EXPECT_EQ(host.Calls().DeviceRemoveIOProc(host.Ref(), device.id, &HALTestHost::Recorder::Proc), 0);
    }
    return calls;
}

double Seconds(std::chrono::steady_clock::time_point since)
{
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - since).count();
}

// The synthesizer and a device of the layout maker (data sources, mute and
// volume): every size from 0 to past the right one of every row, each
// buffer ending at the guard page.
TEST(HALPropertySizes, EverySizeOfEveryPropertyOfEveryObject)
{
    const auto started = std::chrono::steady_clock::now();
    HALRig hal;
    ASSERT_TRUE(hal.plugProfile(haltest::LayoutProfile(), kLayoutMakerVendorID, haltest::kLayoutProduct));
    ASSERT_TRUE(hal.load(2));
    const size_t calls = SweepEveryObject(hal);
    // A selector without a row is not answered, whatever the buffer.
    GuardedBuffer buffer;
    for (const uint32_t selector : {Sel("zzzz"), Sel("glob"), uint32_t(0)}) {
        uint8_t* data = buffer.Place(8);
        uint32_t size = 8;
        EXPECT_EQ(hal.host().DeviceGet(hal.deviceID(), 0, false, selector, &size, data), kWho);
        EXPECT_TRUE(buffer.Unchanged());
        EXPECT_EQ(hal.host().DeviceSet(hal.deviceID(), 0, false, selector, 8, data), kWho);
    }
    std::printf("%zu calls in %.1f s\n", calls, Seconds(started));
}

// The same over a device without inputs, whose input side answers empty.
TEST(HALPropertySizes, EverySizeOfEveryPropertyOfADeviceWithoutInputs)
{
    const auto started = std::chrono::steady_clock::now();
    HALRig hal(false);
    const APISpecificFeatures record = haltest::NoInputsRecord();
    ASSERT_TRUE(hal.plugProfile(haltest::OutputOnlyProfile(), kLayoutMakerVendorID, haltest::kOutputOnlyProduct,
                                &record));
    ASSERT_TRUE(hal.load());
    const size_t calls = SweepEveryObject(hal);
    std::printf("%zu calls in %.1f s\n", calls, Seconds(started));
}

} // namespace
