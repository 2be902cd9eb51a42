// The demo's device-link step on the full-stack rig: the device object
// streams the synthesizer's six channels at 48 kHz to a 96 kHz host through
// the real kernel driver, starts MIDI through the outside MIDI driver,
// synchronises the time stamps and plays a note; the synthesizer hears
// silence.
#include "tools/demo/DeviceLinkDemo.h"

#include "platform/system/testing/TempRoot.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <string>

namespace {

TEST(DeviceLinkDemoTest, SynthesizerAt48kHzPlaysANoteToA96kHzHostAndHearsSilence)
{
    platform::test::TempRoot root;
    std::FILE* out = std::tmpfile();
    ASSERT_NE(out, nullptr);
    const demo::DeviceLinkResult result = demo::ShowDeviceLink(out);
    std::rewind(out);
    char line[512] = {};
    ASSERT_NE(std::fgets(line, sizeof line, out), nullptr);
    std::fclose(out);

    EXPECT_EQ(std::string(line).rfind("device link: host 96000 Hz, device 48000 Hz", 0), 0u) << line;
    EXPECT_TRUE(result.streaming);
    EXPECT_EQ(result.deviceRate, 48000u);
    EXPECT_GT(result.ioCycles, 100);
    EXPECT_TRUE(result.midiStarted);
    EXPECT_TRUE(result.synchronised);
    EXPECT_GT(result.clockOffset, 0.0);
    EXPECT_GT(result.level, 0.1);
    EXPECT_NEAR(result.hz, 440.0, 20.0); // converted: 880 Hz without the converters
    EXPECT_EQ(result.mainPairLevel, 0.0); // outputs 4-5 only with the all-outputs flag
    EXPECT_TRUE(result.synthesizerSilent); // host audio only with send-host-audio
    EXPECT_GT(result.converterFill, 0.0);
    EXPECT_TRUE(result.ok);
}

} // namespace
