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
#include "plugin/core/tests/EditorOnRigFixture.h"
#include "plugin/editor/KRemoteModel.h"
#include "plugin/model/Parameter.h"
#include "device/sysex/SingleDumpFormat.h"
#include "sim/talvo/PatchMemory.h"
#include "sim/talvo/PatchRecord.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <optional>
#include <utility>
#include <string>
#include <vector>

namespace {

using editorrig::GestureIndex;
using editorrig::kPageA;
using editorrig::TalvoControlEditorOnRig;
using talvo::test::CoreEditorOnRig;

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
    host.idleEditor(); // the editor redraws on its own timer; a host's idle changes nothing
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
    // The synthesizer's patch may hold any value: dragged towards the far end.
    CParameter* cutoff = editor->model()->getParameter(knob);
    ASSERT_NE(cutoff, nullptr);
    const int dy = cutoff->getValue(kPart) > 63 ? 60 : -60;
    platform::vstgui::Drag(editor->frame(), centre, CPoint(centre.x, centre.y + dy), 6);
    editor->tick(200); // the model hands the gesture to the host at its next idle
    float sent = -1;
    const int index = GestureIndex(host.requests(), &sent);
    EXPECT_GE(index, 0) << "no begin, automate, end gesture on one index";
    EXPECT_TRUE(editor->tickUntil([&] { return std::abs(Synth(kPageA, kPart, kCutoff) - sent * 127) <= 1; }, 10000))
        << "sent " << sent << ", the synthesizer holds " << int(Synth(kPageA, kPart, kCutoff)) << " (before "
        << int(before) << ")";
    editor->tick(200);
    EXPECT_NE(editor->pixels(editor->rectOf(knob)), picture) << "the knob's picture did not follow";
}

// The wheel a host passes to the editor (the wheel's vendor call) moves the
// knob under the pointer inside the host's call: the host hears the gesture
// from the next idle, after its call, in order, and nothing inside the call.
TEST_F(TalvoControlEditorOnRig, AWheelTheHostPassesIsOneGestureReportedAfterItsCall)
{
    StartAndOpen();
    const char* knob = "Filter 1/Cutoff";
    CPoint centre = editor->centreOf(knob);
    CParameter* cutoff = editor->model()->getParameter(knob);
    ASSERT_NE(cutoff, nullptr);
    const int before = cutoff->getValue(0);
    editor->frame()->onMouseMoved(centre, 0);
    host.clearRequests();

    const float distance = before > 63 ? -3.0f : 3.0f;
    ASSERT_EQ(host.dispatch(effVendorSpecific, CCONST('s', 't', 'C', 'A'), CCONST('W', 'h', 'e', 'e'), nullptr,
                            distance),
              1);
    EXPECT_NE(cutoff->getValue(0), before) << "the wheel moved nothing";
    EXPECT_TRUE(host.requests().empty()) << host.requests().size() << " requests inside the host's call";

    editor->tick(400); // the host's idle calls; the gesture ends 250 ms after its last change
    EXPECT_TRUE(host.flaggedRequests().empty());
    float sent = -1;
    EXPECT_GE(GestureIndex(host.requests(), &sent), 0) << "no begin, automate, end gesture on one index";
    EXPECT_NEAR(sent * 127, cutoff->getValue(0), 1.0);
}

TEST_F(TalvoControlEditorOnRig, TheSynthesizersParameterChangesMoveABoundKnob)
{
    StartAndOpen();
    constexpr int kCutoff = 40, kPart = 0;
    const char* knob = "Filter 1/Cutoff";
    CParameter* cutoff = editor->model()->getParameter(knob);
    ASSERT_NE(cutoff, nullptr);
    const CRect area = editor->rectOf(knob);
    auto fromSynth = [&](int value) {
        rig.Rig().Synth().EngineMidi().Send(talvo::test::kSoundEngineCable,
                                           talvo::test::PageAParameterMessage(kPart, kCutoff, value));
        EXPECT_TRUE(editor->tickUntil([&] { return cutoff->getValue(kPart) == value; }, 10000))
            << "the model holds " << cutoff->getValue(kPart) << ", not " << value;
        editor->tick(200);
        return editor->pixels(area);
    };
    const std::vector<uint32_t> low = fromSynth(0);
    const std::vector<uint32_t> high = fromSynth(127);
    EXPECT_NE(low, high) << "the knob did not move";
    EXPECT_EQ(fromSynth(0), low);
}

// A part's name field dropped on another's copies the part's patch into the
// other part's edit buffer in the synthesizer.
TEST_F(TalvoControlEditorOnRig, APartsNameFieldDroppedOnAnothersCopiesItsPatchInTheSynthesizer)
{
    constexpr int kSource = 3, kTarget = 5, kVolume = 91;
    constexpr size_t kVolumeByte = 100 - talvo::sysex::dump::kFirstHalf;
    constexpr size_t kMarkByte = 10 - talvo::sysex::dump::kFirstHalf;
    StartAndOpen();
    platform::vstgui::Click(editor->frame(), editor->centreOf("Mixer"));
    editor->tick(200);
    ASSERT_NE(editor->viewOf("Patch Name 4"), nullptr) << "the mixer page is not shown";

    // Part 3's patch edited: its volume knob.
    const CPoint knob = editor->centreOf("Volume 4");
    platform::vstgui::Drag(editor->frame(), knob, CPoint(knob.x, knob.y - 50), 5);
    CParameter* volume = editor->model()->getParameter("Common/Patch Volume");
    ASSERT_NE(volume, nullptr);
    const int edited = volume->getValue(kSource);
    ASSERT_TRUE(editor->tickUntil([&] { return Synth(kPageA, kSource, kVolume) == edited; }, 10000));
    ASSERT_NE(EditBuffer(kTarget)[kVolumeByte], edited);

    const CPoint from = editor->centreOf("Patch Name 4"); // part 3
    platform::vstgui::DropNextDragAt(editor->centreOf("Patch Name 6")); // part 5
    platform::vstgui::Drag(editor->frame(), from, CPoint(from.x + 8, from.y), 4);
    ASSERT_EQ(platform::vstgui::LastDragItems().size(), 1u);
    EXPECT_EQ(platform::vstgui::LastDragItems()[0].second.substr(0, 3), "E3\t");
    EXPECT_TRUE(editor->tickUntil([&] { return EditBuffer(kTarget)[kVolumeByte] == edited; }, 10000))
        << "part 5's edit buffer holds volume " << int(EditBuffer(kTarget)[kVolumeByte]) << ", part 3 has "
        << edited;
    EXPECT_EQ(EditBuffer(kTarget)[kMarkByte], 0x20);
    // The model's part 5 took the patch too.
    EXPECT_TRUE(editor->tickUntil([&] { return volume->getValue(kTarget) == edited; }, 10000))
        << volume->getValue(kTarget);
}

// A double click on the browser's cell 35 loads that patch of the shown bank
// into the panel part.
TEST_F(TalvoControlEditorOnRig, ADoubleClickOnABrowserCellLoadsThatPatchIntoThePanelPart)
{
    StartAndOpen();
    constexpr int kPart = 0, kCell = 35;
    const CPoint cell = editor->patchCellCentre("Patches", kCell);
    const std::string before = sim::PatchName(EditBuffer(kPart));
    platform::vstgui::Click(editor->frame(), cell, kLButton | kDoubleClick);
    const std::string expected = BankPatchName(kCell);
    EXPECT_NE(expected, before);
    EXPECT_TRUE(editor->tickUntil([&] { return sim::PatchName(EditBuffer(kPart)) == expected; }, 10000))
        << "the panel part holds \"" << sim::PatchName(EditBuffer(kPart)) << "\", not \"" << expected << "\"";
    const sim::PatchRecord loaded = EditBuffer(kPart);
    const sim::PatchRecord stored = rig.Engine().WithMemory(
        [&](sim::PatchMemory& memory) { return memory.Read(kShownBank, kCell).value(); });
    EXPECT_EQ(loaded, stored);
}

// The classic shape display shows the wave the synthesizer's oscillator
// plays: its wave parameter is the one the shipped definitions define.
TEST_F(TalvoControlEditorOnRig, TheClassicShapeDisplayShowsTheOscillatorsWave)
{
    constexpr int kPart = 0, kShape = 17, kWave = 19;
    StartAndOpen();
    CParameter* shape = editor->model()->getParameter("Osc 1/Shape");
    CParameter* wave = editor->model()->getParameter("Osc 1/Wave");
    ASSERT_NE(shape, nullptr);
    ASSERT_NE(wave, nullptr);
    const CRect display = editor->rectOf("Osc 1 Shape Display");
    auto fromSynth = [&](CParameter* parameter, int number, int value) {
        rig.Rig().Synth().EngineMidi().Send(talvo::test::kSoundEngineCable,
                                           talvo::test::PageAParameterMessage(kPart, number, value));
        EXPECT_TRUE(editor->tickUntil([&] { return parameter->getValue(kPart) == value; }, 10000))
            << "the model holds " << parameter->getValue(kPart) << ", not " << value;
        editor->tick(200);
        return editor->pixels(display);
    };
    fromSynth(shape, kShape, 0); // all wave, no saw or pulse
    const std::vector<uint32_t> sine = fromSynth(wave, kWave, 0);
    const std::vector<uint32_t> square = fromSynth(wave, kWave, 63);
    EXPECT_NE(sine, square) << "the display does not follow the oscillator's wave";
    EXPECT_EQ(fromSynth(wave, kWave, 0), sine);
}

// A browser cell dragged onto the browser's name field loads that patch of
// the shown bank into the field's part (the panel part), in the plug-in and
// in the synthesizer.
TEST_F(TalvoControlEditorOnRig, ABrowserPatchDroppedOnTheNameFieldLoadsThatPatch)
{
    StartAndOpen();
    constexpr int kPart = 0, kCell = 21;
    const CPoint cell = editor->patchCellCentre("Patches", kCell);
    const std::string expected = BankPatchName(kCell);
    ASSERT_NE(sim::PatchName(EditBuffer(kPart)), expected);
    platform::vstgui::Click(editor->frame(), cell); // selects the cell
    platform::vstgui::DropNextDragAt(editor->centreOf("Browser Patch Name"));
    platform::vstgui::Drag(editor->frame(), cell, CPoint(cell.x + 10, cell.y), 4);
    ASSERT_EQ(platform::vstgui::LastDragItems().size(), 1u);
    EXPECT_TRUE(editor->tickUntil([&] { return sim::PatchName(EditBuffer(kPart)) == expected; }, 10000))
        << "the panel part holds \"" << sim::PatchName(EditBuffer(kPart)) << "\", not \"" << expected << "\"";
    const sim::PatchRecord stored = rig.Engine().WithMemory(
        [&](sim::PatchMemory& memory) { return memory.Read(kShownBank, kCell).value(); });
    EXPECT_EQ(EditBuffer(kPart), stored);
}

// The attack handle of the amplifier envelope, dragged sideways,
// changes the panel part's attack in the synthesizer.
TEST_F(TalvoControlEditorOnRig, TheEnvelopesAttackHandleDraggedChangesTheAttackInTheSynthesizer)
{
    StartAndOpen();
    constexpr int kAttack = 59, kPart = 0;
    const std::optional<CPoint> handle = editor->envelopeHandle("Amp Envelope", 1);
    ASSERT_TRUE(handle) << "no attack handle";
    CParameter* attack = editor->model()->getParameter("Amp Envelope/Attack");
    ASSERT_NE(attack, nullptr);
    const int before = attack->getValue(kPart);
    platform::vstgui::Drag(editor->frame(), *handle, CPoint(handle->x + (before < 64 ? 40 : -40), handle->y), 4);
    EXPECT_NE(attack->getValue(kPart), before);
    EXPECT_TRUE(editor->tickUntil([&] { return Synth(kPageA, kPart, kAttack) == attack->getValue(kPart); }, 10000))
        << "the synthesizer holds " << int(Synth(kPageA, kPart, kAttack)) << ", the plug-in "
        << attack->getValue(kPart) << " (before " << before << ")";
}

} // namespace
