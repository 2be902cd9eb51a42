// The HAL plug-in's property reads and sets against the caller's buffer
// size, through the test HAL's calls, with buffers that end right before a
// page nothing may touch: a value of the wrong size is refused with the size
// error before anything is read or written.
#include "drivers/client/hal/tests/HALRig.h"

#include "drivers/client/hal/HALPropertySwitch.h"
#include "platform/system/testing/GuardedBuffer.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <string>

namespace {

using haltest::HALRig;
using haltest::HALTestHost;
using haltest::kSize;
using platform::test::FaultNote;
using platform::test::GuardedBuffer;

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
        uint8_t* data = buffer.Place(shortSize);
        std::memcpy(data, c.record, shortSize);
        uint32_t size = shortSize;
        EXPECT_EQ(mHAL.host().DeviceGet(mID, 0, c.isInput, c.selector, &size, data), kSize) << Name(c.selector);
        EXPECT_EQ(size, shortSize) << Name(c.selector);
        EXPECT_EQ(std::memcmp(data, c.record, shortSize), 0) << Name(c.selector) << " wrote into a short buffer";
    }
}

} // namespace
