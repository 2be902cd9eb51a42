// The installed bundle's editor on the full-stack rig: the VST 2 test host
// opens it on an image parent while the plug-in talks to the simulated
// synthesizer, and a user's edits on the shipped layout reach the
// synthesizer (and its changes the editor).
#include "platform/system/FileRoot.h"
#include "platform/system/testing/TempRoot.h"
#include "platform/vst2/testing/VstTestHost.h"
#include "platform/vstgui/CBitmap.h"
#include "platform/vstgui/CBitmapPixelAccess.h"
#include "platform/vstgui/CFrame.h"
#include "platform/vstgui/ScriptedInput.h"
#include "plugin/core/testing/CoreEditorOnRig.h"
#include "plugin/editor/KEnvelope.h"
#include "plugin/editor/KRemoteModel.h"
#include "sim/talvo/PatchMemory.h"
#include "sim/talvo/PatchRecord.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

namespace {

using talvo::test::CoreEditorOnRig;

constexpr int kPageA = 0;

class TalvoControlEditorOnRig : public ::testing::Test {
protected:
    void SetUp() override
    {
        platform::vstgui::ClearMenuChoices();
        platform::vstgui::ClearPolledMouse();
        ASSERT_TRUE(rig.Ready());
        ASSERT_TRUE(host.load(rig.Binary())) << host.lastError();
        ASSERT_NE(host.create(), nullptr);
    }
    void TearDown() override
    {
        editor.reset();
        if (host.effect()) {
            host.suspend();
            host.close();
        }
    }

    // The plug-in started and synchronised with the synthesizer, its editor
    // opened.
    void StartAndOpen()
    {
        host.start();
        CRemoteDevice* model = talvo::test::PlugInCoreRig::RemoteModel(host.effect());
        ASSERT_NE(model, nullptr);
        ASSERT_TRUE(rig.WaitForSynthesizer(*model));
        editor = std::make_unique<CoreEditorOnRig>(rig, host);
        ASSERT_TRUE(editor->layout().parsed);
        ASSERT_TRUE(editor->open());
    }

    uint8_t Synth(int page, int part, int number)
    {
        return rig.Engine().WithMemory([&](sim::PatchMemory& memory) { return memory.Parameter(page, part, number); });
    }
    sim::PatchRecord EditBuffer(int part)
    {
        return rig.Engine().WithMemory(
            [&](sim::PatchMemory& memory) { return memory.Read(sim::PatchMemory::kEditBuffers, part).value(); });
    }

    platform::test::TempRoot root;
    talvo::test::PlugInCoreRig rig;
    vst2test::VstTestHost host;
    std::unique_ptr<CoreEditorOnRig> editor;
};

// The requests of one edit gesture: begin, automation values, end, all on
// one index; -1 when the requests are no such gesture.
int GestureIndex(const std::vector<vst2test::HostRequest>& requests, float* last = nullptr)
{
    int index = -1, automations = 0;
    bool begun = false, ended = false;
    for (const vst2test::HostRequest& request : requests) {
        if (request.opcode == audioMasterBeginEdit && !begun) {
            begun = true;
            index = request.index;
        } else if (request.opcode == audioMasterAutomate) {
            if (!begun || ended || request.index != index)
                return -1;
            ++automations;
            if (last)
                *last = request.opt;
        } else if (request.opcode == audioMasterEndEdit) {
            if (!begun || request.index != index)
                return -1;
            ended = true;
        }
    }
    return begun && ended && automations > 0 ? index : -1;
}

TEST_F(TalvoControlEditorOnRig, OpensOnAnImageParentWithTheLayoutsSizeSkinParametersAndConditions)
{
    const ERect before = host.editorRect();
    EXPECT_EQ(before.right - before.left, 907);
    EXPECT_EQ(before.bottom - before.top, 513);
    StartAndOpen();
    const talvo::test::LayoutFile& layout = editor->layout();
    const ERect after = host.editorRect();
    EXPECT_EQ(after.right - after.left, layout.width);
    EXPECT_EQ(after.bottom - after.top, layout.height);
    EXPECT_EQ(editor->window().getWidth(), layout.width);
    EXPECT_EQ(editor->window().getHeight(), layout.height);
    ASSERT_TRUE(platform::fs::MakeFolders("/Users/Shared"));
    EXPECT_TRUE(editor->window().writePNG("/Users/Shared/editor.png"));
    EXPECT_GT(root.ReadFile("/Users/Shared/editor.png").size(), 1000u);
    if (const char* keep = std::getenv("TALVO_KEEP_EDITOR_PNG"))
        std::filesystem::copy_file(platform::fs::Host("/Users/Shared/editor.png"), keep,
                                   std::filesystem::copy_options::overwrite_existing);

    // The frame's corner is the tiled background's corner.
    auto background = new CBitmap();
    const std::string backgroundPath = CoreEditorOnRig::InstalledResource("background.png");
    ASSERT_TRUE(background->loadFromPath(backgroundPath.c_str()));
    for (const CPoint corner : {CPoint(1, 1), CPoint(6, 3), CPoint(3, 7)}) {
        CColor skin;
        ASSERT_TRUE(CBitmapPixelAccess::getColor(*background, corner.x, corner.y, skin));
        EXPECT_EQ(editor->window().getPixel(corner.x, corner.y), skin) << corner.x << ", " << corner.y;
    }
    background->forget();

    for (const std::string& name : layout.bitmaps) {
        auto bitmap = new CBitmap();
        const std::string path = CoreEditorOnRig::InstalledResource(name);
        EXPECT_TRUE(bitmap->loadFromPath(path.c_str())) << name;
        bitmap->forget();
    }
    KRemoteModel* model = editor->model();
    ASSERT_NE(model, nullptr);
    EXPECT_GT(layout.parameters.size(), 20u);
    for (const std::string& path : layout.parameters)
        EXPECT_NE(model->getParameter(path), nullptr) << path;
    EXPECT_FALSE(layout.conditions.empty());
    for (const std::string& name : layout.conditions)
        EXPECT_NE(model->getCondition(name), nullptr) << name;

    // Closed and opened again: the same frame.
    CFrame* frame = editor->frame();
    editor->close();
    EXPECT_EQ(editor->window().getAttachedFrame(), nullptr);
    ASSERT_TRUE(editor->open());
    EXPECT_EQ(editor->frame(), frame);
}

TEST_F(TalvoControlEditorOnRig, AKnobDraggedIsOneHostGestureMovesItsPictureAndReachesTheSynthesizer)
{
    StartAndOpen();
    constexpr int kCutoff = 40, kPart = 0;
    const char* knob = "Filter 1/Cutoff";
    const CPoint centre = editor->centreOf(knob);
    const uint8_t before = Synth(kPageA, kPart, kCutoff);
    const std::vector<uint32_t> picture = editor->pixels(editor->rectOf(knob));

    host.clearRequests();
    platform::vstgui::Drag(editor->frame(), centre, CPoint(centre.x, centre.y - 60), 6);
    float sent = -1;
    const int index = GestureIndex(host.requests(), &sent);
    EXPECT_GE(index, 0) << "no begin, automate, end gesture on one index";
    EXPECT_TRUE(editor->tickUntil([&] { return std::abs(Synth(kPageA, kPart, kCutoff) - sent * 127) <= 1; }, 2000))
        << "sent " << sent << ", the synthesizer holds " << int(Synth(kPageA, kPart, kCutoff)) << " (before "
        << int(before) << ")";
    editor->tick(200);
    EXPECT_NE(editor->pixels(editor->rectOf(knob)), picture) << "the knob's picture did not follow";
}

} // namespace
