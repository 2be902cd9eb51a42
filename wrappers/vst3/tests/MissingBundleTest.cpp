// The editor view when the wrapper cannot find its own bundle by its
// identifier: a program of its own, as a process that once found the bundle
// keeps it.
#include "platform/vst3/IPlugView.h"
#include "wrappers/vst3/testing/WrapperVst3Fixture.h"

#include <gtest/gtest.h>

#include <filesystem>

using namespace Steinberg;
using namespace vst3wrapper::test;

namespace {

class MissingBundleTest : public WrapperFixture {};

TEST_F(MissingBundleTest, TheEditorReportsItAndOpensNothing)
{
    std::filesystem::remove(root.Host(std::string(vst3test::kVst3Folder) + kWrapperName + ".vst3/Contents/Info.plist"));
    auto instance = initialized();
    vst3test::ViewSession view(instance->createView("editor"));
    ::testing::internal::CaptureStdout();
    EXPECT_EQ(view.attach(kPlatformTypeNSView), kResultOk);
    const std::string out = ::testing::internal::GetCapturedStdout();
    EXPECT_EQ(core().editorOpens, 0);
    EXPECT_TRUE(view.frame().resizes.empty());
    EXPECT_EQ(out, "ERROR opening the bundle!\n");
}

} // namespace
