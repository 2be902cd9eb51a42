// The Cocoa view: the host loads the factory by name from the wrapper's
// bundle, the view opens the core's editor inside itself.
#include "platform/cocoa/NSClassRegistry.h"
#include "platform/vstgui/CImageParentView.h"
#include "plugin/shell/VSTPlugIn.h"
#include "wrappers/au/AUWrapperIdentity.h"
#include "wrappers/au/tests/AUWrapperTestSupport.h"

#include <cairo.h>

#include <filesystem>

namespace autest {
namespace {

class View : public AUWrapperTest {
protected:
    // The pixel at (x, y) of a PNG file as 0xRRGGBB, or -1.
    static long Pixel(const std::string& hostPath, int x, int y, int* width = nullptr, int* height = nullptr)
    {
        cairo_surface_t* image = cairo_image_surface_create_from_png(hostPath.c_str());
        if (cairo_surface_status(image) != CAIRO_STATUS_SUCCESS) {
            cairo_surface_destroy(image);
            return -1;
        }
        if (width)
            *width = cairo_image_surface_get_width(image);
        if (height)
            *height = cairo_image_surface_get_height(image);
        const unsigned char* data = cairo_image_surface_get_data(image);
        const uint32_t pixel =
            *reinterpret_cast<const uint32_t*>(data + y * cairo_image_surface_get_stride(image) + x * 4);
        cairo_surface_destroy(image);
        return long(pixel & 0xFFFFFF);
    }
};

TEST_F(View, TheFactoryAndTheViewOfTheEditorsSize)
{
    mCore->config.editorWidth = 300;
    mCore->config.editorHeight = 120;
    ASSERT_TRUE(OpenInitialized());
    NSView* view = mHost->CreateView(NSMakeSize(640, 480));
    ASSERT_NE(view, nullptr) << mHost->LastError();
    EXPECT_EQ(mHost->ViewDescription(), "Cocoa View");
    EXPECT_EQ(mHost->ViewInterfaceVersion(), 0u);
    EXPECT_EQ(view->frame().size.width, 300.0);
    EXPECT_EQ(view->frame().size.height, 120.0);
    EXPECT_TRUE(view->isFlipped());
    // The Cocoa flag was set before the editor opened.
    const int open = CallIndex("editorOpen");
    ASSERT_GE(open, 0);
    EXPECT_EQ(mCore->calls[open].a, 1);
    EXPECT_GT(open, CallIndex("setCocoaEditor"));
    EXPECT_EQ(mCore->editorParent, static_cast<CImageParentView*>(view)->parentHandle());

    // The parent's picture is what the editor's frame draws.
    CVSTPlugIn* core = mCore->lastCore;
    ASSERT_NE(core, nullptr);
    AEffEditor* coreEditor = core->getEditor();
    ASSERT_NE(coreEditor, nullptr);
    coreEditor->idle();
    ASSERT_TRUE(view->writePNG("/tmp/view.png"));
    int width = 0, height = 0;
    EXPECT_EQ(Pixel(mRoot.Host("/tmp/view.png"), 150, 60, &width, &height), long(mCore->config.editorColour));
    EXPECT_EQ(width, 300);
    EXPECT_EQ(height, 120);
    view->release();
    EXPECT_EQ(mCore->editorCloses, 1) << "the view closes the editor when it goes away";
}

TEST_F(View, ASecondViewOpensTheEditorAgain)
{
    ASSERT_TRUE(OpenInitialized());
    NSView* first = mHost->CreateView(NSMakeSize(10, 10));
    ASSERT_NE(first, nullptr) << mHost->LastError();
    first->release();
    NSView* second = mHost->CreateView(NSMakeSize(10, 10));
    ASSERT_NE(second, nullptr);
    EXPECT_EQ(mCore->editorOpens, 2);
    EXPECT_EQ(mCore->editorParent, static_cast<CImageParentView*>(second)->parentHandle());
    EXPECT_EQ(second->frame().size.width, double(mCore->config.editorWidth));
    second->release();
}

// A host that disposes of the unit (and so the core with its editor) before
// it releases the view: the view goes without reaching for the editor.
TEST_F(View, AViewReleasedAfterItsUnitWentReachesForNoEditor)
{
    ASSERT_TRUE(OpenInitialized());
    NSView* view = mHost->CreateView(NSMakeSize(10, 10));
    ASSERT_NE(view, nullptr) << mHost->LastError();
    mHost->Close();
    EXPECT_EQ(static_cast<CImageParentView*>(view)->picture().getAttachedFrame(), nullptr);
    const int closes = mCore->editorCloses;
    view->release();
    EXPECT_EQ(mCore->editorCloses, closes);
}

TEST_F(View, WithoutAnEditorTheViewKeepsThePreferredSize)
{
    mCore->config.hasEditor = false;
    ASSERT_TRUE(OpenInitialized());
    NSView* view = mHost->CreateView(NSMakeSize(64, 32));
    ASSERT_NE(view, nullptr);
    EXPECT_EQ(view->frame().size.width, 64.0);
    EXPECT_EQ(view->frame().size.height, 32.0);
    view->release();
}

} // namespace
} // namespace autest
