/*
 * Checks how device settings get their defaults, are validated and turn into channel usage. The
 * channel map tests store codes, call getUsageList for a product and compare the marked channels
 * as sets, since one code list can mark different channels on different products. The JvZkExtData
 * tests start from non-default values, so a reset field and an untouched one can be told apart.
 */
#include "drivers/common/DeviceIdentities.h"
#include "drivers/common/VIDPID.h"
#include "drivers/common/records/DeviceSettings.h"

#include <gtest/gtest.h>

#include <cstring>
#include <set>
#include <vector>

namespace {

// The parameter binds only to an array of exactly 16 flags, so a wrong size fails to compile.
std::set<int> marked(const bool (&used)[16])
{
    std::set<int> channels;
    for (int i = 0; i < 16; ++i)
        if (used[i])
            channels.insert(i);
    return channels;
}

TEST(VarnakChannelMap, DefaultsAreTheSameForEveryDevice)
{
    for (uint16_t product : {4, 6, 8}) {
        JV_Varnak_ChannelMap map;
        // A slot that setDefaults skipped would keep this pattern and fail below, instead of
        // matching by chance.
        std::memset(&map, 0x11, sizeof map);
        const VIDPID device(kVarnakVendorID, product, 0x0100, nullptr);
        map.setDefaults(device);
        EXPECT_EQ(map.mInputCodes[0], 160u);
        EXPECT_EQ(map.mInputCodes[1], 161u);
        EXPECT_EQ(map.mOutputCodes[0], 32u);
        EXPECT_EQ(map.mOutputCodes[1], 33u);
        for (int k = 2; k < 8; ++k) {
            EXPECT_EQ(map.mInputCodes[k], kVarnakNoChannel);
            EXPECT_EQ(map.mOutputCodes[k], kVarnakNoChannel);
        }
        bool in[16], out[16];
        map.getUsageList(in, out, device);
        EXPECT_EQ(marked(in), (std::set<int>{0, 1}));
        EXPECT_EQ(marked(out), (std::set<int>{0, 1}));
    }
}

TEST(VarnakChannelMap, UsageTable)
{
    // In the third row, 160 and 161 mark inputs 0 and 1 on both products, while 192 and 193 add 6
    // and 7 on product 6 only.
    const struct {
        std::vector<uint32_t> inputs, outputs; // codes, the rest 255
        std::set<int> farlink12In, farlink12Out, otherIn, otherOut;
    } cases[] = {
        {{}, {}, {}, {}, {}, {}},
        {{128, 131, 132, 135}, {}, {2, 5, 6, 9}, {}, {2, 5}, {}},
        {{192, 193, 160, 161}, {}, {0, 1}, {}, {6, 7, 0, 1}, {}},
        {{}, {70, 71, 0, 3}, {}, {2, 3, 4, 7}, {}, {2, 5}},
        {{}, {4, 7, 32, 33}, {}, {8, 11, 0, 1}, {}, {0, 1}},
        {{136, 159, 194, 100}, {8, 34, 69, 72}, {}, {}, {}, {}}, // codes not listed mark nothing
    };
    const VIDPID farlink12(kVarnakVendorID, 8, 0x0100, nullptr);
    const VIDPID farlink6(kVarnakVendorID, 6, 0x0100, nullptr);
    for (const auto& c : cases) {
        JV_Varnak_ChannelMap map;
        std::fill(std::begin(map.mInputCodes), std::end(map.mInputCodes), kVarnakNoChannel);
        std::fill(std::begin(map.mOutputCodes), std::end(map.mOutputCodes), kVarnakNoChannel);
        // The copy has no bound of its own, so a row must not list more codes than the map has
        // slots.
        std::copy(c.inputs.begin(), c.inputs.end(), map.mInputCodes);
        std::copy(c.outputs.begin(), c.outputs.end(), map.mOutputCodes);
        bool in[16], out[16];
        std::fill(std::begin(in), std::end(in), true); // cleared by the call
        map.getUsageList(in, out, farlink12);
        EXPECT_EQ(marked(in), c.farlink12In);
        EXPECT_EQ(marked(out), c.farlink12Out);
        // The arrays still hold the first product's result, so this call must clear them too: in
        // the second row, inputs 6 and 9 would otherwise stay beside the expected 2 and 5.
        map.getUsageList(in, out, farlink6);
        EXPECT_EQ(marked(in), c.otherIn);
        EXPECT_EQ(marked(out), c.otherOut);
    }
}

JvZkExtData filled(uint32_t value)
{
    JvZkExtData data;
    std::memset(&data, 0, sizeof data);
    data.mDigitalLockFrequency = 44100;
    data.mClockSource = data.mUSB1Mode = data.mDigitalOutMode = data.mDigitalOutSelector = value;
    // 7 differs from the defaults checked later, where entry i routes to i, so both a reset and a
    // kept route are visible.
    for (uint32_t& r : data.mRoutingIn)
        r = 7;
    for (uint32_t& r : data.mRoutingOut)
        r = 7;
    data.mDigitalLock = 1;
    return data;
}

TEST(JvZkExtData, SetDefaultsKeepsTheDigitalLock)
{
    JvZkExtData data = filled(5);
    data.setDefaults();
    EXPECT_EQ(data.mDigitalLockFrequency, 44100u);
    EXPECT_EQ(data.mDigitalLock, 1);
    EXPECT_EQ(data.mClockSource, 0u);
    EXPECT_EQ(data.mUSB1Mode, 0u);
    EXPECT_EQ(data.mDigitalOutMode, 0u);
    EXPECT_EQ(data.mDigitalOutSelector, 0u);
    EXPECT_EQ(data.mRoutingIn[0], 0u);
    EXPECT_EQ(data.mRoutingIn[1], 1u);
    EXPECT_EQ(data.mRoutingIn[2], 2u);
    EXPECT_EQ(data.mRoutingOut[0], 0u);
    EXPECT_EQ(data.mRoutingOut[1], 1u);
}

TEST(JvZkExtData, ValidateResetsModesAboveOne)
{
    // Modes 0 and 1 are kept, while 2 and the largest 32-bit value fall back to 0.
    const struct {
        uint32_t value, expectedMode;
    } cases[] = {{0, 0}, {1, 1}, {2, 0}, {0xFFFFFFFF, 0}};
    for (const auto& c : cases) {
        JvZkExtData data = filled(c.value);
        data.validate();
        EXPECT_EQ(data.mClockSource, c.expectedMode) << c.value;
        EXPECT_EQ(data.mUSB1Mode, c.expectedMode) << c.value;
        EXPECT_EQ(data.mDigitalOutMode, c.expectedMode) << c.value;
        EXPECT_EQ(data.mDigitalOutSelector, c.value); // not validated
        EXPECT_EQ(data.mRoutingIn[1], 7u);
        EXPECT_EQ(data.mRoutingOut[1], 7u);
        EXPECT_EQ(data.mDigitalLockFrequency, 44100u);
    }
}

} // namespace
