// The demo's RTAS wrapper step with the real plug-in core on the full-stack
// rig, as the program runs it.
#include "tools/demo/RtasWrapperDemo.h"

#include "platform/system/testing/TempRoot.h"

#include <gtest/gtest.h>

#include <cairo.h>

#include <cstdint>
#include <cstdio>
#include <set>
#include <string>

namespace {

TEST(RtasWrapperDemoTest, ListsTheTypesRendersWithNotesAndPaintsTheEditor)
{
    platform::test::TempRoot root;
    std::FILE* out = std::tmpfile();
    ASSERT_NE(out, nullptr);
    const demo::RtasWrapperResult result = demo::ShowRtasWrapper("/Users/tester/rtas-editor.png", out);
    std::rewind(out);
    char line[512] = {};
    ASSERT_NE(std::fgets(line, sizeof line, out), nullptr);
    std::fclose(out);

    // Compares the whole first line including its newline, so an added or reordered effect type
    // fails; later lines are not read.
    EXPECT_EQ(std::string(line),
              "RTAS wrapper: \"Talvo ZN Mirel\" by Morvex Music, effect types 'ster', 'mono', 'mtos'\n");
    EXPECT_TRUE(result.ok);
    EXPECT_TRUE(result.notesHeard);
    EXPECT_GT(result.outputLevel, 0.25);
    EXPECT_EQ(result.controls, 81);
    EXPECT_GT(result.chunkSize, 65592);
    // The step was given the path as seen below the temporary root; cairo opens the real file,
    // hence the translation through root.Host.
    cairo_surface_t* picture = cairo_image_surface_create_from_png(root.Host("/Users/tester/rtas-editor.png").c_str());
    // On failure cairo returns a surface in an error state rather than null, so the status has to
    // be asked before its size or pixels are used.
    ASSERT_EQ(cairo_surface_status(picture), CAIRO_STATUS_SUCCESS);
    EXPECT_EQ(cairo_image_surface_get_width(picture), result.editorWidth);
    EXPECT_EQ(cairo_image_surface_get_height(picture), result.editorHeight);
    // The editor drew into the window: the picture is not one colour.
    cairo_surface_flush(picture);
    const auto* pixels = reinterpret_cast<const uint32_t*>(cairo_image_surface_get_data(picture));
    // Cairo gives the stride in bytes; divided by 4 it counts pixels, and it may exceed the width.
    const int stride = cairo_image_surface_get_stride(picture) / 4;
    std::set<uint32_t> colours;
    // Samples every seventh pixel in both directions and stops at the third colour, so a drawn
    // editor ends the scan early while a plain one is walked to the end.
    for (int y = 0; y < result.editorHeight && colours.size() < 3; y += 7)
        for (int x = 0; x < result.editorWidth && colours.size() < 3; x += 7)
            colours.insert(pixels[y * stride + x]);
    EXPECT_GE(colours.size(), 3u);
    cairo_surface_destroy(picture);
}

} // namespace
