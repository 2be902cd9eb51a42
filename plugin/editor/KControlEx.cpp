#include "plugin/editor/KControlEx.h"

#include "plugin/editor/KBitmap.h"
#include "plugin/editor/KBitmapFont.h"
#include "platform/vstgui/CView.h"

namespace {

template <class T>
void StoreRole(std::map<int, T*>& roles, int role, T* item)
{
    if (item)
        item->remember();
    auto it = roles.find(role);
    if (it != roles.end()) {
        it->second->forget();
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
    view->setVisible(visible);
    if (visible) {
        view->setMouseableArea(view->getViewSize());
        view->setDirty(true);
    } else {
        view->setMouseableArea(CRect(-1000, -1000, -1000, -1000));
    }
}

void KControlEx::setRoleBitmap(int role, KBitmap* bitmap) { StoreRole(mRoleBitmaps, role, bitmap); }
KBitmap* KControlEx::getRoleBitmap(int role) const { return RoleOf(mRoleBitmaps, role); }
void KControlEx::setRoleFont(int role, KBitmapFont* font) { StoreRole(mRoleFonts, role, font); }
KBitmapFont* KControlEx::getRoleFont(int role) const { return RoleOf(mRoleFonts, role); }

CView* KControlEx::getView()
{
    if (!mView)
        mView = dynamic_cast<CView*>(this);
    return mView;
}
