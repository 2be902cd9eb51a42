// The demo's plug-in editor steps on the full-stack rig, run as the program
// runs them: the editor's picture where asked, a knob's value in the
// synthesizer, a browser patch in its edit buffer, an envelope's attack.
#include "tools/demo/PlugInEditorDemo.h"

#include "platform/system/FileRoot.h"
#include "platform/system/testing/TempRoot.h"
#include "tools/demo/tests/PrintedOutput.h"
#include "platform/vstgui/CBitmap.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <string>

namespace {

TEST(PlugInEditorDemoTest, OpensTheEditorDragsAKnobChoosesAPatchAndDragsAnEnvelope)
{
    platform::test::TempRoot root;
    const std::string picture = platform::fs::Host("/tmp/editor-picture/talvo-editor.png");
    demo::PlugInEditorResult result;
    const std::string printed = demotest::Printed([&](std::FILE* out) { result = demo::ShowPlugInEditor(picture, out); });

    ASSERT_TRUE(result.ok) << printed;
    EXPECT_NE(printed.find("editor: 907 x 513, picture " + picture + "\n"), std::string::npos) << printed;
    // The picture is a PNG of the editor's size.
    std::ifstream file(picture, std::ios::binary);
    std::string bytes((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
    ASSERT_GT(bytes.size(), 24u);
    EXPECT_EQ(bytes.substr(1, 3), "PNG");
    auto be32 = [&](size_t at) {
        return (uint32_t(uint8_t(bytes[at])) << 24) | (uint32_t(uint8_t(bytes[at + 1])) << 16) |
               (uint32_t(uint8_t(bytes[at + 2])) << 8) | uint8_t(bytes[at + 3]);
    };
    EXPECT_EQ(be32(16), 907u);
    EXPECT_EQ(be32(20), 513u);

    // The knob: the parameter message carries the value the synthesizer holds.
    ASSERT_EQ(result.received.size(), 11u);
    EXPECT_EQ(result.received[8], 40);
    EXPECT_EQ(result.received[9], result.synthValue);
    EXPECT_NEAR(result.sent * 127, result.synthValue, 1.0);
    EXPECT_NE(printed.find("editor controls: the synthesizer received F0 00 21 5A 01 10 6E 00 28"), std::string::npos)
        << printed;
    // The browser's patch in the edit buffer; the attack in the synthesizer.
    EXPECT_FALSE(result.chosenPatch.empty());
    EXPECT_EQ(result.editBuffer, result.chosenPatch);
    EXPECT_EQ(result.synthAttack, result.attack);
    ASSERT_EQ(result.displayPictures.size(), 5u);
    for (const std::string& path : result.displayPictures) {
        auto bitmap = new CBitmap();
        EXPECT_TRUE(bitmap->loadFromPath(path.c_str())) << path;
        bitmap->forget();
    }
}

} // namespace
