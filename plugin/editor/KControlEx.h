#pragma once
// The mix-in every control of the editor carries beside its kit view: the
// bound parameter, part (-1: the editor's panel part) and condition, the
// visible and enabled flags, and the skin bitmaps and fonts of the control's
// roles (each entry holding one reference).
#include "plugin/model/NotificationListener.h"

#include <map>

class CView;
class KBitmap;
class KBitmapFont;

// Control roles: the skin attribute names of the layout, in role order.
enum KControlRole : int {
    kRoleNormalBack = 0,
    kRoleDisabledBack,
    kRolePressedBack,
    kRoleFocusBack,
    kRoleHoverBack,
    kRoleNormalFore,
    kRoleDisabledFore,
    kRolePressedFore,
    kRoleFocusFore,
    kRoleHoverFore,
    kRoleNormalHandle,
    kRoleHorizontalHandle,
    kRoleVerticalHandle,
    kRoleControlFont,
    kRoleDisabledFont,
    kRoleSelectedFont,
};

class KControlEx : public CNotificationListener {
public:
    KControlEx() = default;
    ~KControlEx() override;
    KControlEx(const KControlEx&) = delete;
    KControlEx& operator=(const KControlEx&) = delete;

    // No subscription and no reference: the view object subscribes the editor.
    virtual void setParameter(CParameter* parameter) { mParameter = parameter; }
    virtual CParameter* getParameter() const { return mParameter; }
    virtual bool hasParameter(CParameter* parameter) const { return parameter == mParameter; }
    virtual void setCondition(CCondition* condition) { mCondition = condition; }
    virtual CCondition* getCondition() const { return mCondition; }
    virtual void setPart(int part) { mPart = part; }
    virtual int getPart() const { return mPart; }

    // Shows or hides the view; a hidden control's mouseable area lies far
    // outside every window, so it takes no mouse input.
    virtual void setVisible(bool visible);
    virtual bool isVisible() const { return mVisible; }
    virtual void setEnabled(bool enabled) { mEnabled = enabled; }
    bool isEnabled() const { return mEnabled; }

    // A null bitmap or font empties the role.
    virtual void setRoleBitmap(int role, KBitmap* bitmap);
    virtual KBitmap* getRoleBitmap(int role) const;
    virtual void setRoleFont(int role, KBitmapFont* font);
    virtual KBitmapFont* getRoleFont(int role) const;

    // The control as a kit view (found once, then kept).
    virtual CView* getView();

private:
    CParameter* mParameter = nullptr;
    CCondition* mCondition = nullptr;
    int mPart = -1;
    bool mVisible = true;
    bool mEnabled = true;
    std::map<int, KBitmap*> mRoleBitmaps;
    std::map<int, KBitmapFont*> mRoleFonts;
    CView* mView = nullptr;
};
