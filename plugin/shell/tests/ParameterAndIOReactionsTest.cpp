/*
 * Checks how the plug-in answers its host: the parameter properties it fills in, its reaction to a
 * changed input/output configuration, the decoding of vendor-specific calls and the stereo
 * question for FL Studio. The configuration and stereo tests share a fixture that joins scripted
 * alerts, a preference object in a temporary root and the global gLastIOConfiguration. Each of
 * them passes a host identity and checks both the returned value and the number of alerts shown so
 * far, since a stored choice or an unchanged configuration must add none.
 */
#include "plugin/shell/FlStudioStereoQuestion.h"
#include "plugin/shell/IOConfigurationWarnings.h"
#include "plugin/shell/ParameterProperties.h"
#include "plugin/shell/PlugInPreferences.h"
#include "plugin/shell/VendorSpecificCall.h"

#include "drivers/common/DriverIdentifiers.h"
#include "platform/cocoa/AlertScript.h"
#include "platform/system/testing/TempRoot.h"
#include "plugin/editor/KPreferenceObject.h"
#include "plugin/model/Parameter.h"
#include "plugin/model/ParameterInstance.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

namespace {

namespace script = platform::cocoa::script;

TEST(ParameterProperties, EmptyGlobalAndPerPartSlots)
{
    VstParameterProperties empty{};
    // Without an instance the slot is still filled in: both labels read "(free)", the category is
    // 0 and the float-step flag is set, so the host gets a complete record.
    fillParameterProperties(nullptr, false, "", &empty);
    EXPECT_STREQ(empty.label, "(free)");
    EXPECT_STREQ(empty.shortLabel, "(free)");
    EXPECT_EQ(empty.category, 0);
    EXPECT_EQ(empty.flags, kVstParameterUsesFloatStep);

    CParameter global;
    global.init("Volume", 0, 127, 100, false, -1);
    VstParameterProperties globalProperties{};
    fillParameterProperties(global.getInstance(0), true, "Global/Volume", &globalProperties);
    EXPECT_STREQ(globalProperties.label, "Global/Volume");
    EXPECT_STREQ(globalProperties.shortLabel, "Global/");  // what fits the 8-byte field with its terminator
    // For a range of 0 to 127 the small and the large step are both 127.
    EXPECT_FLOAT_EQ(globalProperties.stepFloat, 127.0f);
    EXPECT_FLOAT_EQ(globalProperties.largeStepFloat, 127.0f);
    EXPECT_EQ(globalProperties.category, 0);

    CParameter perPart;
    perPart.init("Cutoff", 0, 127, 64, true, -1);
    VstParameterProperties partProperties{};
    // Instances count from 0 and categories from 1, so instance 4 becomes category 5 with the
    // label "Part 05". Category 0 is kept for parameters that belong to no part.
    fillParameterProperties(perPart.getInstance(4), true, "Part 05/Cutoff", &partProperties);
    EXPECT_EQ(partProperties.category, 5);
    EXPECT_STREQ(partProperties.categoryLabel, "Part 05");
}

class IOConfigurationReaction : public ::testing::Test {
protected:
    void SetUp() override
    {
        script::ResetAlerts();
        // This global outlives a test. Left at 2 by an earlier one, it would make the next
        // react(2) look unchanged and suppress the expected warning.
        gLastIOConfiguration = 0;
        mPreferences = std::make_unique<KPreferenceObject>(kTalvoPlugInPreferenceDomain);
        registerPlugInPreferences(*mPreferences);
    }
    bool react(int32_t configuration, const HostIdentity& host, bool ready = true)
    {
        return reactToIOConfiguration(configuration, ready, host, *mPreferences, nullptr);
    }
    std::string lastText() const { return script::ShownAlerts().back().messageText; }

    // Declared before mPreferences and so destroyed after it: the preference object writes its
    // file on destruction and needs the root to be there still.
    platform::test::TempRoot mRoot;
    std::unique_ptr<KPreferenceObject> mPreferences;
};

TEST_F(IOConfigurationReaction, SideChainWarningOnlyUnderOlderCubaseAndOnlyOnChange)
{
    const HostIdentity cubase8{"Steinberg", "Cubase", 8000};
    EXPECT_FALSE(react(2, cubase8));
    ASSERT_EQ(script::ShownAlerts().size(), 1u);
    EXPECT_EQ(lastText(), "This input/output configuration is not supported.");
    EXPECT_TRUE(script::ShownAlerts().back().suppressionShown);
    // The box was not ticked, so it is the remembered configuration, not a stored choice, that
    // keeps this second call silent.
    EXPECT_FALSE(react(2, cubase8));  // still 2: nothing
    EXPECT_EQ(script::ShownAlerts().size(), 1u);
    EXPECT_EQ(gLastIOConfiguration.load(), 2);
}

TEST_F(IOConfigurationReaction, NewerCubaseGetsTheInputWarningInstead)
{
    EXPECT_FALSE(react(2, {"Steinberg", "Cubase", 9000}));
    ASSERT_EQ(script::ShownAlerts().size(), 1u);
    // rfind with position 0 can match only at the start, so this tests that the text begins with
    // the phrase.
    EXPECT_EQ(lastText().rfind("About the 3 Outs / 1 Input mode", 0), 0u);

    // "Don't show again" ticked: not shown at the next switch to 2.
    gLastIOConfiguration = 0;
    script::QueueAlertAnswer({NSAlertFirstButtonReturn, true});
    // Version 1 is below 8000, yet the input warning is the one shown, since the older-version
    // rule applies to Cubase and not to other hosts.
    react(2, {"Other", "Host", 1});
    // Set back to 0 so that the next call counts as a real switch to 2. Without it the unchanged
    // value alone would explain the missing box, and the stored choice would go untested.
    gLastIOConfiguration = 0;
    react(2, {"Other", "Host", 1});
    EXPECT_EQ(script::ShownAlerts().size(), 2u);
    EXPECT_FALSE(mPreferences->getBoolProperty("ShowInputWarning"));
}

TEST_F(IOConfigurationReaction, NothingBeforeTheModelIsReadyAndMappingCheckForZero)
{
    // The same host and configuration that produce a warning elsewhere do nothing while ready is
    // false.
    EXPECT_FALSE(react(2, {"Steinberg", "Cubase", 8000}, false));
    EXPECT_TRUE(script::ShownAlerts().empty());
    // Configuration 0 returns true, where 2 returns false under every host tried here; the caller
    // has to act on that result.
    EXPECT_TRUE(react(0, {"Steinberg", "Cubase", 8000}));
    EXPECT_EQ(gLastIOConfiguration.load(), 0);
}

TEST(VendorSpecificCall, DecodesTheMakersCallsAndRefusesMissingPointers)
{
    int32_t size = 128;
    char path[] = "Multi Parameters/Panel Part";
    const VstInt32 mrvx = CCONST('m', 'r', 'v', 'x');
    struct Row {
        VstInt32 index;
        VstIntPtr value;
        void* ptr;
        float opt;
        VendorCall call;
    };
    // Index and value must match as a pair: PrcB is known under mrvx but gives None under QLON.
    // The iosz and gpfs calls also need their pointer, so the same codes with null decode to None
    // and the caller has nothing to dereference.
    const Row rows[] = {
        {CCONST('s', 't', 'C', 'A'), CCONST('W', 'h', 'e', 'e'), nullptr, 2.5f, VendorCall::MouseWheel},
        {mrvx, CCONST('i', 'o', 's', 'z'), &size, 0.0f, VendorCall::IOBlockSize},
        {mrvx, CCONST('i', 'o', 's', 'z'), nullptr, 0.0f, VendorCall::None},
        {mrvx, CCONST('g', 'p', 'f', 's'), path, 3.1f, VendorCall::ParameterInstance},
        {mrvx, CCONST('g', 'p', 'f', 's'), nullptr, 3.1f, VendorCall::None},
        {CCONST('Q', 'L', 'O', 'N'), CCONST('O', 'f', 'f', 'Y'), nullptr, 40.0f, VendorCall::HasEditor},
        {mrvx, CCONST('P', 'r', 'c', 'B'), nullptr, 0.0f, VendorCall::ProcessCallBegins},
        {mrvx, CCONST('P', 'r', 'c', 'E'), nullptr, 0.0f, VendorCall::ProcessCallEnds},
        {mrvx, CCONST('P', 'r', 'c', 'N'), nullptr, 0.0f, VendorCall::SwitchedOn},
        {mrvx, CCONST('P', 'r', 'c', 'F'), nullptr, 0.0f, VendorCall::SwitchedOff},
        {CCONST('Q', 'L', 'O', 'N'), CCONST('P', 'r', 'c', 'B'), nullptr, 0.0f, VendorCall::None},
        {mrvx, CCONST('x', 'x', 'x', 'x'), &size, 0.0f, VendorCall::None},
        {0, 0, nullptr, 0.0f, VendorCall::None},
    };
    for (const Row& row : rows) {
        EXPECT_EQ(decodeVendorSpecific(row.index, row.value, row.ptr, row.opt).call, row.call) << row.index;
    }
    EXPECT_EQ(decodeVendorSpecific(mrvx, CCONST('i', 'o', 's', 'z'), &size, 0.0f).ioBlockSize, 128);
    // The float argument depends on the call: here 3.1 gives the whole part number 3, while for
    // the mouse wheel 2.5 is passed on unchanged as the distance. The block size comes from the
    // integer behind the pointer instead.
    VendorSpecificRequest instance = decodeVendorSpecific(mrvx, CCONST('g', 'p', 'f', 's'), path, 3.1f);
    EXPECT_STREQ(instance.parameterPath, path);
    EXPECT_EQ(instance.part, 3);
    EXPECT_FLOAT_EQ(decodeVendorSpecific(CCONST('s', 't', 'C', 'A'), CCONST('W', 'h', 'e', 'e'), nullptr, 2.5f).wheelDistance, 2.5f);
}

TEST_F(IOConfigurationReaction, FlStudioQuestionAndItsStoredAnswer)
{
    // A version of 0 is asked as well, although hosts below 10000 such as the 9000 in the next
    // test are not.
    const HostIdentity fruity{"Image-Line", "Fruity Wrapper", 0};
    // "Cancel" with "Don't show again": normal outputs from now on, no question.
    script::QueueAlertAnswer({NSAlertSecondButtonReturn, true});
    EXPECT_EQ(decideFlStudioStereo(fruity, *mPreferences, nullptr), kStereoModeNormal);
    ASSERT_EQ(script::ShownAlerts().size(), 1u);
    EXPECT_EQ(script::ShownAlerts()[0].buttons, (std::vector<std::string>{"Use Stereo", "Cancel"}));
    EXPECT_FALSE(mPreferences->getBoolProperty("Fl10StereoVersion"));
    // No answer is queued for this call. It returns the normal mode from the stored false, and the
    // alert count stays at 1.
    EXPECT_EQ(decideFlStudioStereo(fruity, *mPreferences, nullptr), kStereoModeNormal);
    EXPECT_EQ(script::ShownAlerts().size(), 1u);
}

TEST_F(IOConfigurationReaction, FlStudioUseStereoSwitchesToStereoInputsAndOutputs)
{
    const HostIdentity fruity{"no vendor name given", "Fruity Wrapper", 10000, true};
    script::QueueAlertAnswer({NSAlertFirstButtonReturn, false});
    EXPECT_EQ(decideFlStudioStereo(fruity, *mPreferences, nullptr), kStereoModeFlStudio);
    // The first answer was not ticked, so nothing was stored that could silence this call; the
    // version 9000 alone keeps the box away.
    EXPECT_EQ(decideFlStudioStereo({"Image-Line", "Fruity Wrapper", 9000}, *mPreferences, nullptr), kStereoModeNormal);
    EXPECT_EQ(script::ShownAlerts().size(), 1u) << "only FL Studio 10 and later are asked";
}

} // namespace
