// The manager's part that turns an element of the description into a view
// and a user's change of a control into a parameter change.
#include "controlcenter/engine/Parameter.h"
#include "controlcenter/gui/AnimButton.h"
#include "controlcenter/gui/Animation.h"
#include "controlcenter/gui/Bitmap.h"
#include "controlcenter/gui/Button.h"
#include "controlcenter/gui/Container.h"
#include "controlcenter/gui/Knob.h"
#include "controlcenter/gui/Manager.h"
#include "controlcenter/gui/Menu.h"
#include "controlcenter/gui/PatchBrowser.h"
#include "controlcenter/gui/ProgressBar.h"
#include "controlcenter/gui/RadioButton.h"
#include "controlcenter/gui/TextLabel.h"
#include "platform/system/Log.h"

#include <syslog.h>

#include <algorithm>
#include <cstring>

namespace Morvex::GUI {

namespace {
using platform::log::Channel;
enum Kind { kButton, kAnimation, kAnimButton, kRadio, kKnob, kPatchBrowser, kProgressBar, kMenu, kTextLabel };
} // namespace

// A control type of the description with what it needs of the element.
struct ControlType {
    const char* name;
    Kind kind;
    bool needsBitmap;
    bool needsBackground;
    bool needsParameter;
};

namespace {

// In the order the types are compared.
constexpr ControlType kControlTypes[] = {
    {"button", kButton, true, false, false},
    {"animation", kAnimation, true, false, true},
    {"animbutton", kAnimButton, true, true, true},
    {"radio", kRadio, true, false, false},
    {"knob", kKnob, true, false, false},
    {"patchbrowser", kPatchBrowser, true, false, true},
    {"progressbar", kProgressBar, false, false, true},
    {"menu", kMenu, false, false, true},
    {"textlabel", kTextLabel, false, false, false},
};

const ControlType* FindType(const char* name)
{
    for (const ControlType& type : kControlTypes)
        if (std::strcmp(type.name, name) == 0)
            return &type;
    return nullptr;
}

} // namespace

bool Manager::AddControl()
{
    CView* view = nullptr;
    ControlEx* bound = nullptr;
    if (mXML.state == kContainer && std::strcmp(mXML.type, "container") == 0) {
        auto* container = new Container(nullptr, mXML.rect, nullptr, mXML.background);
        container->setBackgroundColor(mXML.backColor);
        platform::log::LogIfFailed(mXML.container->addView(container), "addView");
        mStack->push(mXML.container);
        mXML.container = container;
        view = container;
        bound = container;
    } else if (const ControlType* type = FindType(mXML.type)) {
        if (HasWhatTypeNeeds(*type)) {
            view = CreateControl(*type);
            bound = dynamic_cast<ControlEx*>(view);
            if (view)
                platform::log::LogIfFailed(mXML.container->addView(view), "addView");
        }
    } else {
        platform::log::Writef(Channel::Debug, LOG_ERR, "Unknown control type '%s'\n", mXML.type);
    }
    if (bound) {
        bound->PostConstructor();
        if (mXML.expression)
            bound->SetExpression(mXML.expression);
    }
    ClearTempXMLData();
    return view != nullptr;
}

bool Manager::HasWhatTypeNeeds(const ControlType& type) const
{
    const char* missing = nullptr;
    if (type.needsBitmap && !mXML.bitmap)
        missing = "bitmap";
    else if (type.needsBackground && !mXML.background)
        missing = "background";
    else if ((type.needsParameter || (type.kind == kTextLabel && mXML.bitmap)) && !mXML.parameter)
        missing = "parameter";
    if (missing)
        platform::log::Writef(Channel::Debug, LOG_ERR, "Control of type '%s' has no %s, not created\n", type.name,
                              missing);
    return missing == nullptr;
}

CView* Manager::CreateControl(const ControlType& type)
{
    Morvex::LogicEngine::Parameter* parameter = mXML.parameter;
    const CRect& rect = mXML.rect;
    switch (type.kind) {
    case kButton:
        return new Button(parameter, rect, this, 0, mXML.bitmap);
    case kRadio:
        return new RadioButton(parameter, mXML.value, rect, this, 0, mXML.bitmap, mXML.background);
    case kKnob:
        return new Knob(parameter, rect, this, 0, mXML.bitmap);
    case kAnimation:
        return new Animation(parameter, rect, this, 0, FrameCount(), FrameHeight(), mXML.bitmap);
    case kAnimButton:
        return new AnimButton(parameter, rect, this, 0, FrameCount(), FrameHeight(), mXML.background, mXML.bitmap,
                              mXML.expression);
    case kMenu: {
        // Each menu makes an entry per value now and at every opening: a
        // description repeating a menu of a wide range must not add up to
        // more than the window can hold.
        const long long values = std::clamp<long long>(
            static_cast<long long>(parameter->GetMaximum()) - parameter->GetMinimum() + 1, 0, Menu::kMaxValues);
        if (values > kMaxMenuValuesInAll - mMenuValues) {
            platform::log::Writef(Channel::Debug, LOG_ERR,
                                  "Menu of %lld values not created: the menus would hold more than %lld values in all\n",
                                  values, kMaxMenuValuesInAll);
            return nullptr;
        }
        mMenuValues += values;
        auto* menu = new Menu(parameter, rect, this, 0, mXML.background, nullptr, 0, mXML.bitmap);
        menu->CreateEntries();
        return menu;
    }
    case kProgressBar:
        return new ProgressBar(parameter, rect, this, 0, mXML.bitmap, mXML.background, mXML.foreColor,
                               mXML.backColor);
    case kTextLabel: {
        // 0 left, 1 centre, 2 right; anything else stays left, logged.
        const bool known = mXML.value >= 0 && mXML.value <= 2;
        if (!known)
            platform::log::Writef(Channel::Debug, LOG_ERR, "Text label alignment %d is none of 0..2, left used\n",
                                  static_cast<int>(mXML.value));
        const int align = known ? mXML.value : 0;
        return new TextLabel(parameter, rect, this, 0, mXML.bitmap, 0, static_cast<CHoriTxtAlign>(align));
    }
    case kPatchBrowser:
        return new PatchBrowser(parameter, rect, this, 0, mXML.bitmap);
    }
    return nullptr;
}

int Manager::FrameCount() const
{
    // One frame per value, no more than the window has rows.
    return static_cast<int>(std::min<long long>(mXML.parameter->GetMaximum() + 1LL, kMaxCoordinate));
}

CCoord Manager::FrameHeight() const
{
    const int frames = FrameCount();
    return frames > 0 ? mXML.bitmap->getHeight() / frames : 0;
}

// A control's value, from the user's hand, into its parameter. A menu is
// the exception: the kit reports the position of the entry picked in the
// menu that holds it (a submenu's range starts at its first value), which is
// not the value; the menu sets the value of the entry itself once the pop-up
// closes (Menu::takeFocus), so the position is not applied here.
void Manager::valueChanged(CControl* control)
{
    auto* bound = dynamic_cast<ControlEx*>(control);
    if (!bound || !bound->GetParameter() || dynamic_cast<Menu*>(control))
        return;
    const float range = control->getMax() - control->getMin();
    if (range <= 0.f)
        return;
    bound->GetParameter()->SetValueAsFloat(bound->GetInstance(), control->getValue() * 1.f / range, 0);
}

} // namespace Morvex::GUI
