// The core at its fixed path: missing, the real one, the test core.
#include "platform/system/testing/TempRoot.h"
#include "plugin/shell/VSTPlugIn.h"
#include "wrappers/common/CoreBundle.h"
#include "wrappers/common/testing/TestCore.h"
#include "wrappers/common/testing/WrapperBundles.h"

#include <gtest/gtest.h>

#include <string>

namespace {

using wrappers::test::CoreKind;

// Host callback handed to the factory. It ignores the effect argument, so it can answer while the
// core is still being constructed; opcodes other than vendor and version get 0.
VstIntPtr Answering(AEffect*, VstInt32 opcode, VstInt32, VstIntPtr, void* ptr, float)
{
    if (opcode == audioMasterGetVendorString) {
        std::snprintf(static_cast<char*>(ptr), 64, "%s", "Tester");
        return 1;
    }
    return opcode == audioMasterVersion ? 2400 : 0;
}

TEST(CoreBundle, MissingCoreFindsNoFactory)
{
    platform::test::TempRoot root;
    ASSERT_TRUE(wrappers::test::InstallCore(CoreKind::None));
    EXPECT_EQ(wrappers::OpenCoreBundle(), nullptr);
    EXPECT_EQ(wrappers::FindCoreFactory(), nullptr);
}

TEST(CoreBundle, RealCoreExportsTheFactory)
{
    platform::test::TempRoot root;
    ASSERT_TRUE(wrappers::test::InstallCore(CoreKind::Real));
    EXPECT_NE(wrappers::FindCoreFactory(), nullptr);
}

TEST(CoreBundle, TestCoreRecordsTheWrappersCallsAndAnswers)
{
    platform::test::TempRoot root;
    ASSERT_TRUE(wrappers::test::InstallCore(CoreKind::Test));
    // Reset first, then configure, then create: the core takes its counts and flags from this
    // record while it is built, as the checks on its effect record show.
    wrappers::test::TestCoreControl* control = wrappers::test::TestCore(true);
    ASSERT_NE(control, nullptr);
    control->config.numParams = 3;
    control->config.numOutputs = 4;
    control->config.programChunks = false;

    const wrappers::CreateCVSTPlugInExProc create = wrappers::FindCoreFactory();
    ASSERT_NE(create, nullptr);
    CVSTPlugIn* core = create(Answering, 0);
    ASSERT_NE(core, nullptr);
    EXPECT_EQ(control->lastCore, core);
    AEffect* effect = core->getAeffect();
    EXPECT_EQ(effect->numParams, 3);
    EXPECT_EQ(effect->numOutputs, 4);
    EXPECT_EQ(effect->flags & effFlagsProgramChunks, 0);
    EXPECT_NE(effect->flags & effFlagsCanReplacing, 0);

    // The real object asked its host while it was constructed.
    bool askedVendor = false;
    // These requests were logged before create returned, so the caller had no core yet to attach a
    // wrapper to; hence hadWrapper must be false.
    for (int i = 0; i < control->requestCount; ++i)
        if (control->requests[i].opcode == audioMasterGetVendorString) {
            askedVendor = true;
            EXPECT_STREQ(control->requests[i].text, "Tester");
            EXPECT_FALSE(control->requests[i].hadWrapper);
        }
    EXPECT_TRUE(askedVendor);

    core->setSampleRate(48000.0f);
    float left[4] = {}, right[4] = {};
    // Four outputs were configured, so four pointers are needed. Outputs 0 and 2 share left, 1 and
    // 3 share right; the value checked in left is what remains once both of its outputs were
    // written.
    float* outputs[4] = {left, right, left, right};
    float* inputs[2] = {};
    core->processReplacing(inputs, outputs, 4);
    EXPECT_FLOAT_EQ(left[0], 3 * control->config.outputStep);
    EXPECT_EQ(wrappers::test::TestCoreCallHost(core, audioMasterVersion), 2400);

    core->close();
    delete core;
    // The control record outlives the core, so the destroy entry can still be read after the
    // delete. At least three calls are required before indexing the first two and the last.
    const int32_t calls = control->callCount;
    ASSERT_GE(calls, 3);
    EXPECT_STREQ(control->calls[0].name, "CreateCVSTPlugInEx");
    EXPECT_STREQ(control->calls[1].name, "construct");
    EXPECT_STREQ(control->calls[calls - 1].name, "destroy");
}

} // namespace
