/*
 * Checks the setup rules as plain functions and small objects, without a host or an audio thread.
 * Times are passed in as nanosecond values and parameters come from a map, so the results do not
 * depend on the machine. It covers buffer size and timing warnings, offline silence, pin and
 * latency figures, the reset of output routings, and the warning text.
 */
#include "plugin/shell/AudioChecks.h"
#include "plugin/shell/AudioConfiguration.h"
#include "plugin/shell/OutputMapping.h"

#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

namespace {

TEST(AudioChecks, BufferSizeWarnings)
{
    struct Row {
        int32_t frames, blockSize;
        SetupWarningKind kind;
    };
    // A block of 512 is still accepted and 513 is too large. The declared size decides as well as
    // the frames: 600 frames in a block of 384 is reported as odd, while 256 frames in a block of
    // 1024 passes. Sizes of 0 and below give no warning.
    const Row rows[] = {
        {512, 512, kNoSetupWarning},     {1024, 1024, kBufferTooLargeWarning}, {513, 513, kBufferTooLargeWarning},
        {384, 384, kOddBufferSizeWarning}, {600, 384, kOddBufferSizeWarning},  {256, 1024, kNoSetupWarning},
        {64, 1, kNoSetupWarning},        {0, 0, kNoSetupWarning},              {16, -8, kNoSetupWarning},
    };
    for (const Row& row : rows) {
        EXPECT_EQ(bufferSizeWarning(row.frames, row.blockSize), row.kind) << row.frames << "/" << row.blockSize;
    }
}

TEST(AudioChecks, TimingWarnsOnTheFiftyFirstOverrunOnly)
{
    // 512 / 44100 s is 11,609,977.3 ns; cut to whole nanoseconds, the calls arrive a trifle early,
    // which must not count as an overrun.
    constexpr uint64_t kBlockNs = 11609977;  // 512 frames at 44100 Hz
    CBufferTimingCheck paced;
    paced.restart(0);
    for (int call = 1; call <= 200; ++call) {
        EXPECT_FALSE(paced.check(512, 44100.0, call * kBlockNs)) << call;
    }
    EXPECT_EQ(paced.overruns(), 0);
    // A 1024-frame call is more than the 768 frames the check allows ahead,
    // even at real-time pace: such process buffers are what it warns about.
    CBufferTimingCheck large;
    large.restart(0);
    // Two block times for 1024 frames is exact real-time pace, yet each of the 60 calls is
    // counted.
    for (int call = 1; call <= 60; ++call) {
        large.check(1024, 44100.0, call * 2 * kBlockNs);
    }
    EXPECT_EQ(large.overruns(), 60);

    // Calls that come at once: every 1024-frame call is an overrun.
    CBufferTimingCheck hurried;
    // The clock starts at 1000 and each call reports 1000 again, so no time passes at all.
    hurried.restart(1000);
    int warnings = 0;
    // Runs nine calls past the 51st to show that the warning is not repeated while the overruns go
    // on.
    for (int call = 1; call <= 60; ++call) {
        bool warn = hurried.check(1024, 44100.0, 1000);
        EXPECT_EQ(warn, call == 51) << call;
        warnings += warn ? 1 : 0;
    }
    EXPECT_EQ(warnings, 1);
}

TEST(AudioChecks, OfflineWarningOncePerOfflineRun)
{
    COfflineWarning warning;
    EXPECT_TRUE(warning.offlineBlock(true));
    EXPECT_FALSE(warning.offlineBlock(true));
    EXPECT_FALSE(warning.offlineBlock(false));  // a real-time block arms it again
    EXPECT_TRUE(warning.offlineBlock(true));

    std::vector<float> left(64, 0.5f), right(64, 0.5f);
    // The null pointer in the middle must be skipped without ending the loop, or the right channel
    // behind it would keep its 0.5.
    float* outputs[3] = {left.data(), nullptr, right.data()};
    silenceOutputs(outputs, 3, 64);
    EXPECT_EQ(left, std::vector<float>(64, 0.0f));
    EXPECT_EQ(right, std::vector<float>(64, 0.0f));
}

TEST(AudioConfiguration, IOCountsPinsAndLatency)
{
    // The first argument picks the layout: 0 keeps the given 2 inputs and 6 outputs, 1 drops the
    // inputs and leaves 2 outputs, 2 has 2 of each.
    EXPECT_EQ(ioConfigurationFor(0, 2, 6).inputs, 2);
    EXPECT_EQ(ioConfigurationFor(0, 2, 6).outputs, 6);
    EXPECT_EQ(ioConfigurationFor(1, 2, 6).inputs, 0);
    EXPECT_EQ(ioConfigurationFor(1, 2, 6).outputs, 2);
    EXPECT_EQ(ioConfigurationFor(2, 2, 6).inputs, 2);
    EXPECT_EQ(ioConfigurationFor(2, 2, 6).outputs, 2);

    const char* const outputs[] = {"Talvo ZN 1", "Talvo ZN 1", "Talvo ZN 2", "Talvo ZN 2", "Talvo ZN 3", "Talvo ZN 3"};
    for (int32_t index = 0; index < 6; ++index) {
        VstPinProperties pin;
        ASSERT_TRUE(outputPinProperties(index, 6, &pin));
        EXPECT_STREQ(pin.label, outputs[index]);
        // Two neighbouring outputs share a pair number: indexes 4 and 5 both give 4 / 2 + 1 = 3.
        EXPECT_EQ(pin.shortLabel, "TZN " + std::to_string(index / 2 + 1));
        EXPECT_EQ(pin.flags, kVstPinIsActive | kVstPinIsStereo);
    }
    VstPinProperties pin;
    // An index equal to the count is already outside, and a null record is refused, not written.
    EXPECT_FALSE(outputPinProperties(6, 6, &pin));
    EXPECT_FALSE(outputPinProperties(0, 6, nullptr));
    ASSERT_TRUE(inputPinProperties(1, 2, &pin));
    // The long input label counts single channels and the short one pairs, so index 1 is "2" in
    // one and "1" in the other.
    EXPECT_STREQ(pin.label, "Talvo In 2");
    EXPECT_STREQ(pin.shortLabel, "TZN 1");
    EXPECT_FALSE(inputPinProperties(2, 2, &pin));

    // The sum is 1636 frames, the figure converted to milliseconds below. A fifth argument of 0
    // falls back on the sixth, 256; the next line's 128 replaces it and gives 1380.
    EXPECT_EQ(clockLatency(false, true, 100, 512, 0, 256), 100 + 512 + 2 * 256 + 512);
    EXPECT_EQ(clockLatency(false, true, 100, 512, 128, 256), 100 + 512 + 2 * 128 + 512);
    EXPECT_EQ(clockLatency(true, true, 100, 512, 0, 256), 0);
    EXPECT_EQ(clockLatency(false, false, 100, 512, 0, 256), 0);
    // A sum below zero yields no value, which callers must keep apart from the valid latency of 0
    // above.
    EXPECT_EQ(clockLatency(false, true, -5000, 0, 0, 256), std::nullopt);
    // 1636 / 44100 s is 37.1 ms, cut to 37. A sample rate of 0 gives 0 instead of a division by
    // zero.
    EXPECT_EQ(latencyMilliseconds(1636, 44100.0f), 37);
    EXPECT_EQ(latencyMilliseconds(1636, 0.0f), 0);
}

// Parameters as a map from (path, part) to list index; writes are recorded.
class CFakeSelectors : public OutputSelectorParameters {
public:
    std::optional<int32_t> listIndex(const char* path, int32_t part) override
    {
        // An unknown path or part gives no value, which differs from list index 0.
        auto it = mIndexes.find({path, part});
        return it != mIndexes.end() ? std::optional<int32_t>(it->second) : std::nullopt;
    }
    void setFromText(const char* path, int32_t part, const char* text) override
    {
        // Writes are noted as "path#part=text" and do not alter mIndexes, so a later listIndex
        // call still reports the old routing.
        mWrites.push_back(std::string(path) + "#" + std::to_string(part) + "=" + text);
    }
    std::map<std::pair<std::string, int32_t>, int32_t> mIndexes;
    std::vector<std::string> mWrites;
};

TEST(OutputMapping, ResetsPartsRoutedToTheThirdPair)
{
    struct Row {
        int32_t product;
        std::map<std::pair<std::string, int32_t>, int32_t> indexes;
        std::vector<std::string> writes;
        uint32_t mask;
        bool surround;
    };
    const std::string select3 = "Multi Part Parameter/Output Select Control3";
    const std::string select2 = "Multi Part Parameter/Output Select Control2";
    const std::string surround3 = "Global Surround/Output Control3";
    const std::string surround2 = "Global Surround/Output Control2";
    const std::string mrSelect3 = "Multi Part Parameter/mr Output Select Control3";
    const std::string mrSurround3 = "Global Surround/mr Output Control3";
    // Products 0 and 2 count list index 15 as the third pair and leave 14 alone; product 1 has its
    // own "mr" parameters, where 9 is reset and 8 is not. A part selector sets the part's bit in
    // the mask, 1 << 3 = 8 for part 3, while a surround selector sets the flag and leaves the mask
    // at 0. The order of the expected writes counts too.
    const std::vector<Row> rows = {
        {0, {{{select3, 3}, 15}}, {select3 + "#3=USB1 L+R", select2 + "#3=USB1 L+R"}, 1u << 3, false},
        {2, {{{select3, 3}, 14}, {{surround3, 3}, 14}}, {}, 0, false},
        {2, {{{surround3, 3}, 15}}, {surround3 + "#3=USB1 L+R", surround2 + "#3=USB1 L+R"}, 0, true},
        {1, {{{mrSelect3, 3}, 9}}, {"Multi Part Parameter/mr Output Select Control2#3=USB1 L+R"}, 1u << 3, false},
        {1, {{{mrSelect3, 3}, 8}, {{mrSurround3, 3}, 9}}, {"Global Surround/mr Output Control2#3=USB1 L+R"}, 0, true},
        {1, {{{select3, 3}, 20}}, {}, 0, false},  // the other family's parameter
        {0, {}, {}, 0, false},                    // no such parameters at all
    };
    for (const Row& row : rows) {
        CFakeSelectors parameters;
        parameters.mIndexes = row.indexes;
        SetupWarnings warnings;
        // True does not mean that something was reset; the rows without writes expect it as well.
        EXPECT_TRUE(checkOutputMapping(row.product, 3, parameters, warnings));
        EXPECT_EQ(parameters.mWrites, row.writes) << row.product;
        EXPECT_EQ(warnings.outputMappedParts.load(), row.mask);
        EXPECT_EQ(warnings.surroundNeedsThirdOutput.load(), row.surround);
    }
    CFakeSelectors parameters;
    SetupWarnings warnings;
    // Product 7 answers false, where product 0 with an equally empty map answers true.
    EXPECT_FALSE(checkOutputMapping(7, 0, parameters, warnings));
}

TEST(SetupWarnings, TextNamesTheBlockSizeExceptForTheTimingWarning)
{
    SetupWarnings warnings;
    warnings.postBufferWarning(kOddBufferSizeWarning, 384);
    EXPECT_EQ(warnings.bufferWarningText(), "384");
    // The second post replaces the first, so the 384 must be gone. Warning just once is therefore
    // up to whoever posts, not to this record.
    warnings.postBufferWarning(kProcessBufferRangeWarning, 0);
    EXPECT_EQ(warnings.bufferWarningText(), "");
}

} // namespace
