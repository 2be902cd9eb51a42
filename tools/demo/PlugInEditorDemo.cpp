/*
 * Drives the plug-in's editor with scripted mouse input and checks that each change reaches the
 * simulated synthesizer's memory. ShowPlugInEditor prepares the rig, the host and the connection,
 * then runs ShowOpened, ShowKnob and ShowDisplays on one open editor, each filling its own fields
 * of the shared result. The knob and display steps follow the same path: act on the frame, tick
 * the editor until the synthesizer holds the expected value or the time runs out, then read the
 * synthesizer once more for the result. A timeout therefore shows up as a mismatch in the returned
 * values.
 */
#include "tools/demo/PlugInEditorDemo.h"

#include "platform/system/FileRoot.h"
#include "platform/vst2/testing/VstTestHost.h"
#include "platform/vstgui/CFrame.h"
#include "platform/vstgui/ScriptedInput.h"
#include "plugin/core/testing/CoreEditorOnRig.h"
#include "plugin/core/testing/PlugInCoreRig.h"
#include "plugin/editor/KRemoteModel.h"
#include "plugin/model/Parameter.h"
#include "sim/talvo/PatchMemory.h"
#include "sim/talvo/PatchRecord.h"

#include <filesystem>
#include <system_error>
#include "platform/system/Log.h"

namespace demo {

namespace {

constexpr const char* kFolder = "/Users/demo";
constexpr const char* kKnob = "Filter 1/Cutoff";
constexpr const char* kBrowser = "Patches";
constexpr const char* kEnvelope = "Amp Envelope";
constexpr int kPart = 0;           // the panel part
constexpr int kCutoffNumber = 40;  // "Page A" numbers
constexpr int kAttackNumber = 59;
constexpr int kCell = 35;
constexpr int kShownBank = 1;      // the browser shows the first RAM bank at first
// An upper limit for tickUntil, which is given a condition to end on; a good run need not take
// this long.
constexpr uint32_t kSettleMs = 10000;

// Two upper-case digits per byte with a space between them: the bytes 240 and 10 give "F0 0A". The
// buffer of four holds the space, both digits and the terminating zero.
std::string Hex(const std::vector<uint8_t>& bytes)
{
    std::string text;
    char byte[4];
    for (uint8_t b : bytes) {
        std::snprintf(byte, sizeof byte, "%s%02X", text.empty() ? "" : " ", b);
        text += byte;
    }
    return text;
}

// The last parameter message for (part, number) the synthesizer received.
std::vector<uint8_t> LastParameterMessage(const talvo::test::PlugInCoreRig& rig, int part, int number)
{
    // Later matches overwrite earlier ones, so a drag that sends several values leaves the final
    // one. The length is tested first, which keeps the indexes within the message. The result is
    // empty when nothing matched.
    std::vector<uint8_t> last;
    for (const auto& message : rig.MidiReceived())
        if (message.bytes.size() == 11 && message.bytes[6] == 0x6E && message.bytes[7] == part &&
            message.bytes[8] == number)
            last = message.bytes;
    return last;
}

// editor: the picture of the opened editor.
[[nodiscard]] bool ShowOpened(talvo::test::CoreEditorOnRig& editor, const std::string& picturePath, PlugInEditorResult& result,
                std::FILE* out)
{
    result.width = int(editor.window().getWidth());
    result.height = int(editor.window().getHeight());
    const std::string inRoot = std::string(kFolder) + "/talvo-editor.png";
    // The window writes to a path below the file root; fs::Host turns that path into the one on
    // the real disk, which std::filesystem needs for the copy.
    bool written = editor.window().writePNG(inRoot.c_str());
    result.picture = platform::fs::Host(inRoot);
    if (written && !picturePath.empty()) {
        // With an error code the filesystem calls report failure instead of throwing. A folder
        // that could not be created is not tested here, as the copy into it then fails and clears
        // `written`.
        std::error_code error;
        const std::filesystem::path target(picturePath);
        if (target.has_parent_path())
            std::filesystem::create_directories(target.parent_path(), error);
        written = std::filesystem::copy_file(result.picture, target,
                                             std::filesystem::copy_options::overwrite_existing, error);
        result.picture = picturePath;
    }
    std::fprintf(out, "editor: %d x %d, picture %s\n", result.width, result.height,
                 written ? result.picture.c_str() : "not written");
    // The window must have exactly the size the layout gives, besides the picture having been
    // written.
    return written && result.width == editor.layout().width && result.height == editor.layout().height;
}

// editor controls: a knob dragged towards its far end.
[[nodiscard]] bool ShowKnob(talvo::test::PlugInCoreRig& rig, vst2test::VstTestHost& host, talvo::test::CoreEditorOnRig& editor,
              PlugInEditorResult& result, std::FILE* out)
{
    result.knob = kKnob;
    CParameter* parameter = editor.model() ? editor.model()->getParameter(kKnob) : nullptr;
    if (!parameter) {
        std::fprintf(out, "editor controls: no parameter \"%s\"\n", kKnob);
        return false;
    }
    const CPoint centre = editor.centreOf(kKnob);
    // The drag goes where the value has more room. y grows downwards, so a value of 100 moves the
    // mouse 60 pixels down to lower it, and a value of 20 moves it 60 pixels up to raise it.
    const int dy = parameter->getValue(kPart) > 63 ? 60 : -60;
    // Drops the requests made so far, so that the automation found below comes from the drag.
    host.clearRequests();
    platform::vstgui::Drag(editor.frame(), centre, CPoint(centre.x, centre.y + dy), 6);
    editor.tick(200);
    // The drag can notify the host several times; the last automate request wins. Without one,
    // `sent` keeps its initial -1 and the step fails at the end.
    for (const vst2test::HostRequest& request : host.requests())
        if (request.opcode == audioMasterAutomate)
            result.sent = request.opt;
    // Read again after the drag: this is the value the synthesizer has to arrive at.
    const int value = parameter->getValue(kPart);
    // Reads the synthesizer's own memory, not the plug-in's copy, so agreement proves that the
    // change crossed the bus.
    auto synth = [&] {
        return rig.Engine().WithMemory(
            [&](sim::PatchMemory& memory) { return int(memory.Parameter(0, kPart, kCutoffNumber)); });
    };
    editor.tickUntil([&] { return synth() == value; }, kSettleMs);
    result.synthValue = synth();
    result.received = LastParameterMessage(rig, kPart, kCutoffNumber);
    const std::string picture = std::string(kFolder) + "/talvo-editor-controls.png";
    const bool pictured = editor.window().writePNG(picture.c_str());
    // The sign is turned round so that an upward drag prints as a positive number of pixels.
    std::fprintf(out, "editor controls: knob \"%s\" dragged %d pixels: the plug-in holds %d, the host was sent %.4f\n",
                 kKnob, -dy, value, result.sent);
    std::fprintf(out, "editor controls: the synthesizer received %s and holds %d\n",
                 result.received.empty() ? "nothing" : Hex(result.received).c_str(), result.synthValue);
    std::fprintf(out, "editor controls: the editor written to %s\n",
                 pictured ? platform::fs::Host(picture).c_str() : "nowhere");
    // `sent` is a normalized value, where 0 is valid; only the initial -1 means that nothing was
    // sent.
    return result.sent >= 0 && !result.received.empty() && result.synthValue == value && pictured;
}

// editor displays: a patch chosen in the browser, the attack handle dragged.
[[nodiscard]] bool ShowDisplays(talvo::test::PlugInCoreRig& rig, talvo::test::CoreEditorOnRig& editor, PlugInEditorResult& result,
                  std::FILE* out)
{
    // The name is read from the synthesizer's edit buffer for the part, so it changes only once
    // the patch has arrived there.
    auto editBufferName = [&] {
        return rig.Engine().WithMemory([&](sim::PatchMemory& memory) {
            return sim::PatchName(memory.Read(sim::PatchMemory::kEditBuffers, kPart).value());
        });
    };
    // The expected name is taken from the synthesizer's RAM bank before the click, independently
    // of what the browser displays in that cell.
    result.chosenPatch = rig.Engine().WithMemory(
        [&](sim::PatchMemory& memory) { return sim::PatchName(memory.Read(kShownBank, kCell).value()); });
    // The double-click flag goes along with the button, as one scripted click stands for the whole
    // gesture.
    platform::vstgui::Click(editor.frame(), editor.patchCellCentre(kBrowser, kCell), kLButton | kDoubleClick);
    editor.tickUntil([&] { return editBufferName() == result.chosenPatch; }, kSettleMs);
    result.editBuffer = editBufferName();
    std::fprintf(out, "editor displays: browser cell %d double-clicked: \"%s\"; the synthesizer's edit buffer of part "
                      "%d: \"%s\"\n",
                 kCell, result.chosenPatch.c_str(), kPart + 1, result.editBuffer.c_str());

    CParameter* attack = editor.model() ? editor.model()->getParameter("Amp Envelope/Attack") : nullptr;
    // The handle is optional: without it there is no point to drag from, and the step ends before
    // any display picture is written.
    const std::optional<CPoint> handle = editor.envelopeHandle(kEnvelope, 1);
    if (!attack || !handle) {
        std::fprintf(out, "editor displays: no attack handle on \"%s\"\n", kEnvelope);
        return false;
    }
    const int before = attack->getValue(kPart);
    // Moves sideways only, towards the side with more room: an attack of 30 goes 40 pixels right,
    // one of 100 goes 40 pixels left. That keeps the drag from being swallowed by the end of the
    // range, since the step requires a changed value.
    platform::vstgui::Drag(editor.frame(), *handle, CPoint(handle->x + (before < 64 ? 40 : -40), handle->y), 4);
    result.attack = attack->getValue(kPart);
    auto synth = [&] {
        return rig.Engine().WithMemory(
            [&](sim::PatchMemory& memory) { return int(memory.Parameter(0, kPart, kAttackNumber)); });
    };
    // Waits for the value the plug-in holds after the drag, not for a fixed number, as the pixels
    // moved do not state the resulting attack.
    editor.tickUntil([&] { return synth() == result.attack; }, kSettleMs);
    result.synthAttack = synth();
    std::fprintf(out, "editor displays: the attack handle of \"%s\" dragged: attack %d -> %d, the synthesizer holds %d\n",
                 kEnvelope, before, result.attack, result.synthAttack);

    editor.tick(200);
    bool pictured = true;
    for (const char* display : {kEnvelope, "Filter Envelope", "Low Pass", "Osc 1 Shape Display", kBrowser}) {
        CView* view = editor.viewOf(display);
        // Numbered by the pictures written so far, not by the place in the list: if the second
        // display fails, the third one gets number 1.
        const std::string path = std::string(kFolder) + "/talvo-display-" + std::to_string(result.displayPictures.size()) +
                                 ".png";
        const bool written = view && view->writePNG(path.c_str());
        // A failed picture does not end the loop, so the remaining displays are still written and
        // reported.
        pictured = pictured && written;
        if (written)
            result.displayPictures.push_back(path);
        std::fprintf(out, "editor displays: \"%s\" written to %s\n", display,
                     written ? platform::fs::Host(path).c_str() : "nowhere");
    }
    // The attack must have moved as well; otherwise an ignored drag would pass, with both sides
    // still holding the old value.
    return result.editBuffer == result.chosenPatch && result.attack != before &&
           result.synthAttack == result.attack && pictured;
}

} // namespace

PlugInEditorResult ShowPlugInEditor(const std::string& picturePath, std::FILE* out)
{
    PlugInEditorResult result;
    platform::log::LogIfFailed(platform::fs::MakeFolders(kFolder), "MakeFolders");
    talvo::test::PlugInCoreRig rig;
    vst2test::VstTestHost host;
    // Each step needs the one before it, and the short-circuit stops at the first failure.
    if (!rig.Ready() || !host.load(rig.Binary()) || !host.create()) {
        std::fprintf(out, "editor: the bundle or the synthesizer could not be made ready (%s)\n",
                     host.lastError().c_str());
        return result;
    }
    host.start();
    CRemoteDevice* model = talvo::test::PlugInCoreRig::RemoteModel(host.effect());
    if (!model || !rig.WaitForSynthesizer(*model)) {
        std::fprintf(out, "editor: the synthesizer never connected\n");
        return result;
    }
    // Kept outside the inner scope, whose end destroys the editor object before the host suspends
    // and closes the plug-in it works on.
    bool ok = false;
    {
        talvo::test::CoreEditorOnRig editor(rig, host);
        if (!editor.open()) {
            std::fprintf(out, "editor: the plug-in's editor did not open\n");
        } else {
            // Stored one by one instead of joined in a single condition, so that a failed step
            // does not keep the later ones from running and printing.
            const bool opened = ShowOpened(editor, picturePath, result, out);
            const bool knob = ShowKnob(rig, host, editor, result, out);
            const bool displays = ShowDisplays(rig, editor, result, out);
            ok = opened && knob && displays;
        }
    }
    host.suspend();
    host.close();
    result.ok = ok;
    return result;
}

} // namespace demo
