/*
 * Holds the state a control adds to its kit view and turns changes of it into calls on that view.
 * Visibility moves the mouseable area, presses set a flag and request a redraw, and
 * updateBackground derives the bitmap and opacity from mouse input, press, focus and hover. The
 * view is reached through getView, and without one only the flags change.
 */
#include "plugin/editor/KControlEx.h"

#include "plugin/editor/KBitmap.h"
#include "plugin/editor/KBitmapFont.h"
#include "platform/vstgui/CFrame.h"
#include "platform/vstgui/CView.h"

namespace {

template <class T>
void StoreRole(std::map<int, T*>& roles, int role, T* item)
{
    // Taking the new reference first keeps an item alive when it is stored again in the role it
    // already fills.
    if (item)
        item->remember();
    auto it = roles.find(role);
    if (it != roles.end()) {
        it->second->forget();
        // Erasing the entry means a null item leaves no null pointer in the map, so the copy and
        // the destructor can use every entry untested.
        roles.erase(it);
    }
    if (item)
        roles[role] = item;
}

template <class T>
T* RoleOf(const std::map<int, T*>& roles, int role)
{
    auto it = roles.find(role);
    return it == roles.end() ? nullptr : it->second;
}

} // namespace

KControlEx::KControlEx(const KControlEx& source) : CNotificationListener()
{
    copyMixIn(source);
}

void KControlEx::copyMixIn(const KControlEx& source)
{
    // The cached view is left out because it would point at the source's own view.
    mParameter = source.mParameter;
    mCondition = source.mCondition;
    mPart = source.mPart;
    mVisible = source.mVisible;
    mPressed = source.mPressed;
    mEnabled = source.mEnabled;
    mIntegerSetting = source.mIntegerSetting;
    mFloatSetting = source.mFloatSetting;
    for (const auto& entry : source.mRoleBitmaps)
        setRoleBitmap(entry.first, entry.second);
    for (const auto& entry : source.mRoleFonts)
        setRoleFont(entry.first, entry.second);
}

KControlEx::~KControlEx()
{
    for (auto& entry : mRoleBitmaps)
        entry.second->forget();
    for (auto& entry : mRoleFonts)
        entry.second->forget();
}

void KControlEx::setVisible(bool visible)
{
    if (visible == mVisible)
        return;
    mVisible = visible;
    CView* view = getView();
    if (!view)
        return;
    showView(*view, visible);
    if (visible) {
        // The whole view rectangle becomes clickable again, undoing the area set on hiding.
        view->setMouseableArea(view->getViewSize());
        view->setDirty(true);
    } else {
        view->setMouseableArea(CRect(-1000, -1000, -1000, -1000));
    }
}

void KControlEx::showView(CView& view, bool visible)
{
    // The kit's flag itself: a control that routes the kit's setVisible to
    // the mix-in would otherwise come back here.
    view.CView::setVisible(visible);
}

void KControlEx::beginPress()
{
    CView* view = getView();
    if (!view || !view->getMouseEnabled())
        return;
    mPressed = true;
    if (getRoleBitmap(kRolePressedBack))
        view->setDirty(true);
}

void KControlEx::endPress()
{
    CView* view = getView();
    if (!view || !view->getMouseEnabled())
        return;
    mPressed = false;
    if (getRoleBitmap(kRolePressedBack))
        view->setDirty(true);
}

void KControlEx::cancelPress()
{
    if (!mPressed)
        return;
    mPressed = false;
    if (CView* view = getView(); view && getRoleBitmap(kRolePressedBack))
        view->setDirty(true);
}

void KControlEx::updateBackground()
{
    CView* view = getView();
    if (!view)
        return;
    CPoint mouse(-1, -1);
    CFrame* frame = view->getFrame();
    if (frame) {
        frame->getCurrentMouseLocation(mouse);
        view->frameToLocal(mouse);
    }
    KBitmap* candidate = getRoleBitmap(kRoleNormalBack);
    // Reset on each call, since an earlier call with mouse input off may have left it at 95/255,
    // about 0.37.
    mBackgroundAlpha = 1.f;
    const CRect& size = view->getViewSize();
    const bool over = mouse.x >= size.left && mouse.x <= size.right && mouse.y >= size.top && mouse.y <= size.bottom;
    if (!view->getMouseEnabled()) {
        if (KBitmap* disabled = getRoleBitmap(kRoleDisabledBack))
            candidate = disabled;
        else
            mBackgroundAlpha = 95.f / 255.f;
    } else if (mPressed && getRoleBitmap(kRolePressedBack)) {
        // A state counts only if its bitmap exists: a pressed control without a pressed bitmap
        // still shows its focus or hover one, and with none of them the normal one, which may be
        // null.
        candidate = getRoleBitmap(kRolePressedBack);
    } else if (frame && frame->getFocusView() == view && getRoleBitmap(kRoleFocusBack)) {
        candidate = getRoleBitmap(kRoleFocusBack);
    } else if (over && getRoleBitmap(kRoleHoverBack)) {
        candidate = getRoleBitmap(kRoleHoverBack);
    }
    view->setBackground(candidate);
}

void KControlEx::setRoleBitmap(int role, KBitmap* bitmap) { StoreRole(mRoleBitmaps, role, bitmap); }
KBitmap* KControlEx::getRoleBitmap(int role) const { return RoleOf(mRoleBitmaps, role); }
void KControlEx::setRoleFont(int role, KBitmapFont* font) { StoreRole(mRoleFonts, role, font); }
KBitmapFont* KControlEx::getRoleFont(int role) const { return RoleOf(mRoleFonts, role); }

CView* KControlEx::getView()
{
    // A failed cast is not remembered, so a call made while the object is still under construction
    // is simply tried again later.
    if (!mView)
        mView = dynamic_cast<CView*>(this);
    return mView;
}
