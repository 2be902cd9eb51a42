// The demo's layout-editor step, as the program runs it: the knob lands on
// the 10-pixel grid in the saved layout and the picture holds the frame with
// its panel.
#include "tools/demo/LayoutEditorDemo.h"

#include "platform/system/testing/TempRoot.h"
#include "tools/demo/tests/PrintedOutput.h"
#include "platform/vstgui/CBitmap.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <string>

// The test program's process-wide lock of the device objects.
void LockGlobalSemaphore() {}
void UnLockGlobalSemaphore() {}

namespace {

TEST(LayoutEditorDemoTest, TheKnobMovesOnTheGridIntoTheSavedLayout)
{
    platform::test::TempRoot root;
    demo::LayoutEditorResult result;
    const std::string printed = demotest::Printed([&](std::FILE* out) { result = demo::ShowLayoutEditor(out); });

    ASSERT_TRUE(result.ok) << printed;
    EXPECT_NE(printed.find("layout editor: knob \"Filter 1/Cutoff\" Size in the shipped layout: left 340, top 20"),
              std::string::npos)
        << printed;
    // Moved by (23, 14) from (340, 20), snapped to the grid from the origin.
    EXPECT_EQ(result.after[0], 360);
    EXPECT_EQ(result.after[1], 30);
    EXPECT_EQ(result.after[2], result.before[2]);
    EXPECT_EQ(result.after[3], result.before[3]);
    EXPECT_NE(printed.find("saved: left 360, top 30"), std::string::npos) << printed;

    CBitmap picture;
    ASSERT_TRUE(picture.loadFromPath(result.picture.c_str())) << result.picture;
    EXPECT_EQ(picture.getWidth(), result.pictureWidth);
    EXPECT_GT(result.pictureWidth, 200); // the layout and the 200-pixel panel
}

} // namespace
