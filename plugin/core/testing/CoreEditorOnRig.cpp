/*
 * Drives the installed plug-in's editor in a test window and predicts from the layout file where
 * its views should be. The layout is read once, at construction, into a flat list of named
 * rectangles in frame coordinates; the lookups by name start from that list, while the live views
 * come from the attached frame. A test therefore calls open() before it asks for views, and lets
 * time pass with tick() or tickUntil(), which run the rig. Rectangles and centres need only the
 * layout, so they work with the editor closed.
 */
#include "plugin/core/testing/CoreEditorOnRig.h"

#include "device/sysex/SysExHeader.h"
#include "platform/system/FileRoot.h"
#include "platform/vstgui/CFrame.h"
#include "plugin/core/testing/InstalledBundle.h"
#include "plugin/editor/KEnvelope.h"
#include "plugin/remote/RemoteDevice.h"

#include <libxml/parser.h>
#include <libxml/tree.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <memory>

namespace talvo::test {

namespace {

std::string Attribute(xmlNodePtr node, const char* name)
{
    // xmlGetProp returns a copy that the caller must free, or null for a missing attribute, which
    // becomes an empty string here.
    xmlChar* value = xmlGetProp(node, BAD_CAST name);
    std::string text = value ? reinterpret_cast<const char*>(value) : "";
    xmlFree(value);
    return text;
}

// The "Size" child of a layout element, in its container's coordinates.
std::optional<CRect> SizeOf(xmlNodePtr element)
{
    for (xmlNodePtr child = element->children; child; child = child->next) {
        if (child->type != XML_ELEMENT_NODE || xmlStrcmp(child->name, BAD_CAST "Size") != 0)
            continue;
        // A missing attribute reads as an empty string, which atof turns into 0.
        const double left = std::atof(Attribute(child, "left").c_str());
        const double top = std::atof(Attribute(child, "top").c_str());
        return CRect(left, top, left + std::atof(Attribute(child, "width").c_str()),
                     top + std::atof(Attribute(child, "height").c_str()));
    }
    return std::nullopt;
}

void AddUnique(std::vector<std::string>& list, const std::string& text)
{
    // Keeps the order of first appearance and drops empty names, so elements without the attribute
    // add nothing.
    if (!text.empty() && std::find(list.begin(), list.end(), text) == list.end())
        list.push_back(text);
}

// The views below a container whose frame rectangle is `container`.
void ReadViews(xmlNodePtr parent, const CRect& container, LayoutFile& layout)
{
    for (xmlNodePtr node = parent->children; node; node = node->next) {
        if (node->type != XML_ELEMENT_NODE || xmlStrcmp(node->name, BAD_CAST "Size") == 0)
            continue;
        const std::optional<CRect> size = SizeOf(node);
        // An element without a Size is skipped together with everything below it, since its
        // children would have no origin.
        if (!size)
            continue;
        CRect rect = *size;
        // Sizes are relative to the container. With a container at (100, 50), a Size at left 10,
        // top 5 gives a view at (110, 55) in the frame.
        rect.offset(container.left, container.top);
        layout.views.push_back({Attribute(node, "Name"), rect, container});
        AddUnique(layout.parameters, Attribute(node, "Parameter"));
        AddUnique(layout.conditions, Attribute(node, "Condition"));
        // The view's own frame rectangle becomes the container of its children, so offsets add up
        // level by level.
        ReadViews(node, rect, layout);
    }
}

// The innermost visible view at a point of a container's coordinates.
CView* DeepViewAt(const CViewContainer& container, CPoint where)
{
    // The point is in the container's own coordinates, so it is shifted by the inner container's
    // corner before each step down. Where no child lies under the point, the container itself is
    // the answer.
    CView* view = container.getViewAt(where, false);
    if (auto* inner = dynamic_cast<CViewContainer*>(view)) {
        where.offset(-inner->getViewSize().left, -inner->getViewSize().top);
        if (CView* nested = DeepViewAt(*inner, where))
            return nested;
    }
    return view;
}

} // namespace

const LayoutView* LayoutFile::find(const std::string& name) const
{
    // For duplicate names the first in document order wins.
    for (const LayoutView& view : views)
        if (view.name == name)
            return &view;
    return nullptr;
}

LayoutFile ReadLayoutFile(const std::string& path)
{
    LayoutFile layout;
    std::unique_ptr<xmlDoc, void (*)(xmlDoc*)> doc(
        xmlReadFile(platform::fs::Host(path).c_str(), nullptr, XML_PARSE_NONET | XML_PARSE_NOBLANKS), xmlFreeDoc);
    // A file that is missing or cannot be parsed gives a null document and so an empty layout with
    // parsed still false.
    xmlNodePtr root = doc ? xmlDocGetRootElement(doc.get()) : nullptr;
    if (!root)
        return layout;
    for (xmlNodePtr node = root->children; node; node = node->next) {
        if (node->type != XML_ELEMENT_NODE)
            continue;
        if (xmlStrcmp(node->name, BAD_CAST "Bitmaps") == 0) {
            for (xmlNodePtr bitmap = node->children; bitmap; bitmap = bitmap->next)
                if (bitmap->type == XML_ELEMENT_NODE)
                    AddUnique(layout.bitmaps, Attribute(bitmap, "Name"));
        } else if (xmlStrcmp(node->name, BAD_CAST "Frame") == 0) {
            // Set only once a Frame element is found: well-formed XML without one still counts as
            // not parsed.
            layout.parsed = true;
            layout.width = std::atoi(Attribute(node, "width").c_str());
            layout.height = std::atoi(Attribute(node, "height").c_str());
            AddUnique(layout.parameters, Attribute(node, "parameter"));
            ReadViews(node, CRect(0, 0, layout.width, layout.height), layout);
        }
    }
    return layout;
}

std::string CoreEditorOnRig::InstalledResource(const std::string& name)
{
    return std::string(kTalvoControlBundlePath) + "/Contents/Resources/" + name;
}

std::string CoreEditorOnRig::InstalledLayoutPath()
{
    return InstalledResource("editor.xml");
}

CoreEditorOnRig::CoreEditorOnRig(PlugInCoreRig& rig, vst2test::VstTestHost& host)
    : mRig(rig), mHost(host), mLayout(ReadLayoutFile(InstalledLayoutPath()))
{
}

CoreEditorOnRig::~CoreEditorOnRig()
{
    // Runs before the members are destroyed, so the editor leaves mWindow while that still exists.
    close();
}

bool CoreEditorOnRig::open()
{
    if (mOpen)
        return true;
    mOpen = mHost.openEditor(mWindow.handle());
    if (!mOpen)
        return false;
    // Opening may finish only as the rig runs, so this waits up to 5000 ms for a width. On a
    // timeout it returns false but mOpen stays true, so close() still closes the editor.
    return tickUntil([&] { return mWindow.getWidth() > 0; }, 5000);
}

void CoreEditorOnRig::close()
{
    if (!mOpen)
        return;
    mHost.closeEditor();
    mOpen = false;
}

void CoreEditorOnRig::tick(uint32_t ms)
{
    // The condition is never met, so the rig runs for the full time.
    mRig.RunUntil([] { return false; }, ms);
}

bool CoreEditorOnRig::tickUntil(const std::function<bool()>& done, uint32_t timeoutMs)
{
    return mRig.RunUntil(done, timeoutMs);
}

CFrame* CoreEditorOnRig::frame() const
{
    return mWindow.getAttachedFrame();
}

KRemoteModel* CoreEditorOnRig::model() const
{
    AEffect* effect = mHost.effect();
    CRemoteDevice* device = PlugInCoreRig::RemoteModel(effect);
    // The conversion to the base class needs the full definition of CRemoteDevice, hence the
    // include of its header.
    return device;
}

CRect CoreEditorOnRig::rectOf(const std::string& name) const
{
    const LayoutView* view = mLayout.find(name);
    // An unknown name gives a default rectangle; callers that must tell the difference look the
    // name up in the layout.
    return view ? view->rect : CRect();
}

CPoint CoreEditorOnRig::centreOf(const std::string& name) const
{
    const CRect rect = rectOf(name);
    // Rounded down to a whole pixel: edges at 10 and 21 give 15.5, so 15.
    return CPoint(std::floor((rect.left + rect.right) / 2), std::floor((rect.top + rect.bottom) / 2));
}

CView* CoreEditorOnRig::viewOf(const std::string& name) const
{
    CFrame* shown = frame();
    const LayoutView* view = mLayout.find(name);
    // The name only supplies a position. The result is whichever visible view lies innermost at
    // that centre, so a view covering the named one is returned instead.
    return shown && view ? DeepViewAt(*shown, centreOf(name)) : nullptr;
}

CPoint CoreEditorOnRig::patchCellCentre(const std::string& browser, int cell) const
{
    constexpr int kRows = 16, kColumns = 8;
    const CRect rect = rectOf(browser);
    // Cells run down each column first. Cell 18 is column 1 (18 / 16), row 2 (18 % 16); in a
    // browser of 160 by 320 at the origin its centre is (30, 50). The division must stay an
    // integer one, so 0.5 is added after it. Valid cells are 0 to 127.
    return CPoint(rect.left + (cell / kRows + 0.5) * rect.width() / kColumns,
                  rect.top + (cell % kRows + 0.5) * rect.height() / kRows);
}

std::optional<CPoint> CoreEditorOnRig::envelopeHandle(const std::string& display, int stage) const
{
    // The display's class lives in the bundle: its kit type name is checked
    // and only its virtual operations are called.
    CView* view = viewOf(display);
    const LayoutView* placed = mLayout.find(display);
    if (!view || !placed || !view->isTypeOf("KEnvelope"))
        return std::nullopt;
    auto* envelope = static_cast<KEnvelope*>(view);
    // Tries each pixel of the display, row by row, and returns the first hit, so the point lies on
    // the handle's top edge and not at its centre.
    for (CCoord y = placed->rect.top; y < placed->rect.bottom; ++y)
        for (CCoord x = placed->rect.left; x < placed->rect.right; ++x) {
            int stageX = -1, stageY = -1, stageZ = -1;
            // The hit test takes coordinates of the parent view, while the returned point is in
            // the frame's. With a parent at (100, 50), frame point (130, 70) is tested as (30,
            // 20).
            const CPoint inParent(x - placed->parentRect.left, y - placed->parentRect.top);
            // Only the first index is compared; the other two outputs are required by the call but
            // not used.
            if (envelope->hitTestStages(inParent, stageX, stageY, stageZ) && stageX == stage)
                return CPoint(x, y);
        }
    return std::nullopt;
}

std::vector<uint32_t> CoreEditorOnRig::pixels(const CRect& rect) const
{
    std::vector<uint32_t> values;
    for (CCoord y = rect.top; y < rect.bottom; ++y)
        for (CCoord x = rect.left; x < rect.right; ++x) {
            const CColor c = mWindow.getPixel(x, y);
            // Packed as 0xRRGGBBAA: red 255, green 128, blue 0 and alpha 255 give 0xFF8000FF. The
            // casts come before the shifts because a red of 128 or more would otherwise reach the
            // sign bit of an int.
            values.push_back(uint32_t(c.red) << 24 | uint32_t(c.green) << 16 | uint32_t(c.blue) << 8 | c.alpha);
        }
    return values;
}

std::vector<uint8_t> PageAParameterMessage(int part, int number, int value)
{
    // 0xF0 and 0xF7 frame a MIDI system exclusive message. Data bytes between them must keep the
    // top bit clear, so part, number and value have to be 0 to 127; the casts do not check this.
    return {0xF0, 0x00, 0x21, 0x5A, 0x01, talvo::sysex::kDeviceId, 0x6E, uint8_t(part), uint8_t(number),
            uint8_t(value), 0xF7};
}

} // namespace talvo::test
