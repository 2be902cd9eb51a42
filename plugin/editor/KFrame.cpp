/*
 * Tracks the view under the mouse, shows its control's parameter in the display parameters and
 * opens the context menu. The constructor looks the display parameters up once by name; without
 * editor services or a remote model they stay null and writes to them are skipped. A mouse move
 * resolves the point with findViewAt and, when the view differs from the remembered one, goes on
 * through showControlInfo to writeDisplay. Position lookups descend from the frame one container
 * at a time, moving the point into each container's coordinates.
 */
#include "plugin/editor/KFrame.h"

#include "plugin/editor/KControlEx.h"
#include "plugin/editor/KEditorServices.h"
#include "plugin/editor/KModelEdit.h"
#include "plugin/editor/KRemoteModel.h"
#include "plugin/editor/KTable.h"
#include "plugin/editor/KViewTypeRows.h"
#include "plugin/model/Parameter.h"
#include "plugin/model/ValueList.h"
#include "plugin/util/DebugLog.h"
#include "platform/vstgui/CControl.h"
#include "platform/vstgui/CDrawContext.h"

#include <cstring>

namespace {

// Names of parameters the display leaves out: the plug-in's own and the
// hidden ones, except the standard MIDI controllers.
bool IsShown(const std::string& name)
{
    auto startsWith = [&](const char* prefix) { return name.rfind(prefix, 0) == 0; };
    // The name arrives with its first slash already turned into a space, so the prefixes tested
    // here contain spaces and no slash.
    if (startsWith("TalvoControl") || startsWith("*"))
        return false;
    return !startsWith("Internal") || startsWith("Internal MIDI Standard Parameters");
}

} // namespace

KFrame::KFrame(const CRect& size, void* parent, VSTGUIEditorInterface* editor) : CFrame(size, parent, editor)
{
    KEditorServices* editorServices = services();
    if (!editorServices)
        return;
    mBitmapManager = editorServices->getBitmapManager();
    KRemoteModel* remote = editorServices->getRemoteModel();
    if (!remote)
        return;
    mDisplayParameter = remote->getParameter("TalvoControl/Display Parameter");
    mDisplayValue = remote->getParameter("TalvoControl/Display Value");
    mDisplayStoredValue = remote->getParameter("TalvoControl/Display Original Value");
    mDisplayPart = remote->getParameter("TalvoControl/Display Part");
    mDisplayMidiMessage = remote->getParameter("TalvoControl/Display MIDI Message");
    mContextMenuParameter = remote->getParameter("TalvoControl/Context Menu");
}

KFrame::~KFrame()
{
    // Gives back the reference taken in setOffscreen.
    if (mOffscreen)
        mOffscreen->forget();
    mHoveredView = nullptr;
}

bool KFrame::isTypeOf(const char* type) const
{
    return (type && std::strcmp(type, "KFrame") == 0) || CFrame::isTypeOf(type);
}

KEditorServices* KFrame::services() const
{
    // Null when there is no editor or it does not implement KEditorServices, so callers test the
    // result.
    return dynamic_cast<KEditorServices*>(getEditor());
}

void KFrame::drawRect(CDrawContext* context, const CRect& updateRect)
{
    CFrame::drawRect(context, updateRect);
    if (mFirstDrawPending) {
        mFirstDrawPending = false;
        setDirty(true);
    }
}

CMouseEventResult KFrame::onMouseDown(CPoint& where, const long& buttons)
{
    // A second button pressed in a drag ends the drag first (its edit ends
    // on its part), the context menu's press as any other.
    (void)onMouseCancel();
    if (getFocusView())
        setFocusView(nullptr);
    // The right button must come without other flags, while the Apple key counts with any button.
    // When showContextMenu finds nothing to show, the press goes on to the ordinary handling
    // below.
    if (!getModalView() && (buttons == kRButton || (buttons & kApple)) && showContextMenu(where))
        return kMouseEventHandledDontNeedMovedOrUpEvents;
    return CFrame::onMouseDown(where, buttons);
}

CMouseEventResult KFrame::onMouseMoved(CPoint& where, const long& buttons)
{
    const CMouseEventResult result = CFrame::onMouseMoved(where, buttons);
    CView* candidate = (buttons & (kLButton | kRButton)) ? getFocusView() : findViewAt(where.x, where.y);
    // Moves within one view stop here, so the texts are not rebuilt for each mouse event. Null is
    // a candidate too: leaving the views reaches showControlInfo with null, which blanks the
    // displays.
    if (candidate == mHoveredView)
        return result;
    mHoveredView = candidate;
    CControl* control = candidate && candidate->isTypeOf("CControl") ? dynamic_cast<CControl*>(candidate) : nullptr;
    // A menu or text field that holds the focus counts as no control, so the displays go blank; it
    // is still remembered as the hovered view.
    if (control && control == getFocusView() && (control->isTypeOf("COptionMenu") || control->isTypeOf("CTextEdit")))
        control = nullptr;
    showControlInfo(control);
    return result;
}

void KFrame::writeDisplay(CParameter* display, const std::string& text, bool always)
{
    if (!display)
        return;
    if (!always && display->getDisplayText(0) == text)
        return;
    CValueListInstance* list = display->getValueList(0);
    if (!list)
        return;
    // The text is entry 0 of the parameter's value list, and it must be in place before CastUpdate
    // is called for the parameter.
    list->setEntry(0, text, -1);
    display->CastUpdate(display, 0);
}

void KFrame::showControlInfo(CControl* control)
{
    // The displays are the model's parameters.
    KEditorServices* editorServices = services();
    KModelEdit edit(editorServices ? editorServices->getRemoteModel() : nullptr);
    // The cast yields null for a null control as well as for one without a parameter binding; both
    // end in the blanking branch.
    auto* bound = dynamic_cast<KControlEx*>(control);
    CParameter* parameter = bound ? bound->getParameter() : nullptr;
    std::string name;
    int part = 0;
    if (parameter) {
        part = bound->getPart();
        // Part -1 stands for the part the panel currently shows.
        if (part == -1) {
            part = editorServices ? static_cast<int>(editorServices->getPanelPart()) : 0;
        }
        // An edit open on the control shows the part it lands on.
        part = bound->boundEdits().partOf(parameter, part);
        name = parameter->getDisplayName();
        // Only the first slash is replaced: "A/B/C" becomes "A B/C".
        if (const size_t slash = name.find('/'); slash != std::string::npos)
            name[slash] = ' ';
    }
    if (parameter && IsShown(name)) {
        mDisplayActive = true;
        writeDisplay(mDisplayParameter, name);
        writeDisplay(mDisplayValue, parameter->getDisplayText(part));
        // Compared with the text without its brackets: written every time.
        writeDisplay(mDisplayStoredValue,
                     "[" + parameter->getDisplayTextForValue(part, parameter->getValue(part)) + "]", true);
        // Parts count from 0 inside and from 1 on the display: part 0 reads "Part 1".
        writeDisplay(mDisplayPart, "Part " + std::to_string(part + 1));
        return;
    }
    // Blanking happens once per shown control. The flag starts out true, so the first move over
    // nothing blanks the displays too.
    if (!mDisplayActive)
        return;
    mDisplayActive = false;
    for (CParameter* display : {mDisplayParameter, mDisplayValue, mDisplayStoredValue, mDisplayPart})
        writeDisplay(display, " ", true);
}

CRect KFrame::getGlobalViewSize(CView* view) const
{
    if (!view)
        return CRect();
    const CRect local = view->getViewSize();
    CRect global = local;
    // Each view's rectangle is relative to its parent, so the ancestors' origins add up: left 10
    // inside a container at 100 in a frame at 0 gives 110. The size stays the same.
    for (CViewContainer* parent = view->getParentView(); parent; parent = parent->getParentView())
        global.offset(parent->getViewSize().left, parent->getViewSize().top);
    debug("Local View Size: %d %d %d %d\n", local.left, local.top, local.right, local.bottom);
    debug("Global View Size: %d %d %d %d\n", global.left, global.top, global.right, global.bottom);
    return global;
}

CView* KFrame::findViewAt(CCoord x, CCoord y) const
{
    const CViewContainer* container = this;
    CPoint point(x, y);
    CView* found = nullptr;
    while (container && container->isTypeOf("CViewContainer")) {
        // On entry to each round the point is in the coordinates of the container's parent. With x
        // 130, a container at left 100 gives 30, and a child container at left 20 then gives 10.
        CPoint inner = point;
        inner.offset(-container->getViewSize().left, -container->getViewSize().top);
        CView* child = container->getViewAt(inner, false);
        if (!child)
            return container == this ? nullptr : const_cast<CViewContainer*>(container);
        found = child;
        point = inner;
        // Null for a view that is no container, which ends the loop with that view as the result.
        container = dynamic_cast<CViewContainer*>(child);
    }
    return found;
}

CView* KFrame::findViewUnderMouse() const
{
    CPoint where;
    getCurrentMouseLocation(where);
    return findViewAt(where.x, where.y);
}

CViewContainer* KFrame::findContainerAt(CPoint& point) const
{
    const CViewContainer* container = this;
    CPoint local = point; // in the coordinates of container's parent
    for (;;) {
        CPoint inner = local;
        inner.offset(-container->getViewSize().left, -container->getViewSize().top);
        auto* child = dynamic_cast<CViewContainer*>(container->getViewAt(inner, false));
        if (!child || !child->isTypeOf("CViewContainer"))
            break;
        container = child;
        // The point advances only on stepping into a child, so it stays one level above the
        // container returned.
        local = inner;
    }
    point = local;
    return const_cast<CViewContainer*>(container);
}

bool KFrame::showContextMenu(const CPoint& point)
{
    if (!mContextMenuParameter)
        return false;
    auto* control = dynamic_cast<KControlEx*>(findViewAt(point.x, point.y));
    CParameter* parameter = control ? control->getParameter() : nullptr;
    // A table's commands are those of its first parameter (the shown bank).
    if (auto* table = dynamic_cast<KTable*>(control))
        parameter = table->getReloadParameter();
    // A parameter implies a control, so the control can be used below without a test of its own.
    if (!parameter)
        return false;
    int part = control->getPart();
    if (part < 0) {
        KEditorServices* editorServices = services();
        part = editorServices ? static_cast<int>(editorServices->getPanelPart()) : 0;
    }
    const KViewTypeRows::ContextMenu* menu = KViewTypeRows::shared().contextMenu();
    // The handler's own result decides whether onMouseDown consumes the press; without a handler
    // the press is not consumed.
    return menu && (*menu)(*this, point, parameter, part);
}

void KFrame::setOffscreen(COffscreenContext* context)
{
    // The new reference is taken before the old one is dropped, so setting the same context again
    // cannot destroy it in between. Null just releases the current one.
    if (context)
        context->remember();
    if (mOffscreen)
        mOffscreen->forget();
    mOffscreen = context;
}

void KFrame::setOffset(int offset)
{
    mOffset = offset;
    setDirty(true);
}

void KFrame::viewRemoved(const CView* view)
{
    CFrame::viewRemoved(view);
    // The hovered view is not owned. A pointer kept past removal could match a later view at the
    // same address, and onMouseMoved would then take it for unchanged.
    if (mHoveredView == view)
        mHoveredView = nullptr;
}
