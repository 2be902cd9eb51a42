/*
 * Opens the plug-in's editor with an editing frame, moves one knob by scripted mouse input and
 * shows where the saved layout puts it. ReadSize takes the knob's rectangle from the shipped
 * layout first. Then the panel is switched to layout mode with a grid, the knob is dragged and the
 * frame is written as a picture. Deleting the editor is what saves the layout, so the second
 * ReadSize must come after it. The rig, the device and the plug-in are declared before the editor
 * and outlive it.
 */
#include "tools/demo/LayoutEditorDemo.h"

#include "device/registry/TalvoDeviceDefinitions.h"
#include "framework/resources/testing/ScopedThisBundle.h"
#include "plugin/editor/CVSTEditor.h"
#include "plugin/editor/KEditFrame.h"
#include "plugin/remote/testing/RemoteEditorPlugIn.h"
#include "platform/system/FileRoot.h"
#include "platform/vstgui/CDrawContext.h"
#include "platform/vstgui/CImageParent.h"
#include "platform/vstgui/CTextLabel.h"
#include "platform/vstgui/ScriptedInput.h"
#include "sim/rig/FullStackRig.h"
#include "tools/demo/RemoteDeviceDemo.h"

#include <libxml/parser.h>

#include <memory>
#include "platform/system/Log.h"

namespace demo {

namespace {

constexpr const char* kKnob = "Filter 1/Cutoff";

// The "Size" of the view of that name in a layout file, through the
// layout's own reader; false when the file or the view is missing.
[[nodiscard]] bool ReadSize(const std::string& path, const std::string& name, double size[4])
{
    // The smart pointer frees the document on every return. found points into that document, so
    // the properties have to be read before this function ends.
    std::unique_ptr<xmlDoc, void (*)(xmlDoc*)> doc(
        xmlReadFile(platform::fs::Host(path).c_str(), nullptr, XML_PARSE_NONET | XML_PARSE_NOBLANKS), xmlFreeDoc);
    xmlNodePtr found = nullptr;
    // The lambda gets itself as an argument so that it can recurse. It searches depth first and
    // each level stops once found is set, so the first view of that name in document order wins.
    auto search = [&](auto& self, xmlNodePtr node) -> void {
        for (; node && !found; node = node->next) {
            xmlChar* attribute = node->type == XML_ELEMENT_NODE ? xmlGetProp(node, BAD_CAST "Name") : nullptr;
            if (attribute && name == reinterpret_cast<const char*>(attribute))
                found = node;
            // xmlGetProp returns a copy that the caller must free; this also runs for nodes
            // without a name, where the pointer is null.
            xmlFree(attribute);
            self(self, node->children);
        }
    };
    if (doc)
        search(search, xmlDocGetRootElement(doc.get()));
    KViewPrototype object;
    if (!found || !object.readFromXML(found))
        return false;
    // The rectangle holds edges, but the caller gets left, top, width and height: edges 20 and 60
    // become left 20 and width 40. When the view is not found, size keeps its earlier values.
    const KRect rect = object.getRectProperty("Size");
    const double values[4] = {rect.left, rect.top, rect.right - rect.left, rect.bottom - rect.top};
    std::copy(std::begin(values), std::end(values), size);
    return true;
}

// Uses the view's rectangle in frame coordinates, so the point also fits a click when the view is
// nested. Edges 20 and 60 give 40.
CPoint Centre(KFrame& frame, CView* view)
{
    const CRect r = frame.getGlobalViewSize(view);
    return CPoint((r.left + r.right) / 2, (r.top + r.bottom) / 2);
}

// The user's edits on the panel: a switch clicked on, a number typed.
void SwitchOn(KEditFrame& frame, long tag)
{
    // A tag without a control gives null and nothing happens. The listener is called after
    // setValue so that it sees the new value.
    if (auto* control = dynamic_cast<CControl*>(frame.getEditControl(tag))) {
        control->setValue(1.f);
        control->getListener()->valueChanged(control);
    }
}

void Type(KEditFrame& frame, long tag, const char* text)
{
    // The text is supplied before the double click, so it is ready when the click reaches the
    // field.
    platform::vstgui::TypeText(text);
    platform::vstgui::Click(&frame, Centre(frame, frame.getEditControl(tag)), kLButton | kDoubleClick);
}

} // namespace

LayoutEditorResult ShowLayoutEditor(std::FILE* out)
{
    LayoutEditorResult result;
    result.knob = kKnob;
    const std::string resources = std::string(kRemoteBundle) + "/Contents/Resources";
    if (!InstallRemoteResources() || !remotetest::InstallEditorResources(resources)) {
        std::fprintf(out, "layout editor: the plug-in's resources could not be installed\n");
        return result;
    }
    Morvex::IO::test::ScopedThisBundle bundle(kRemoteBundle);
    sim::rig::RigOptions options;
    options.mode = sim::rig::ServiceMode::Threads;
    sim::rig::FullStackRig rig(options);
    CRemoteDevice device;
    // The definition is set before init, so that init runs with a device already chosen.
    device.setDeviceDefinition(&kTalvoDeviceDefinitions[0]);
    device.init();

    const bool hadBefore = ReadSize(resources + "/editor.xml", kKnob, result.before);
    remotetest::RemoteEditorPlugIn plugIn(device);
    CImageParent window;
    auto* editor = new CVSTEditor(&plugIn);
    // The factory must be in place before open creates the frame; the cast to KEditFrame below
    // depends on it.
    editor->setFrameFactory(KEditFrame::factory());
    // A path prefix, not a directory: "edited-" and "editor.xml" make edited-editor.xml, the file
    // read back at the end. The shipped layout stays as it was for comparison.
    editor->setLayoutSavePath(resources + "/edited-");
    platform::log::LogIfFailed(editor->open(window.handle()), "open");
    auto* frame = dynamic_cast<KEditFrame*>(editor->getFrame());
    KViewObject* knob = remotetest::FindViewObject(plugIn.views, kKnob);
    if (!frame || !knob || !knob->getView()) {
        std::fprintf(out, "layout editor: no edit frame or no knob \"%s\"\n", kKnob);
        // The editor is a plain pointer, so this early return has to delete it as well.
        delete editor;
        return result;
    }

    // Layout mode, a 10-pixel grid from the origin, and a drag of the knob.
    SwitchOn(*frame, KEditFrame::kTagLayoutMode);
    SwitchOn(*frame, KEditFrame::kTagGrid);
    Type(*frame, KEditFrame::kTagGridH, "10");
    Type(*frame, KEditFrame::kTagGridV, "10");
    // With both offsets at 0 the grid starts at the origin, so its lines lie at 0, 10, 20 and so
    // on.
    Type(*frame, KEditFrame::kTagGridHOff, "0");
    Type(*frame, KEditFrame::kTagGridVOff, "0");
    const CPoint from = Centre(*frame, knob->getView());
    const CPoint to(from.x + 23, from.y + 14);
    // The polled positions are queued before the click, because the drag reads them while the
    // click is being handled. The path has a point on the way, (10, 7) from the start, and ends at
    // (23, 14). Clearing the script afterwards keeps it out of later mouse handling.
    platform::vstgui::ScriptPolledMouse({{from, kLButton}, {CPoint(from.x + 10, from.y + 7), kLButton}, {to, kLButton}});
    platform::vstgui::Click(frame, from);
    platform::vstgui::ClearPolledMouse();

    // Marking the frame dirty and idling once lets it redraw before the picture is taken.
    frame->setDirty(true);
    frame->idle();
    result.picture = resources + "/layout-editor.png";
    // The size and the picture have to be taken while the frame still exists.
    result.pictureWidth = static_cast<int>(frame->getWidth());
    result.pictureHeight = static_cast<int>(frame->getHeight());
    const bool pictured = frame->getContext()->writePNG(result.picture.c_str());
    delete editor; // the frame goes with it and saves the layout

    const bool hadAfter = ReadSize(resources + "/edited-editor.xml", kKnob, result.after);
    std::fprintf(out, "layout editor: knob \"%s\" Size in the shipped layout: left %g, top %g, width %g, height %g\n",
                 kKnob, result.before[0], result.before[1], result.before[2], result.before[3]);
    std::fprintf(out, "layout editor: moved by (23, 14) on a 10-pixel grid, saved: left %g, top %g, width %g, height %g\n",
                 result.after[0], result.after[1], result.after[2], result.after[3]);
    std::fprintf(out, "layout editor: the edit frame with its panel (%d x %d) written to %s\n", result.pictureWidth,
                 result.pictureHeight, platform::fs::Host(result.picture).c_str());
    // Success means that both layouts could be read and the picture was written; the distance
    // moved is printed, not checked.
    result.ok = hadBefore && hadAfter && pictured;
    return result;
}

} // namespace demo
