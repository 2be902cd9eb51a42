// The editor view on the test core's editor.
#include "platform/vst3/IPlugView.h"
#include "platform/vstgui/CImageParent.h"
#include "wrappers/vst3/testing/WrapperVst3Fixture.h"

#include <gtest/gtest.h>

using namespace Steinberg;
using namespace vst3wrapper::test;

namespace {

class ViewTest : public WrapperFixture {};

TEST_F(ViewTest, OnlyTheEditorViewAndTwoPlatformTypes)
{
    auto instance = initialized();
    EXPECT_EQ(instance->createView("Editor"), nullptr);
    EXPECT_EQ(instance->createView(nullptr), nullptr);
    vst3test::ViewSession view(instance->createView("editor"));
    ASSERT_NE(view.view(), nullptr);
    EXPECT_EQ(view.view()->isPlatformTypeSupported(kPlatformTypeNSView), kResultTrue);
    EXPECT_EQ(view.view()->isPlatformTypeSupported(kPlatformTypeHIView), kResultTrue);
    EXPECT_EQ(view.view()->isPlatformTypeSupported(kPlatformTypeHWND), kNotImplemented);
    EXPECT_EQ(view.view()->isPlatformTypeSupported(kPlatformTypeX11EmbedWindowID), kNotImplemented);
}

TEST_F(ViewTest, AttachSizesTheViewToTheCoreEditorAndSetsTheCocoaFlag)
{
    core().config.editorWidth = 907;
    core().config.editorHeight = 513;
    auto instance = initialized();
    vst3test::ViewSession view(instance->createView("editor"));
    ViewRect rect;
    EXPECT_EQ(view.view()->getSize(&rect), Steinberg::kResultOk);
    EXPECT_EQ(rect.getWidth(), 0);
    ASSERT_EQ(view.attach(kPlatformTypeNSView), kResultOk);
    EXPECT_TRUE(core().cocoaEditor);
    EXPECT_EQ(core().editorParent, view.parent().handle());
    ASSERT_EQ(view.frame().resizes.size(), 1u);
    const ViewRect& asked = view.frame().resizes[0];
    EXPECT_EQ(asked.left, 0);
    EXPECT_EQ(asked.top, 0);
    EXPECT_EQ(asked.right, 907);
    EXPECT_EQ(asked.bottom, 513);
    EXPECT_EQ(view.view()->getSize(&rect), Steinberg::kResultOk);
    EXPECT_EQ(rect.getWidth(), 907);
    EXPECT_EQ(rect.getHeight(), 513);

    // Attach, remove, attach: the second attach closes the held editor once
    // more before it opens it again.
    view.remove();
    ASSERT_EQ(view.attach(kPlatformTypeHIView), kResultOk);
    EXPECT_FALSE(core().cocoaEditor);
    EXPECT_EQ(core().editorOpens, 2);
    EXPECT_EQ(core().editorCloses, 2);
}

// A host that attaches a second view before it removes the first (the
// editor moved to the second window): removing the first leaves the editor
// open where it is shown, and removing the second closes it.
TEST_F(ViewTest, RemovingAnOlderViewLeavesTheEditorInTheNewerOne)
{
    auto instance = initialized();
    vst3test::ViewSession older(instance->createView("editor"));
    vst3test::ViewSession newer(instance->createView("editor"));
    ASSERT_EQ(older.attach(kPlatformTypeNSView), kResultOk);
    ASSERT_EQ(newer.attach(kPlatformTypeNSView), kResultOk);
    EXPECT_EQ(older.parent().getAttachedFrame(), nullptr) << "the editor moved to the newer view";
    ASSERT_NE(newer.parent().getAttachedFrame(), nullptr);
    EXPECT_EQ(core().editorOpens, 2);

    older.remove();
    EXPECT_EQ(core().editorCloses, 0) << "the editor is shown in the newer view";
    EXPECT_NE(newer.parent().getAttachedFrame(), nullptr);
    ASSERT_TRUE(newer.writePNG("/tmp/newer.png"));
    EXPECT_EQ(newer.parent().getPixel(10, 10), (CColor{uint8_t(core().config.editorColour >> 16),
                                                       uint8_t(core().config.editorColour >> 8),
                                                       uint8_t(core().config.editorColour), 255}));
    // Keys still reach the editor through the newer view.
    EXPECT_EQ(newer.view()->onKeyDown(u'a', 13, 0), kResultTrue);

    newer.remove();
    EXPECT_EQ(core().editorCloses, 1);
    EXPECT_EQ(newer.parent().getAttachedFrame(), nullptr);
}

// A view the host keeps past the instance's terminate holds nothing of the
// core that went: its calls answer as without an editor, and attaching it to
// the instance initialised again opens the new core's editor.
TEST_F(ViewTest, AViewKeptPastTerminateHoldsNothingOfTheCoreThatWent)
{
    auto instance = initialized();
    vst3test::ViewSession view(instance->createView("editor"));
    ASSERT_EQ(view.attach(kPlatformTypeNSView), kResultOk);
    view.remove();
    ASSERT_EQ(instance->terminate(), kResultOk);

    EXPECT_EQ(view.view()->onKeyDown(u'a', 13, 0), kResultFalse);
    EXPECT_EQ(view.view()->onWheel(1.0f), kResultFalse);
    EXPECT_EQ(instance->controller2()->setKnobMode(2), kResultOk);
    ASSERT_EQ(view.attach(kPlatformTypeNSView), kResultOk);
    EXPECT_EQ(view.parent().getAttachedFrame(), nullptr) << "no core: nothing opens";

    view.remove();
    ASSERT_EQ(instance->initialize(host->context()), kResultOk);
    ASSERT_EQ(view.attach(kPlatformTypeNSView), kResultOk);
    EXPECT_NE(view.parent().getAttachedFrame(), nullptr);
    EXPECT_EQ(view.view()->onKeyDown(u'a', 13, 0), kResultTrue);
}

TEST_F(ViewTest, KeysWheelAndKnobModeReachTheCoreEditor)
{
    auto instance = initialized();
    vst3test::ViewSession view(instance->createView("editor"));
    IPlugView* plugView = view.view();
    EXPECT_EQ(plugView->onKeyDown(u'a', 13, 3), kResultFalse);  // no core editor before the attach
    view.attach(kPlatformTypeNSView);
    EXPECT_EQ(plugView->onKeyDown(char16(0xFFE9), 0x10D, 3), kResultTrue);
    const auto* key = lastCall("editorKeyDown");
    ASSERT_NE(key, nullptr);
    EXPECT_EQ(key->a, -23);  // the UTF-16 unit widened with its sign
    EXPECT_EQ(key->b, 0x0D);
    EXPECT_EQ(key->f, 3.0);
    EXPECT_EQ(plugView->onKeyUp(u'b', 9, 0x108), kResultTrue);
    EXPECT_EQ(lastCall("editorKeyUp")->f, 8.0);
    EXPECT_EQ(plugView->onWheel(1.5f), kResultTrue);
    EXPECT_EQ(lastCall("editorWheel")->f, 1.5);
    EXPECT_EQ(plugView->onWheel(0.0f), kResultFalse);
    EXPECT_EQ(instance->controller2()->setKnobMode(2), kResultOk);
    EXPECT_EQ(lastCall("editorKnobMode")->a, 2);
}

TEST_F(ViewTest, WithoutAPlugFrameTheViewIsSizedButNothingIsAsked)
{
    auto instance = initialized();
    IPlugView* plugView = instance->createView("editor");
    CImageParent parent;
    EXPECT_EQ(plugView->attached(parent.handle(), kPlatformTypeNSView), kResultOk);
    ViewRect rect;
    EXPECT_EQ(plugView->getSize(&rect), Steinberg::kResultOk);
    EXPECT_EQ(rect.getWidth(), 320);
    EXPECT_EQ(plugView->removed(), Steinberg::kResultOk);
    plugView->release();
}

} // namespace
