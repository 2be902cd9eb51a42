/*
 * Turns the typed properties of one layout element into a live control and takes that control down
 * again. The type name decides which properties the object has and which rows of KViewTypeRows
 * create, bind and configure its control. createView builds the control, binds its parameters and
 * condition and then applies the properties; destroyView ends open edits before it unbinds and
 * releases. mView and mControl point to the same control and are set and cleared together, and a
 * copy takes the properties but not the control. valueToString and stringToValue receive the
 * object as user data and translate between the control's value and its text.
 */
#include "plugin/editor/KViewObject.h"
#include "plugin/util/StepLog.h"

#include "plugin/editor/EditPanel.h"
#include "plugin/editor/EditorTables.h"
#include "plugin/editor/KBitmap.h"
#include "plugin/editor/KBitmapManager.h"
#include "plugin/editor/KControlEx.h"
#include "plugin/editor/KRemoteModel.h"
#include "plugin/editor/KModelEdit.h"
#include "plugin/editor/KViewTypeRows.h"
#include "plugin/model/Condition.h"
#include "plugin/model/Parameter.h"
#include "plugin/model/ParameterInstance.h"
#include "plugin/util/DebugLog.h"
#include "plugin/util/NumberText.h"
#include "plugin/editor/KEditorServices.h"
#include "platform/vstgui/CTextLabel.h"
#include "platform/vstgui/CControl.h"
#include "platform/vstgui/CFrame.h"

#include <algorithm>
#include <climits>
#include <clocale>
#include <cstdio>
#include <cstring>
#include <cmath>
#include <initializer_list>

namespace {

bool OneOf(const std::string& type, std::initializer_list<const char*> types)
{
    return std::any_of(types.begin(), types.end(), [&](const char* t) { return type == t; });
}

// The types that show a label or text, and so have alignment and font.
const std::initializer_list<const char*> kTextTypes = {
    "Menu",       "HierarchicMenu", "PatchSaveMenu", "TextEdit",     "TextSlider",
    "NameEdit",   "SearchEdit",     "StaticText",    "Button",       "URLButton",
    "KickButton", "DblClkButton",   "IncButton",     "DecButton",    "RadioButton",
};
const std::initializer_list<const char*> kCurveTypes = {"ADSTREnvelope", "LP4Response", "BP4Response", "HP4Response",
                                                        "BS4Response"};
// Not the same set as kTextTypes: the two browsers take a font but have no alignment, while
// IncButton, DecButton and RadioButton have alignment and take no font.
const std::initializer_list<const char*> kFontTypes = {
    "Menu",   "HierarchicMenu", "PatchSaveMenu", "TextEdit",     "TextSlider",   "NameEdit",    "SearchEdit",
    "StaticText", "Button",     "KickButton",    "DblClkButton", "URLButton",    "PatchBrowser", "RemoteBrowser",
};

// Whether a type has the skin property of a role.
bool HasRole(const std::string& type, int role)
{
    switch (role) {
    // Each type has a normal background, the bitmap createView counts the strip's frames from.
    case kRoleNormalBack:
        return true;
    case kRoleDisabledBack:
    case kRolePressedBack:
    case kRoleFocusBack:
    case kRoleHoverBack:
        return OneOf(type, {"Container", "PatchContainer"});
    case kRoleNormalFore:
        return OneOf(type, kCurveTypes) || type == "ArpEdit";
    case kRoleDisabledFore:
    case kRolePressedFore:
    case kRoleFocusFore:
    case kRoleHoverFore:
        return type == "ArpEdit";
    case kRoleNormalHandle:
        return OneOf(type, kCurveTypes) || type == "VUSlider";
    case kRoleHorizontalHandle:
    case kRoleVerticalHandle:
        return OneOf(type, kCurveTypes);
    case kRoleControlFont:
    case kRoleDisabledFont:
        return OneOf(type, kFontTypes);
    case kRoleSelectedFont:
        return OneOf(type, {"PatchBrowser", "RemoteBrowser"});
    // A role not named above belongs to no type, so updateSkinProperties removes its property.
    default:
        return false;
    }
}

// A layout's edges are any long; a view's coordinates are 32-bit. Each edge
// is kept within +-2^30 so the conversion stays in range and a width or
// height taken from two edges cannot overflow either.
CRect ToCRect(const KRect& r)
{
    static constexpr double kReach = 1 << 30;
    auto edge = [](double value) { return static_cast<CCoord>(std::clamp(value, -kReach, kReach)); };
    return CRect(edge(r.left), edge(r.top), edge(r.right), edge(r.bottom));
}

// The film-strip frames of a bitmap in a view of that height: at least one,
// so a strip shorter than the view cannot make a control divide by zero.
int StripFrames(const KBitmap* bitmap, double viewHeight)
{
    if (!bitmap)
        return 1;
    const int height = bitmap->getHeight();
    // A strip 640 high in a view 64 high has 10 frames, and one 40 high gives 0.6, cut to 0 and so
    // raised to 1. A view of height 0 would divide by zero, so the bitmap's height is taken
    // instead.
    const double frames = viewHeight != 0 ? std::trunc(height / viewHeight) : height;
    return frames >= 1 && frames <= height ? static_cast<int>(frames) : 1;
}

// One wheel step moves the value by one step of the parameter; a parameter
// without a range moves it across the whole range.
float WheelStep(CParameter* parameter, int part)
{
    // Part -1 has no instance of its own, so part 0 gives the step until updateView sets it for
    // the part shown.
    CParameterInstance* instance = parameter->getInstance(part < 0 ? 0 : part);
    const float range = instance ? instance->getRange() : 0.f;
    return range > 0 ? 1.f / range : 1.f;
}

} // namespace

KViewObject::KViewObject(const std::string& type) : KObject(type)
{
    // The common properties come first, because updateTypeProperties adds to them and removes from
    // them by type.
    KViewObject::prepareReadFromXML(nullptr);
    KViewObject::updateTypeProperties();
}

// Starts as a plain object and takes type and properties from the other one. The copy has no view
// of its own until createView, but it uses the same text table.
KViewObject::KViewObject(const KViewObject& other) : KViewObject("KObject")
{
    KObject::assign(other);
    mTextValueTable = other.mTextValueTable;
}

KViewObject& KViewObject::operator=(const KViewObject& other)
{
    copyFrom(other);
    return *this;
}

KViewObject::~KViewObject()
{
    KViewObject::destroyView();
}

// The view pointers are only forgotten here, neither unbound nor released, so destroyView has to
// come first if a control is up. The text table is dropped as well, since the source may be an
// object of another kind that has none.
void KViewObject::assign(const KObject& other)
{
    KObject::assign(other);
    mView = nullptr;
    mControl = nullptr;
    mTextValueTable = nullptr;
}

// Differs from assign in taking over the text table. Like assign it drops the view pointers, which
// is why copying an object onto itself has to return early: it would lose its own control.
void KViewObject::copyFrom(const KViewObject& other)
{
    if (&other == this)
        return;
    KObject::assign(other);
    mView = nullptr;
    mControl = nullptr;
    mTextValueTable = other.mTextValueTable;
}

// Lays down the values that hold until others are set: part -1 follows the panel's part, and an
// empty Parameter or Condition binds nothing. The element is not looked at, so the constructor can
// pass null.
void KViewObject::prepareReadFromXML(xmlNodePtr)
{
    addStringProperty("Name", "View 1");
    addStringProperty("Parameter", "");
    addStringProperty("Condition", "");
    addLongProperty("Part", -1);
    addBoolProperty("Enabled", true);
    addLongProperty("Tag", 0);
    addLongProperty("Style", 0);
    addBoolProperty("Transparent", true);
    addRectProperty("Size", KRect{0, 0, 40, 40});
    addColorProperty("ForeColor", kBlackCColor);
    addColorProperty("BackColor", kWhiteCColor);
    addStringProperty("NormalBack", "");
    addStringProperty("DisabledBack", "");
    addStringProperty("NormalFore", "");
    addStringProperty("DisabledFore", "");
    addStringProperty("TextValueTable", "");
}

bool KViewObject::readFromXML(xmlNodePtr element)
{
    int64_t value = 0;
    // Only an element named after a control type becomes a view object. The text nodes an XML
    // parser makes of the blanks between elements are refused here.
    if (!element || element->type == XML_TEXT_NODE || !element->name ||
        !ControlTypeTable().findValue(reinterpret_cast<const char*>(element->name), value))
        return false;
    return KObject::readFromXML(element);
}

void KViewObject::setStringProperty(const std::string& name, const std::string& value)
{
    KObject::setStringProperty(name, value);
    // After the store, since updateTypeProperties reads the new type back from the object.
    if (name == "Type")
        updateTypeProperties();
}

// Fits the property set to the current type. Each branch that adds has one that removes, so
// nothing of the former type stays behind when the type changes.
void KViewObject::updateTypeProperties()
{
    updateSkinProperties();
    const std::string type = getType();
    if (OneOf(type, {"RadioButton", "URLButton"}))
        addLongProperty("OnValue", 1);
    else
        removeLongProperty("OnValue");
    if (OneOf(type, kTextTypes)) {
        addLongProperty("Align", kLabelBottom, &LabelPosTable());
        addLongProperty("FontStyle", 0, &LabelFontStyleTable());
        addLongProperty("FontSize", 0);
        addBoolProperty("Shadow", true);
    } else {
        removeLongProperty("Align");
        removeLongProperty("FontStyle");
        removeLongProperty("FontSize");
        removeBoolProperty("Shadow");
    }
}

void KViewObject::updateSkinProperties()
{
    const std::string type = getType();
    // Walks all roles and not just the type's own, so the properties left at the end are those
    // HasRole grants.
    for (int role = 0; role < kControlRoleCount; ++role) {
        if (HasRole(type, role))
            addStringProperty(kControlRoleNames[role], "");
        else
            removeStringProperty(kControlRoleNames[role]);
    }
}

// Gives -1 for a name the type table does not have; createView and applyProperties stop on it.
int64_t KViewObject::typeValue() const
{
    int64_t value = -1;
    return ControlTypeTable().findValue(getType(), value) ? value : -1;
}

size_t KViewObject::tableCount() const { return mTextValueTable ? mTextValueTable->size() : 0; }

std::string KViewObject::tableTextAt(int64_t position) const
{
    return mTextValueTable ? mTextValueTable->textAt(position) : std::string();
}

std::string KViewObject::tableTextOf(int64_t value) const
{
    return mTextValueTable ? mTextValueTable->textOf(value) : std::string();
}

// Without a table, positions and values are the same numbers, so position 5 stands for value 5.
int64_t KViewObject::tableValueAt(int64_t position) const
{
    return mTextValueTable ? mTextValueTable->valueAt(position) : position;
}

int64_t KViewObject::tableIndexOf(int64_t value) const
{
    if (mTextValueTable)
        return mTextValueTable->indexOf(value);
    // A position cannot be negative, so -3 gives 0 while 5 stays 5.
    return value < 0 ? 0 : value;
}

bool KViewObject::tableFindValue(const std::string& text, int64_t& value) const
{
    return mTextValueTable && mTextValueTable->findValue(text, value);
}

bool KViewObject::tableFindIndex(const std::string& text, int64_t& position) const
{
    return mTextValueTable && mTextValueTable->findIndex(text, position);
}

// Gives null if the type is unknown or has no create row, and also if a control is already up, so
// destroyView must come before a second build. The caller gets the reference made with the control
// and has to release it.
CView* KViewObject::createView(CFrame* frame, CControlListener* controlListener, KRemoteModel* remote,
                               CNotificationListener* listener, KBitmapManager* skin)
{
    const int64_t type = typeValue();
    if (type < 0 || mView)
        return nullptr;
    const KRect size = getRectProperty("Size");
    const std::string back = getStringProperty("NormalBack");
    KBitmap* bitmap = skin && !back.empty() ? skin->getBitmap(back) : nullptr;
    const double viewHeight = size.bottom - size.top;
    const KViewBuild build{*this,
                           ToCRect(size),
                           static_cast<long>(getLongProperty("Tag")),
                           static_cast<long>(getLongProperty("Style")),
                           bitmap,
                           StripFrames(bitmap, viewHeight),
                           static_cast<CCoord>(viewHeight),
                           frame,
                           controlListener};
    // The type number is also the index of the create row, so a number past the table's end is
    // refused before the lookup.
    if (type > static_cast<int64_t>(ControlTypeTable().size()) - 1) {
        debug("ERROR: Unknown control type '%s'\n", getType().c_str());
        return nullptr;
    }
    const KViewTypeRows::Create* create = KViewTypeRows::shared().create(type);
    CView* view = create ? (*create)(build) : nullptr;
    if (!view)
        return nullptr;
    mView = view;
    mControl = dynamic_cast<KControlEx*>(view);
    // The object's own reference, kept apart from the one the caller gets and held until
    // destroyView.
    mView->remember();
    // Binding comes before the properties, so the configure rows run on a control that already has
    // its parameter and condition. Both calls do nothing for a view that is no KControlEx.
    bindParameters(remote, listener);
    bindCondition(remote, listener);
    applyProperties(skin);
    return view;
}

// Reads the properties afresh on each call and writes all of them to the view, so it can run again
// on a control that is already up.
void KViewObject::applyProperties(KBitmapManager* skin)
{
    if (!mView || typeValue() < 0)
        return;
    const CRect rect = ToCRect(getRectProperty("Size"));
    long style = static_cast<long>(getLongProperty("Style"));
    std::setlocale(LC_ALL, "English"); // changes nothing where the name is unknown

    const std::string back = getStringProperty("NormalBack");
    KBitmap* bitmap = skin && !back.empty() ? skin->getBitmap(back) : nullptr;
    mView->setViewSize(rect, true);
    // The area that takes the mouse is kept apart from the view's size; left alone, it would stay
    // at the old rectangle after a move.
    mView->setMouseableArea(rect);
    mView->setBackground(bitmap);
    mView->setTransparency(getBoolProperty("Transparent"));
    mView->setMouseEnabled(getBoolProperty("Enabled"));
    if (auto* container = dynamic_cast<CViewContainer*>(mView))
        container->setBackgroundColor(getColorProperty("BackColor"));

    // Found by the view's class and not by the type number, so types built from one class share a
    // row.
    if (const KViewTypeRows::Configure* configure = KViewTypeRows::shared().configure.find(*mView)) {
        KViewConfiguration configuration{*this, *mView, skin, style, getColorProperty("ForeColor"),
                                         getColorProperty("BackColor")};
        (*configure)(configuration);
    }

    if (!mControl)
        return;
    for (int role = 0; role < kControlRoleCount; ++role) {
        const std::string name = kControlRoleNames[role];
        const std::string text = getStringProperty(name);
        const bool usable = skin && !text.empty();
        // The role's name tells whether its property holds a font or a bitmap. Null is set for an
        // empty property too, which clears what an earlier call had put there.
        if (name.find("Font") != std::string::npos)
            mControl->setRoleFont(role, usable ? skin->getBitmapFont(text) : nullptr);
        else
            mControl->setRoleBitmap(role, usable ? skin->getBitmap(text) : nullptr);
    }
}

void KViewObject::bindParameters(KRemoteModel* remote, CNotificationListener* listener)
{
    if (!mView || !mControl || !remote || !listener)
        return;
    // The listener lists (and the binding rows' moves) change inside the
    // model's gate, never under a cast on the audio thread.
    KModelEdit edit(remote);
    const std::string path = getStringProperty("Parameter");
    CParameter* parameter = path.empty() ? nullptr : remote->getParameter(path);
    // The listener leaves the old parameter before setParameter replaces it, because the control
    // holds the only link to it used here.
    if (CParameter* old = mControl->getParameter())
        old->removeListener(listener);
    // The layout's part is -1 (the panel's) or 0..15; another number names
    // no part (getInstance refuses it). One no int holds would wrap onto a
    // real part, so it is bound as kParts, which names none as well.
    const int64_t stored = getLongProperty("Part");
    // Part 16 is reported but bound as it is. 4294967296 would become part 0 in a 32-bit int, so
    // it is reported and bound as kParts.
    if (stored < -1 || stored >= CParameter::kParts)
        debug("ERROR: the view '%s' of the layout has part %lld, which names no part\n",
              getStringProperty("Name").c_str(), static_cast<long long>(stored));
    const int part = stored < INT_MIN || stored > INT_MAX ? CParameter::kParts : static_cast<int>(stored);
    mControl->setPart(part);
    mControl->setParameter(parameter);
    if (parameter) {
        parameter->addListener(listener);
        if (auto* control = dynamic_cast<CControl*>(mView); control && mView->isTypeOf("CControl"))
            control->setWheelInc(WheelStep(parameter, part));
    }
    const int64_t type = typeValue();
    // A type with a bind row goes on from here with the path split into prefix and leaf. The row
    // has to expect a null parameter, since it also runs when the path is empty.
    const KViewTypeRows::Bind* bind = type < 0 ? nullptr : KViewTypeRows::shared().bind(type);
    if (!bind)
        return;
    KViewBinding binding{*this, *mControl, *remote, *listener, parameter, {}, {}};
    SplitParameterPath(path, binding.prefix, binding.leaf);
    (*bind)(binding);
}

void KViewObject::bindCondition(KRemoteModel* remote, CNotificationListener* listener)
{
    if (!mView || !mControl || !remote || !listener)
        return;
    // Opens its own edit, because the one in bindParameters ended with that method. As there, the
    // listener leaves the old condition before the new one is set.
    KModelEdit edit(remote);
    const std::string name = getStringProperty("Condition");
    CCondition* condition = name.empty() ? nullptr : remote->getCondition(name);
    if (CCondition* old = mControl->getCondition())
        old->removeListener(listener);
    mControl->setCondition(condition);
    if (condition)
        condition->addListener(listener);
}

// Fills the text a control shows, from the first source that applies: the bound parameter's
// display text for the control's part, the text a text edit already holds, or the plain number.
bool KViewObject::valueToString(float value, char text[256], void* userData)
{
    auto* object = static_cast<KViewObject*>(userData);
    CView* view = object ? object->getView() : nullptr;
    KControlEx* control = object ? object->getControl() : nullptr;
    KEditorServices* editor = EditorServicesOf(view);
    if (control && editor && control->getParameter()) {
        const int part = control->getPart() == -1 ? static_cast<int>(editor->getPanelPart()) : control->getPart();
        const std::string shown = control->getParameter()->getDisplayText(part);
        // 255 characters and the terminator fill the buffer; a longer text is not copied at all.
        if (shown.size() <= 255)
            std::memcpy(text, shown.c_str(), shown.size() + 1);
        return true;
    }
    auto* label = dynamic_cast<CTextLabel*>(view);
    // A text edit without a parameter keeps its own text. A text slider is excluded by name and
    // shows its number.
    if (view && !view->isTypeOf("KTextSlider") && view->isTypeOf("KTextEdit") && label) {
        std::snprintf(text, 256, "%s", label->getText());
        return true;
    }
    // At least three characters wide and without a fraction: 7.6 gives "  8".
    std::snprintf(text, 256, "%3.f", static_cast<double>(value));
    return true;
}

namespace {

// A decimal number and nothing else but blanks around it: a sign, digits,
// and a fraction after a point ("12", " -5 ", "10.7", "+3"); no exponent,
// no "nan" or "inf".
bool DecimalNumber(const std::string& text)
{
    // In " -5 " the first non-blank is at 1 and the last at 2; the sign moves the start to 2 and
    // the loop sees only the 5. A lone "-" starts behind its end, so the loop finds no digit and
    // the text is refused. A blank inside, as in "1 2", is refused as well.
    size_t at = text.find_first_not_of(' ');
    const size_t end = text.find_last_not_of(' ');
    if (at == std::string::npos)
        return false;
    if (text[at] == '+' || text[at] == '-')
        ++at;
    bool digits = false, point = false;
    for (; at <= end; ++at) {
        if (text[at] >= '0' && text[at] <= '9')
            digits = true;
        else if (text[at] == '.' && !point)
            point = true;
        else
            return false;
    }
    return digits;
}

} // namespace

bool KViewObject::typedValue(const CParameterInstance& instance, const std::string& text, float& value)
{
    // The instance's own texts are tried first, so an entry of a value list that looks like a
    // number is taken as that entry.
    if (instance.textToNormalized(text, value))
        return true;
    // A number beyond the range, or with a fraction, was always limited to
    // the range and read as its whole part ("%d"): a user typing 200 into
    // a field of 0..127 gets 127.
    if (instance.getValueList() || !DecimalNumber(text))
        return false;
    value = instance.valueToNormalized(stringToInt(text.c_str()));
    return true;
}

// The way back from valueToString: true with the value set, or false when the text names no value
// of the parameter.
bool KViewObject::stringToValue(const char* text, float& value, void* userData)
{
    auto* object = static_cast<KViewObject*>(userData);
    CView* view = object && object->getControl() ? object->getView() : nullptr;
    KEditorServices* editor = EditorServicesOf(view);
    CParameterInstance* instance = editor ? editor->getParameterInstance(view) : nullptr;
    const std::string typed = text ? text : "";
    // Without a parameter instance there is no range or list to check against, so the text is read
    // as a plain number and accepted.
    if (!instance) {
        value = stringToFloat(typed.c_str());
        return true;
    }
    if (typedValue(*instance, typed, value))
        return true;
    // Parts count from 0 in the model and from 1 in the message.
    debug("The text '%s' typed for '%s' of part %d names no value of it: the field keeps %s\n", typed.c_str(),
          instance->getDisplayName().c_str(), instance->getPart() + 1, instance->getDisplayText().c_str());
    return false;
}

void KViewObject::destroyView()
{
    // The nested controls go first, while the container that holds them still exists.
    for (size_t i = 0; i < getChildCount(); ++i)
        if (auto* child = dynamic_cast<KViewObject*>(getChild(i)))
            child->destroyView();
    if (mControl) {
        // A press the view holds ends first, while it is bound (its control
        // ends its edits as at a release); any edit still open ends with it
        // (the host's gestures end on their slots).
        if (CViewContainer* container = mView ? mView->getParentView() : nullptr)
            container->cancelPressOf(mView);
        // The editor is found through the view, so this has to run before the view leaves its
        // container, and before unbind takes away the parameter the edits belong to.
        if (KEditorServices* editor = EditorServicesOf(mView))
            editor->endEdits(mView);
        mControl->unbind();
    }
    if (mView) {
        // One reference is left to give up, and just one branch may do it: removeView with true
        // releases the view as it takes it out, and a view in no container is released directly.
        if (CViewContainer* container = mView->getParentView(); container && container->isChild(mView))
            debugIfFailed(container->removeView(mView, true), "removeView");
        else
            mView->forget();
    }
    // Cleared pointers make a second call harmless and let createView build a new control.
    mView = nullptr;
    mControl = nullptr;
}
