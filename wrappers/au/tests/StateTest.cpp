// Saved state: the class-info dictionary with the core's chunk or, for a
// core without chunks, the big-endian parameter table.
#include "platform/corefoundation/CFData.h"
#include "platform/corefoundation/CFDictionary.h"
#include "platform/corefoundation/CFNumber.h"
#include "platform/corefoundation/CFString.h"
#include "platform/system/HostClock.h"
#include "wrappers/au/tests/AUWrapperTestSupport.h"
#include "wrappers/common/FourCharCode.h"

#include <atomic>
#include <cstdio>
#include <cstring>
#include <functional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace autest {
namespace {

class State : public AUWrapperTest {
protected:
    static CFTypeRef Value(CFPropertyListRef state, const char* key)
    {
        CFStringRef name = CFStringCreateWithCString(nullptr, key, kCFStringEncodingUTF8);
        CFTypeRef value = CFDictionaryGetValue(static_cast<CFDictionaryRef>(state), name);
        CFRelease(name);
        return value;
    }
    static SInt32 Number(CFPropertyListRef state, const char* key)
    {
        SInt32 value = -1;
        EXPECT_TRUE(CFNumberGetValue(static_cast<CFNumberRef>(Value(state, key)), kCFNumberSInt32Type, &value));
        return value;
    }
    static std::vector<UInt8> Bytes(CFPropertyListRef state)
    {
        auto data = static_cast<CFDataRef>(Value(state, "data"));
        return {CFDataGetBytePtr(data), CFDataGetBytePtr(data) + CFDataGetLength(data)};
    }
    static CFMutableDictionaryRef Dictionary(const std::vector<UInt8>& bytes, const char* name)
    {
        CFMutableDictionaryRef state =
            CFDictionaryCreateMutable(nullptr, 0, &kCFTypeDictionaryKeyCallBacks, &kCFTypeDictionaryValueCallBacks);
        CFDataRef data = CFDataCreate(nullptr, bytes.data(), CFIndex(bytes.size()));
        CFDictionarySetValue(state, CFSTR("data"), data);
        CFRelease(data);
        if (name) {
            CFStringRef text = CFStringCreateWithCString(nullptr, name, kCFStringEncodingUTF8);
            CFDictionarySetValue(state, CFSTR("name"), text);
            CFRelease(text);
        }
        return state;
    }
    static std::vector<UInt8> Table(std::vector<uint32_t> words)
    {
        std::vector<UInt8> bytes(words.size() * 4);
        for (size_t i = 0; i < words.size(); ++i) {
            const uint32_t big = __builtin_bswap32(words[i]);
            std::memcpy(&bytes[i * 4], &big, 4);
        }
        return bytes;
    }
    static uint32_t Bits(float value)
    {
        uint32_t bits;
        std::memcpy(&bits, &value, 4);
        return bits;
    }
};

TEST_F(State, ClassInfoRoundTripWithTheCoresChunk)
{
    ASSERT_TRUE(OpenInitialized());
    CFPropertyListRef state = mHost->SaveState();
    ASSERT_NE(state, nullptr);
    EXPECT_EQ(Number(state, "version"), 0);
    EXPECT_EQ(uint32_t(Number(state, "type")), wrappers::MakeFourCC("aumu"));
    EXPECT_EQ(uint32_t(Number(state, "subtype")), wrappers::MakeFourCC("TlZN"));
    EXPECT_EQ(uint32_t(Number(state, "manufacturer")), wrappers::MakeFourCC("Mrvx"));
    EXPECT_EQ(Bytes(state), (std::vector<UInt8>{'T', 'E', 'S', 'T', 'C', 'O', 'R', 'E'}));

    ASSERT_EQ(mHost->RestoreState(state), noErr);
    ASSERT_EQ(mCore->restoredChunkSize, 8);
    EXPECT_EQ(std::memcmp(mCore->restoredChunk, "TESTCORE", 8), 0);
    EXPECT_STREQ(mCore->config.programName, "Test Program");
    const int set = CallIndex("setChunk");
    ASSERT_GT(set, 0);
    EXPECT_STREQ(mCore->calls[set - 1].name, "suspend");
    EXPECT_STREQ(mCore->calls[set + 1].name, "resume");
    CFRelease(state);
}

// The host's audio thread renders a slice while its main thread saves the
// state, or gives the initialised unit a new slice size (the render joined
// inside the core's save, inside its new block size): the core renders it
// as any other (before, it was suspended for the save and for the size
// change, and the slice kept whatever its buffers held).
TEST_F(State, ARenderDuringASaveOrABlockSizeChangeIsTheCores)
{
    ASSERT_TRUE(OpenInitialized(256));
    ASSERT_EQ(mHost->Render(128), noErr);
    const std::vector<float> rendered = mHost->Output(0, 0);
    ASSERT_EQ(rendered, std::vector<float>(128, 0.125f)) << "output 0 of the test core";
    InsideTheCoresCall seam;
    seam.Arm(*mCore);
    struct Case {
        const char* what;
        const char* call;
        std::function<void()> act;
    };
    const Case cases[] = {
        {"a save", "getChunk",
         [this] {
             CFPropertyListRef state = mHost->SaveState();
             ASSERT_NE(state, nullptr);
             CFRelease(state);
         }},
        {"a new slice size", "setBlockSize", [this] { ASSERT_EQ(mHost->SetMaxFrames(512), noErr); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::vector<float> inside;
        seam.call = c.call;
        seam.code = [&] {
            std::thread([&] {
                mHost->Render(128);
                inside = mHost->Output(0, 0);
            }).join();
        };
        c.act();
        EXPECT_EQ(inside, rendered);
    }
    EXPECT_EQ(mCore->Count("processWhileSuspended"), 0);
    mCore->inside = nullptr;
}

// A restore of another state on another of the host's threads, begun while
// a save is between the state's data and its name (the restoring thread
// started inside the core's save and let run until it is done or waits):
// the save gets one state's data with that state's name. Before, the save
// read the name with no lock after the restore had set it, and got the
// first state's data with the second state's name.
TEST_F(State, ASaveBesideARestoreGetsOneStatesDataAndName)
{
    // A thread blocked on the wrapper's lock waits on the clock: seen (the
    // core's own sleeps move the clock).
    platform::clock::ScopedVirtual clock{1'000'000'000ull, true};
    mCore->config.restoreSetsChunk = true;
    ASSERT_TRUE(OpenInitialized());
    const auto state = [&](uint8_t fill, const char* name) {
        mCore->config.chunkSize = 16;
        std::memset(mCore->config.chunk, fill, 16);
        std::snprintf(mCore->config.programName, sizeof mCore->config.programName, "%s", name);
        return mHost->SaveState();
    };
    CFPropertyListRef first = state(0xAA, "First");
    CFPropertyListRef second = state(0xBB, "Second");
    ASSERT_TRUE(first && second);
    ASSERT_EQ(mHost->RestoreState(first), noErr);

    InsideTheCoresCall seam{"getChunk", {}};
    seam.Arm(*mCore);
    std::thread restoring;
    std::atomic<bool> restored{false};
    seam.code = [&] {
        const size_t sleepers = platform::clock::Sleepers();
        restoring = std::thread([&] {
            EXPECT_EQ(mHost->RestoreState(second), noErr);
            restored = true;
        });
        while (!restored && platform::clock::Sleepers() == sleepers)
            std::this_thread::yield();
    };
    CFPropertyListRef saved = mHost->SaveState();
    restoring.join();
    mCore->inside = nullptr;
    ASSERT_NE(saved, nullptr);
    const auto dictionary = static_cast<CFDictionaryRef>(saved);
    const auto data = static_cast<CFDataRef>(CFDictionaryGetValue(dictionary, CFSTR("data")));
    const auto name = static_cast<CFStringRef>(CFDictionaryGetValue(dictionary, CFSTR("name")));
    ASSERT_TRUE(data && name);
    char text[64] = {};
    ASSERT_TRUE(CFStringGetCString(name, text, sizeof text, kCFStringEncodingUTF8));
    const uint8_t fill = CFDataGetBytePtr(data)[0];
    EXPECT_TRUE((fill == 0xAA && std::string(text) == "First") || (fill == 0xBB && std::string(text) == "Second"))
        << "data " << int(fill) << " with the name " << text;
    for (CFPropertyListRef state : {first, second, saved})
        CFRelease(state);
}

TEST_F(State, RestoreWithoutNameKeepsTheProgramName)
{
    ASSERT_TRUE(OpenInitialized());
    CFMutableDictionaryRef state = Dictionary({1, 2, 3}, nullptr);
    ASSERT_EQ(mHost->RestoreState(state), noErr);
    EXPECT_EQ(mCore->restoredChunkSize, 3);
    EXPECT_EQ(mCore->Count("setProgramName"), 0);
    CFRelease(state);
}

// A state the core refuses (it takes a state whole or not at all) is
// answered as refused, and nothing of the class info is applied: the
// program name stays too.
TEST_F(State, AStateTheCoreRefusesIsAnsweredSoAndItsNameIsNotApplied)
{
    ASSERT_TRUE(OpenInitialized());
    mCore->config.refuseChunks = true;
    CFMutableDictionaryRef state = Dictionary({1, 2, 3}, "Refused");
    EXPECT_EQ(mHost->RestoreState(state), kAudioUnitErr_InvalidPropertyValue);
    EXPECT_EQ(mCore->Count("setChunk"), 1);
    EXPECT_EQ(mCore->Count("setProgramName"), 0);
    EXPECT_STREQ(mCore->config.programName, "Test Program");
    const int set = CallIndex("setChunk");
    EXPECT_STREQ(mCore->calls[set + 1].name, "resume") << "resumed however the state was answered";
    CFRelease(state);
}

TEST_F(State, LongProgramNamesAreCutAtACharacterBoundary)
{
    ASSERT_TRUE(OpenInitialized());
    // 30 ASCII bytes and a two-byte character: 32 bytes do not fit in 31.
    CFMutableDictionaryRef state = Dictionary({1}, "abcdefghijklmnopqrstuvwxyz0123\xC3\xA9");
    ASSERT_EQ(mHost->RestoreState(state), noErr);
    EXPECT_STREQ(mCore->config.programName, "abcdefghijklmnopqrstuvwxyz0123");
    CFRelease(state);
}

TEST_F(State, UninitialisedUnitTouchesNothing)
{
    ASSERT_TRUE(Open());
    OSStatus status = noErr;
    EXPECT_EQ(mHost->SaveState(&status), nullptr);
    EXPECT_EQ(status, kAudioUnitErr_Uninitialized);
    CFMutableDictionaryRef state = Dictionary({1, 2}, "x");
    EXPECT_EQ(mHost->RestoreState(state), kAudioUnitErr_Uninitialized);
    EXPECT_EQ(mCore->Count("setChunk"), 0);
    EXPECT_EQ(mCore->Count("getChunk"), 0);
    CFRelease(state);
}

TEST_F(State, ParameterTableWithoutChunks)
{
    mCore->config.programChunks = false;
    mCore->config.numParams = 2;
    mCore->config.numPrograms = 2;
    ASSERT_TRUE(OpenInitialized());
    mCore->values[0][0] = 0.5f;
    mCore->values[0][1] = 0.25f;
    mCore->values[1][0] = 1.0f;
    mCore->program = 1;
    CFPropertyListRef state = mHost->SaveState();
    ASSERT_NE(state, nullptr);
    EXPECT_EQ(Bytes(state), Table({2, 2, 1, Bits(0.5f), Bits(0.25f), Bits(1.0f), Bits(0.0f)}));
    EXPECT_EQ(mCore->program, 1);
    CFRelease(state);

    std::memset(mCore->values, 0, sizeof mCore->values);
    CFMutableDictionaryRef stored = Dictionary(Table({2, 2, 0, Bits(0.1f), Bits(0.2f), Bits(0.3f), Bits(0.4f)}), "P");
    ASSERT_EQ(mHost->RestoreState(stored), noErr);
    EXPECT_EQ(mCore->values[0][1], 0.2f);
    EXPECT_EQ(mCore->values[1][0], 0.3f);
    EXPECT_EQ(mCore->program, 0);
    CFRelease(stored);
}

TEST_F(State, ShortOrInconsistentTablesAreRefused)
{
    mCore->config.programChunks = false;
    mCore->config.numParams = 2;
    ASSERT_TRUE(OpenInitialized());
    const std::vector<std::vector<UInt8>> bad = {
        Table({1, 2}),                                    // header cut short
        Table({1, 2, 0, Bits(0.5f)}),                     // fewer values than announced
        Table({1, 3, 0, Bits(0.5f), Bits(0.5f), Bits(0.5f)}), // counts differ from the core's
        Table({0x7FFFFFFF, 2, 0, Bits(0.5f), Bits(0.5f)}),   // absurd program count
        Table({1, 2, 0, Bits(0.5f), Bits(0.5f), Bits(0.5f)}), // longer than announced
    };
    for (size_t i = 0; i < bad.size(); ++i) {
        SCOPED_TRACE(i);
        CFMutableDictionaryRef state = Dictionary(bad[i], "P");
        EXPECT_EQ(mHost->RestoreState(state), kAudioUnitErr_InvalidPropertyValue);
        CFRelease(state);
    }
    EXPECT_EQ(mCore->Count("setParameter"), 0);
    EXPECT_EQ(mCore->Count("setProgramName"), 0);
}

} // namespace
} // namespace autest
