// The layout editor's frame: selection, drawing, dragging, the grid, the
// context menu and creating views. The panel is in KEditFramePanel.cpp.
#include "plugin/editor/KEditFrame.h"
#include "plugin/util/StepLog.h"

#include "plugin/editor/EditorTables.h"
#include "plugin/editor/KContainer.h"
#include "plugin/editor/KTextFields.h"
#include "plugin/editor/KViewManager.h"
#include "plugin/util/DebugLog.h"
#include "platform/vstgui/CDrawContext.h"
#include "platform/vstgui/COptionMenu.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>

namespace {

constexpr int64_t kTypeMenu = 15;
constexpr long kContextMenuStyle = 4096;

KRect ToKRect(const CRect& r)
{
    return KRect{static_cast<double>(r.left), static_cast<double>(r.top), static_cast<double>(r.right),
                 static_cast<double>(r.bottom)};
}

} // namespace

// The panel's controls must exist before setViewSize, which moves the panel to the right of the
// layout. Virtual calls made here reach this class's versions, not those of a class derived from
// it. An editor that is no CVSTEditor leaves mEditor null, which is why the other methods test it
// before use.
KEditFrame::KEditFrame(const CRect& size, void* parent, VSTGUIEditorInterface* editor)
    : KFrame(size, parent, editor), mEditor(dynamic_cast<CVSTEditor*>(editor))
{
    debug("%s called\n", "KEditFrame::KEditFrame(const VSTGUI::CRect&, void*, VSTGUI::VSTGUIEditorInterface*)");
    createEditControls();
    setViewSize(size, true);
    updateEditControls();
    setDirty(true);
}

KEditFrame::~KEditFrame()
{
    debug("%s called\n", "virtual KEditFrame::~KEditFrame()");
    if (mEditor) {
        mEditor->setWindowSize(static_cast<int>(mLayoutRect.width()), static_cast<int>(mLayoutRect.height()));
        mEditor->saveLayout();
    }
    mSelection = nullptr;
    // Gives back the creation reference that createEditControls left with each control, and clears
    // the entry so that nothing reaches the control through it afterwards.
    for (CView*& control : mEditControls) {
        if (control)
            control->forget();
        control = nullptr;
    }
    // The panel's view objects end next (members), each taking its control
    // out of its container; the containers release the labels.
}

CVSTEditor::FrameFactory KEditFrame::factory()
{
    return [](const CRect& size, void* parent, CVSTEditor& editor) -> KFrame* {
        return new KEditFrame(size, parent, &editor);
    };
}

bool KEditFrame::isTypeOf(const char* type) const
{
    return (type && std::strcmp(type, "KEditFrame") == 0) || KFrame::isTypeOf(type);
}

// A tag outside the panel gives null, as does a control that could not be made, so callers can
// cast the result and test once.
CView* KEditFrame::getEditControl(long tag) const
{
    return tag >= 0 && tag < kEditPanelCount ? mEditControls[static_cast<size_t>(tag)] : nullptr;
}

KStaticText* KEditFrame::getLabel(long tag) const
{
    return tag >= 0 && tag < kEditPanelCount ? mLabels[static_cast<size_t>(tag)] : nullptr;
}

KViewManager* KEditFrame::viewManager() const
{
    return mEditor ? mEditor->getViewManager() : nullptr;
}

// Null for the frame itself as well as for a view the manager does not know: the frame has no view
// object, and callers take null as the sign to treat the selection as background or to skip the
// property step.
KViewObject* KEditFrame::viewObjectOf(const CView* view) const
{
    KViewManager* views = viewManager();
    return views && view && view != this ? views->findViewObject(view) : nullptr;
}

KViewObject* KEditFrame::selectedObject() const
{
    return viewObjectOf(mSelection);
}

// Climbs from the view to the frame, so the panel's background and whatever is nested in it both
// count as panel.
bool KEditFrame::isPanelView(const CView* view) const
{
    const CView* panel = mEditControls[kTagPanel];
    for (const CView* v = view; v && v != this; v = v->getParentView())
        if (v == panel)
            return true;
    return false;
}

void KEditFrame::setViewSize(const CRect& size, bool invalidate)
{
    // Only the width and height of the given size count; the layout starts at 0, 0. A layout of
    // 600 x 300 makes a frame of 800 x 400: 600 + 200 for the panel, and the minimum height
    // instead of 300.
    mLayoutRect = CRect(0, 0, size.width(), size.height());
    const CCoord width = mLayoutRect.width() + kPanelWidth;
    const CCoord height = std::max(mLayoutRect.height(), kMinimumHeight);
    KFrame::setViewSize(CRect(0, 0, width, height), invalidate);
    if (mEditor)
        mEditor->setWindowSize(static_cast<int>(width), static_cast<int>(height));
    if (CView* panel = mEditControls[kTagPanel]) {
        CRect place = panel->getViewSize();
        // Puts the panel's left edge at the layout's right edge and its top at 0, whatever its
        // place was before. The mouseable area is set with it, so that clicks follow the panel.
        place.offset(mLayoutRect.width() - place.left, -place.top);
        panel->setViewSize(place, invalidate);
        panel->setMouseableArea(place);
    }
}

void KEditFrame::drawRect(CDrawContext* context, const CRect& updateRect)
{
    // The layout is drawn first, so that the outlines lie on top of the views.
    KFrame::drawRect(context, updateRect);
    if (!mEditMode || !mSelection || !context)
        return;
    context->setFrameColor(kEditSelectionColor);
    context->setFillColor(kEditSelectionColor);
    context->setLineWidth(1);
    if (CView* parent = mSelection != this ? mSelection->getParentView() : nullptr) {
        context->setLineStyle(kLineOnOffDash);
        context->drawRect(getGlobalViewSize(parent), kDrawStroked);
    }
    context->setLineStyle(kLineSolid);
    // The frame's own size includes the panel, so a selected background is outlined by the layout
    // area instead.
    const CRect selected = mSelection == this ? mLayoutRect : getGlobalViewSize(mSelection);
    context->drawRect(selected, kDrawStroked);
    // A selection smaller than the handle in either direction gets none. For one from 0, 0 to 100,
    // 50 the handle covers 94 to 100 and 44 to 50.
    if (selected.width() >= kHandleSize && selected.height() >= kHandleSize)
        context->drawRect(CRect(selected.right - kHandleSize, selected.bottom - kHandleSize, selected.right,
                                selected.bottom),
                          kDrawFilled);
}

CMouseEventResult KEditFrame::onMouseDown(CPoint& where, const long& buttons)
{
    if (!mEditMode)
        return KFrame::onMouseDown(where, buttons);
    trackMouse(where, buttons);
    CView* view = findViewUnderMouse();
    auto* control = dynamic_cast<CControl*>(view);
    // Controls that report to this frame keep their normal behaviour in edit mode; without this
    // the switch that leaves the mode could not be clicked.
    if (view && (isPanelView(view) || (control && control->getListener() == this)))
        return KFrame::onMouseDown(where, buttons); // the panel works normally
    mSelection = view ? view : this;
    if (getFocusView())
        setFocusView(nullptr);
    updateEditControls();
    setDirty(true);
    idle();
    // The right button alone, or a press with the kApple modifier, opens the menu and starts no
    // drag.
    if (buttons == kRButton || (buttons & kApple)) {
        showContextMenu(where);
        return kMouseEventHandledDontNeedMovedOrUpEvents;
    }
    // The frame's handle is the layout area's corner, where it is drawn.
    const CRect r = mSelection == this ? mLayoutRect : getGlobalViewSize(mSelection);
    if (where.x >= r.right - kHandleSize && where.x <= r.right && where.y >= r.bottom - kHandleSize &&
        where.y <= r.bottom)
        trackResize(nullptr, mSelection, where);
    else if (mSelection != this)
        trackMove(nullptr, mSelection, where);
    // trackMove and trackResize poll the mouse until the button is up, so the whole drag is over
    // by now and no move or release events are wanted.
    return kMouseEventHandledDontNeedMovedOrUpEvents;
}

// Common last step of both drags. For the frame the size goes through setViewSize, which adds the
// panel again; for another view the size is also written to its object, since that is what the
// layout is saved from. The panel's number fields are refreshed each time, so they follow the
// drag.
void KEditFrame::setShownSize(CView* view, KViewObject* object, const CRect& size)
{
    if (view == this) {
        setViewSize(size, true);
    } else {
        view->setViewSize(size, true);
        view->setMouseableArea(size);
        if (object)
            object->setRectProperty("Size", ToKRect(size));
    }
    setDirty(true);
    updateEditControls();
}

bool KEditFrame::acceptsDrop(const CViewContainer* container, const CView* view) const
{
    if (!container || isPanelView(container))
        return false;
    // Meeting the view on the way up from the container means the drop would put the view inside
    // itself.
    for (const CView* v = container; v; v = v->getParentView())
        if (v == view)
            return false;
    return true;
}

void KEditFrame::trackMove(CDrawContext*, CView* view, const CPoint& start)
{
    if (!view || view == this)
        return;
    // The place at the start of the drag, in the parent's coordinates. Every step is computed from
    // it and the total mouse distance, not from the last shown place, so rounding to the grid does
    // not add up.
    CRect origin = view->getViewSize();
    KViewObject* object = viewObjectOf(view);
    CPoint last = start;
    while (getCurrentMouseButtons() & kLButton) {
        CPoint mouse;
        getCurrentMouseLocation(mouse);
        if (mouse != last) {
            CPoint at = mouse;
            CViewContainer* container = findContainerAt(at);
            if (container != view && container != view->getParentView() && acceptsDrop(container, view)) {
                // Must be read before the move, because afterwards getParentView gives the new
                // container.
                const CRect from = getGlobalViewSize(view->getParentView());
                moveToContainer(view, container);
                const CRect to = getGlobalViewSize(container);
                // Restates the starting place in the new container's coordinates so that the view
                // does not jump. With the old parent at 50 and the new one at 200, a left of 10
                // becomes -140: both are 60 in the frame.
                origin.offset(from.left - to.left, from.top - to.top);
            }
            last = mouse;
        }
        CCoord dx = mouse.x - start.x;
        CCoord dy = mouse.y - start.y;
        // Shift keeps the drag on its longer axis: 12 across and 5 down moves only across. On a
        // tie the vertical move wins.
        if (getCurrentMouseButtons() & kShift) {
            if (std::abs(dx) > std::abs(dy))
                dy = 0;
            else
                dx = 0;
        }
        // The snapped rectangle is a copy; origin stays unsnapped for the next step.
        CRect moved = origin;
        moved.offset(dx, dy);
        setShownSize(view, object, snapToGrid(moved, false));
        idle();
    }
}

void KEditFrame::trackResize(CDrawContext*, CView* view, const CPoint& start)
{
    if (!view)
        return;
    const CRect origin = view == this ? mLayoutRect : view->getViewSize();
    KViewObject* object = viewObjectOf(view);
    CRect size = origin;
    while (getCurrentMouseButtons() & kLButton) {
        CPoint mouse;
        getCurrentMouseLocation(mouse);
        const CCoord right = origin.right + mouse.x - start.x;
        const CCoord bottom = origin.bottom + mouse.y - start.y;
        // Each side is tested by itself. One that would leave less than 6 pixels keeps its last
        // accepted value while the other still follows the mouse, so the view cannot shrink below
        // its handle or turn inside out.
        if (right - size.left >= kHandleSize)
            size.right = right;
        if (bottom - size.top >= kHandleSize)
            size.bottom = bottom;
        setShownSize(view, object, snapToGrid(size, true));
        idle();
    }
}

void KEditFrame::moveToContainer(CView* view, CViewContainer* container)
{
    CViewContainer* parent = view ? view->getParentView() : nullptr;
    if (!view || !parent)
        return;
    KViewObject* object = viewObjectOf(view);
    // Null for the frame, which leaves the view's object without a parent, at the top level of the
    // layout.
    KViewObject* parentObject = viewObjectOf(container);
    debugIfFailed(parent->removeView(view, false), "removeView"); // the reference moves to the new container
    if (!container || container == this) {
        debugIfFailed(addView(view), "addView");
        view->setMouseEnabled(true);
    } else {
        debugIfFailed(container->addView(view), "addView");
    }
    if (object)
        object->setParent(parentObject);
}

CRect KEditFrame::snapToGrid(const CRect& rect, bool resizing) const
{
    if (!mGridOn)
        return rect;
    double left = rect.left, top = rect.top, right = rect.right, bottom = rect.bottom;
    // A spacing of 0 or less (typed into the panel) leaves that axis free.
    if (mGridH > 0) {
        // Replaces the remainder within a grid cell by the offset. With spacing 10 and offset 3, a
        // left of 27 gets 3 - 7 = -4 and one of 21 gets 3 - 1 = 2, so both land on 23. The right
        // edge takes the same shift, which keeps the width while moving.
        const double dx = mGridHOff - std::fmod(left, mGridH);
        left += dx;
        right += dx;
        if (resizing)
            right -= std::fmod(static_cast<double>(rect.right), mGridH) - mGridHOff;
    }
    if (mGridV > 0) {
        const double dy = mGridVOff - std::fmod(top, mGridV);
        top += dy;
        bottom += dy;
        if (resizing)
            bottom -= std::fmod(static_cast<double>(rect.bottom), mGridV) - mGridVOff;
    }
    return CRect(static_cast<CCoord>(std::lround(left)), static_cast<CCoord>(std::lround(top)),
                 static_cast<CCoord>(std::lround(right)), static_cast<CCoord>(std::lround(bottom)));
}

CView* KEditFrame::createViewAt(CView* parent, const CPoint& point, int64_t type)
{
    KViewManager* views = viewManager();
    KRemoteModel* remote = mEditor ? mEditor->getRemoteModel() : nullptr;
    if (!views || !remote)
        return nullptr; // the view manager keeps objects only with a remote model
    auto* object = new KViewPrototype();
    // The new object starts with the properties of its type's prototype; what follows overrides
    // only what belongs to this one view.
    views->getPrototypeManager()->applyPrototype(object, type);
    if (type == kTypeMenu)
        object->setTextValueTable(&LabelPosTable());
    const KRect size = object->getRectProperty("Size");
    const double x = point.x, y = point.y;
    // Keeps the prototype's width and height and moves it to the point: 10, 10 to 50, 30 placed at
    // 100, 200 becomes 100, 200 to 140, 220.
    object->setRectProperty("Size", KRect{x, y, x + (size.right - size.left), y + (size.bottom - size.top)});
    views->registerViewObject(object, false);
    object->setLongProperty("Tag", 0);
    CView* view = object->createView(this, mEditor->getControlListener(), remote, mEditor, getBitmapManager());
    auto* container = dynamic_cast<CViewContainer*>(parent);
    // The object's parent must mirror the view's container. A view put straight into the frame has
    // an object without a parent, as in moveToContainer.
    if (container && parent != this) {
        object->setParent(viewObjectOf(parent));
        if (view)
            debugIfFailed(container->addView(view), "addView");
    } else {
        object->setParent(nullptr);
        if (view)
            debugIfFailed(addView(view), "addView");
    }
    if (view)
        view->forget(); // the object keeps its own reference
    setDirty(true);
    return view;
}

bool KEditFrame::showContextMenu(const CPoint& point)
{
    if (!mEditMode)
        return KFrame::showContextMenu(point);
    runContextMenu(point);
    return true;
}

void KEditFrame::runContextMenu(const CPoint& point)
{
    // An empty rectangle just below the point: nothing of the menu shows in the frame, but
    // handleContextMenu reads its corner as the place for a new view. This frame is the listener
    // and the tag is that of the panel's "New" menu, so a choice comes back through valueChanged.
    auto* menu = new COptionMenu(CRect(point.x, point.y + 2, point.x, point.y + 2), this, kContextMenuTag, nullptr,
                                 nullptr, kContextMenuStyle);
    mPopupMenu = menu;
    if (mSelection && mSelection != this) {
        if (KViewObject* object = selectedObject()) {
            debugIfFailed(menu->addEntry(("Delete " + object->getType() + " " + object->getStringProperty("Name")).c_str()), "addEntry");
            debugIfFailed(menu->addEntry(("Use as prototype for " + object->getType()).c_str()), "addEntry");
        } else {
            debugIfFailed(menu->addEntry("Delete"), "addEntry");
        }
    }
    if (menu->getNbEntries() > 0)
        debugIfFailed(menu->addSeparator(), "addSeparator");
    if (mSelection == this || dynamic_cast<CViewContainer*>(mSelection)) {
        // The entries carry type names, which handleContextMenu looks up again for the type's
        // value; a position in the table need not equal that value.
        const CTextValueTable& types = ControlTypeTable();
        for (size_t i = 0; i < types.size(); ++i)
            debugIfFailed(menu->addEntry(("New " + types.textAt(static_cast<int64_t>(i))).c_str()), "addEntry");
    }
    debugIfFailed(addView(menu), "addView");
    CPoint where = point;
    // The choice is handled while the menu is still in the frame, as its global place is needed
    // there; only then is it taken out and released.
    menu->onMouseDown(where, kRButton);
    debugIfFailed(removeView(menu, true), "removeView");
    mPopupMenu = nullptr;
}

void KEditFrame::handleContextMenu(COptionMenu* menu)
{
    if (!menu)
        return;
    const CRect place = getGlobalViewSize(menu);
    CPoint position(place.left, place.top);
    if (position.x > getWidth() - kPanelWidth)
        position = CPoint(16, 16); // chosen over the panel
    const std::string text = controlText(menu);
    KViewManager* views = viewManager();
    // Tested before the other wordings because this entry ends with the view's own name, and a
    // name may itself contain "New ".
    if (text.find("Delete ") != std::string::npos && mSelection && mSelection != this) {
        if (views)
            views->removeView(mSelection);
        // The removed view must not stay selected, so the selection falls back to the background.
        mSelection = this;
        updateEditControls();
        return;
    }
    if (text.find("Use as prototype for ") != std::string::npos) {
        if (KViewObject* object = selectedObject(); object && views)
            views->getPrototypeManager()->setPrototype(object);
        return;
    }
    // "New Knob" is looked up as "Knob". A text without the prefix is looked up whole, and one
    // that names no type ends here without a change.
    const size_t newAt = text.find("New ");
    const std::string name = newAt == std::string::npos ? text : text.substr(newAt + 4);
    int64_t type = 0;
    if (!ControlTypeTable().findValue(name, type))
        return;
    // Only a container can hold the new view; with any other selection it goes into the frame.
    if (!mSelection || (mSelection != this && !dynamic_cast<CViewContainer*>(mSelection)))
        mSelection = this;
    if (auto* container = dynamic_cast<KContainer*>(mSelection)) {
        const CRect frameRect = getGlobalViewSize(container);
        // From the frame's coordinates to the container's: a menu at 130, 92 over a container at
        // 100, 50 gives 30, 42.
        position.offset(-frameRect.left, -frameRect.top);
    }
    debugIfFailed(createViewAt(mSelection, position, type) != nullptr, "createViewAt");
}
