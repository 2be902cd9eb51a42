// The layout editor's property panel: built from the "Edit Panel"
// descriptions, it shows the selected view's layout properties and writes
// what the user edits into the view's object, which then rebuilds the view.
#include "plugin/editor/KEditFrame.h"
#include "plugin/util/StepLog.h"

#include "plugin/editor/EditorTables.h"
#include "plugin/editor/KBitmap.h"
#include "plugin/editor/KBitmapManager.h"
#include "plugin/editor/KMenu.h"
#include "plugin/editor/KRemoteModel.h"
#include "plugin/editor/KTextFields.h"
#include "plugin/editor/KViewManager.h"
#include "plugin/model/Parameter.h"
#include "plugin/util/DebugLog.h"
#include "plugin/util/NumberText.h"

#include <algorithm>
#include <cstdint>
#include <initializer_list>

namespace {

constexpr int kLabelBelow = 64;
constexpr CCoord kLabelWidening = 20;
constexpr CCoord kRowHeight = 12;
constexpr CCoord kRowSpacing = 25;
// Offsets within one role's block of tags. The insets take four columns from 3 on: left, top,
// right and bottom, in the order of the edge arrays in roleValueChanged and showRoleRows.
constexpr int kRoleColumnName = 0, kRoleColumnMenu = 1, kRoleColumnTile = 2, kRoleColumnInsets = 3;

// Types that fitToBitmap makes half as high as their bitmap.
const char* const kHalfBitmapTypes[] = {"Button",    "RadioButton", "EditRadioButton", "IncButton",
                                        "DecButton", "DblClkButton", "KickButton"};
// Types that fitToBitmap makes a 64th as high as their bitmap.
const char* const kStripTypes[] = {"Knob",           "VerticalKnob",     "HorizontalKnob", "InverseVerticalKnob",
                                   "InverseHorizontalKnob", "VerticalSlider", "HorizontalSlider", "VUSlider"};

template <size_t N>
bool OneOf(const std::string& type, const char* const (&types)[N])
{
    return std::find(std::begin(types), std::end(types), type) != std::end(types);
}

// A caption's rectangle: the control's widened by 20 pixels on both sides
// within the panel, below the control when the description says so.
CRect LabelRect(const CRect& control, int labelPosition)
{
    // A control from 10 to 60 gets a caption from 0 to 80: 10 - 20 is cut at the panel's left
    // edge, and the right edge is held at the panel's width in the same way.
    CRect label(std::max<CCoord>(control.left - kLabelWidening, 0), control.top,
                std::min(control.right + kLabelWidening, KEditFrame::kPanelWidth), control.bottom);
    if (labelPosition == kLabelBelow)
        label.offset(0, control.height() + 1);
    return label;
}

// A description may give its edges in either order; the rectangle made from it has left before
// right and top before bottom.
CRect Normalised(const KEditControlDescription& d)
{
    return CRect(std::min(d.left, d.right), std::min(d.top, d.bottom), std::max(d.left, d.right),
                 std::max(d.top, d.bottom));
}

// Whole numbers only, as the user typed them ("10.7" is 10).
// The largest side of the editor's window (its rectangle is 16-bit).
constexpr long kLargestLayoutSide = 32767;

long TypedNumber(const std::string& text)
{
    return stringToLong(text.c_str());
}

// A colour component from a typed number, kept inside the colour byte.
uint8_t ColorComponent(const std::string& text)
{
    // Clamped before the cast, which alone would turn 300 into 44 instead of 255.
    return static_cast<uint8_t>(std::clamp<long>(TypedNumber(text), 0, 255));
}

// Moves the drawn and the clickable area together. A missing view is accepted because not every
// panel entry has a caption.
void Place(CView* view, const CRect& size)
{
    if (!view)
        return;
    view->setViewSize(size, true);
    view->setMouseableArea(size);
}

} // namespace

void KEditFrame::buildRoleRows()
{
    BuildEditPanelRoleRows(EditPanelDescriptions());
}

// Works in two passes: the first makes each control and its caption, the second puts them into
// their containers. A description may therefore name a parent that stands later in the table. The
// table index serves as the control's tag, as the index into all three arrays and as the number
// the Tag enum uses, so reordering the descriptions means changing the enum too.
void KEditFrame::createEditControls()
{
    debug("%s called\n", "virtual void KEditFrame::createEditControls()");
    mEditControls.fill(nullptr);
    mLabels.fill(nullptr);
    // Has to come before the loops, which walk the role rows together with the fixed entries.
    buildRoleRows();
    const KEditPanel& panel = EditPanelDescriptions();
    KBitmapManager* skin = getBitmapManager();
    for (size_t i = 0; i < panel.size(); ++i) {
        const KEditControlDescription& d = panel[i];
        KViewPrototype& object = mPanelPrototypes[i];
        const CRect size = Normalised(d);
        object.setStringProperty("Type", ControlTypeTable().textOf(d.type));
        object.setLongProperty("Tag", static_cast<int64_t>(i));
        object.setStringProperty("Name", d.caption);
        object.setRectProperty("Size", KRect{static_cast<double>(size.left), static_cast<double>(size.top),
                                             static_cast<double>(size.right), static_cast<double>(size.bottom)});
        object.setTextValueTable(d.values);
        object.setLongProperty("Style", d.style);
        object.setColorProperty("ForeColor", kBlackCColor);
        object.setColorProperty("BackColor", d.backColor);
        object.setBoolProperty("Transparent", false);
        object.setBoolProperty("Enabled", true);
        if (d.parent >= 0)
            object.setParent(&mPanelPrototypes[static_cast<size_t>(d.parent)]);
        // The frame is the listener, so edits arrive in valueChanged. No remote model or editor is
        // passed: these controls edit the layout, not the plug-in's parameters.
        mEditControls[i] = object.createView(this, this, nullptr, nullptr, skin);
        // The panel's background has no caption, and a control that could not be made needs none.
        if (i == kTagPanel || !mEditControls[i])
            continue;
        auto* label = new KStaticText(LabelRect(size, d.labelPosition), d.caption);
        label->setTextColor(kBlackCColor);
        mLabels[i] = label;
    }
    if (CView* background = mEditControls[kTagPanel])
        background->setTransparency(false);
    // The colour controls cover the range of a colour byte, and the font size shares it; one wheel
    // step changes the value by 1.
    for (long tag : {kTagFontSize, kTagForeRed, kTagForeGreen, kTagForeBlue, kTagBackRed, kTagBackGreen, kTagBackBlue})
        if (auto* slider = dynamic_cast<CControl*>(getEditControl(tag))) {
            slider->setMax(255);
            slider->setWheelInc(1);
        }
    if (auto* part = dynamic_cast<CControl*>(getEditControl(kTagPart))) {
        // Counted as the panel shows parts: 0 for the panel's part, then the parts from 1.
        part->setMin(0);
        part->setMax(16);
    }
    for (size_t i = 0; i < panel.size(); ++i) {
        CView* control = mEditControls[i];
        if (!control)
            continue;
        CViewContainer* container = panel[i].parent < 0
                                        ? this
                                        : dynamic_cast<CViewContainer*>(mEditControls[static_cast<size_t>(panel[i].parent)]);
        if (!container) {
            debug("KEditFrame: panel control %zu has no container\n", i);
            continue;
        }
        debugIfFailed(container->addView(control), "addView"); // takes the object's reference; the panel keeps the creation one
        if (mLabels[i])
            debugIfFailed(container->addView(mLabels[i]), "addView");
    }
    // The menus are found through mEditControls, so they can be filled only once that is complete.
    fillParameterMenu();
    fillConditionMenu();
    fillBitmapMenus();
}

void KEditFrame::fillPathMenu(long tag, const std::vector<std::string>& paths)
{
    auto* menu = dynamic_cast<KMenu*>(getEditControl(tag));
    if (!menu)
        return;
    menu->removeAllEntry();
    // Stands for an empty name. valueChanged and objectValueChanged translate this very text back,
    // and updateEditControls selects it when nothing is set, so the spelling must be the same in
    // all of them.
    debugIfFailed(menu->addEntry("*none*"), "addEntry");
    menu->setHierarchic(true);
    menu->setSeparator("/");
    for (const std::string& path : paths)
        debugIfFailed(menu->addEntry(path.c_str()), "addEntry");
}

void KEditFrame::fillParameterMenu()
{
    KRemoteModel* remote = mEditor ? mEditor->getRemoteModel() : nullptr;
    // Without an editor or a remote model the menu is left with "*none*" alone.
    fillPathMenu(kTagParameter, remote ? remote->getParameterPaths() : std::vector<std::string>());
}

void KEditFrame::fillConditionMenu()
{
    KRemoteModel* remote = mEditor ? mEditor->getRemoteModel() : nullptr;
    fillPathMenu(kTagCondition, remote ? remote->getConditionNames() : std::vector<std::string>());
}

// Lists the skin's bitmaps in the menu of every role. It runs again on entering edit mode and
// after a role's name was edited, so the lists follow the skin; without a skin they are left
// empty.
void KEditFrame::fillBitmapMenus()
{
    KBitmapManager* skin = getBitmapManager();
    for (int role = 0; role < kControlRoleCount; ++role) {
        auto* menu = dynamic_cast<COptionMenu*>(getEditControl(kTagFirstRole + kEditPanelRoleRows * role + kRoleColumnMenu));
        if (!menu)
            continue;
        menu->removeAllEntry();
        if (skin)
            for (const auto& [name, bitmap] : skin->getBitmaps())
                debugIfFailed(menu->addEntry(name.c_str()), "addEntry");
    }
}

std::string KEditFrame::controlText(CControl* control)
{
    // A KMenu is asked first because it can give the whole path with its groups, which is what
    // names a parameter; the branch below yields only the entry's own text.
    if (auto* menu = dynamic_cast<KMenu*>(control)) {
        char path[KMenu::kTextSize];
        menu->getSelectedPath(path, sizeof path);
        return path;
    }
    if (auto* menu = dynamic_cast<COptionMenu*>(control)) {
        long index = -1;
        // The choice may lie in a submenu: the call gives the menu that holds it and sets the
        // index there. Without one, the menu's own current entry is used, and a missing entry
        // reads as empty text.
        COptionMenu* holder = menu->getLastItemMenu(index);
        const char* entry = holder ? holder->getEntry(index) : menu->getEntry(menu->getCurrentIndex());
        return entry ? entry : "";
    }
    if (auto* field = dynamic_cast<CTextLabel*>(control))
        return field->getText();
    return {};
}

// Sorts a panel change by its tag, and the order of the tests matters. Role rows, the "New" menu,
// the mode switch and the grid come first because they work whatever is selected; the remaining
// tags mean a property of the selected view, or of the layout itself when the frame is selected.
// With no selection at all those remaining tags change nothing.
void KEditFrame::valueChanged(CControl* control)
{
    if (!control)
        return;
    const long tag = control->getTag();
    // Outside edit mode only the mode switch is handled here.
    if (!mEditMode && tag != kTagLayoutMode) {
        if (mEditor)
            mEditor->valueChanged(control); // the frame only passes the control on
        return;
    }
    KViewObject* object = selectedObject();
    const std::string text = controlText(control);
    const float value = control->getValue();
    if (tag >= kTagFirstRole && tag < kEditPanelCount) {
        roleValueChanged(tag, text, value, object);
    } else if (tag == kTagNew) {
        if (auto* menu = dynamic_cast<COptionMenu*>(control))
            handleContextMenu(menu);
    } else if (tag == kTagLayoutMode) {
        setEditMode(value >= 0.5f);
    } else if (tag == kTagGrid) {
        mGridOn = value >= 0.5f;
    } else if (tag >= kTagGridH && tag <= kTagGridVOff) {
        // In the order of the tags from kTagGridH to kTagGridVOff: tag 7 gives index 2, the
        // horizontal offset.
        double* grid[] = {&mGridH, &mGridV, &mGridHOff, &mGridVOff};
        *grid[tag - kTagGridH] = static_cast<double>(TypedNumber(text));
    } else if (object) {
        objectValueChanged(tag, text, value, control, *object);
    } else if (mSelection == this) {
        if (tag == kTagParameter && mEditor) {
            KRemoteModel* remote = mEditor->getRemoteModel();
            // For the background, "Parameter" means the one that chooses the panel's part;
            // "*none*" or a missing remote model clears it.
            mEditor->setPanelPartParameter(remote && text != "*none*" ? remote->getParameter(text) : nullptr);
        } else if (tag == kTagWidth || tag == kTagHeight) {
            // The editor's window rectangle is 16-bit: a side is 1..32767
            // units, the panel added to the width; another number would make
            // no window, wrap the window's size or overflow the sums, so it
            // is refused and the layout kept.
            const long typed = TypedNumber(text);
            // 32767 - 200 = 32567 is the widest layout, as the panel's width is added afterwards.
            const long largest = tag == kTagWidth ? kLargestLayoutSide - kPanelWidth : kLargestLayoutSide;
            if (typed < 1 || typed > largest) {
                debug("ERROR: the layout size '%s' is no window size: the layout stays as it was\n", text.c_str());
            } else {
                CRect layout = mLayoutRect;
                if (tag == kTagWidth)
                    layout.right = layout.left + static_cast<CCoord>(typed);
                else
                    layout.bottom = layout.top + static_cast<CCoord>(typed);
                // Goes through setViewSize so that the window grows or shrinks and the panel moves
                // to the new right edge.
                setViewSize(layout, true);
            }
        }
    }
    setDirty(true);
}

void KEditFrame::roleValueChanged(long tag, const std::string& text, float value, KViewObject* object)
{
    // The tag holds both numbers: the block it lies in gives the role, the place within the block
    // gives the column. The first tag of the third block is role 2, column 0.
    const int role = static_cast<int>((tag - kTagFirstRole) / kEditPanelRoleRows);
    const int column = static_cast<int>((tag - kTagFirstRole) % kEditPanelRoleRows);
    const std::string roleName = kControlRoleNames[role];
    KBitmapManager* skin = getBitmapManager();
    if (column == kRoleColumnName || column == kRoleColumnMenu) {
        // A name picked in the menu is copied into the name field, so the field shows the current
        // name whichever of the two was used.
        setFieldText(kTagFirstRole + kEditPanelRoleRows * role, text);
        if (object)
            object->setStringProperty(roleName, text);
        else if (mSelection == this && role == 0 && mEditor)
            mEditor->setBackgroundName(text);
        fillBitmapMenus();
    } else if (object && skin) {
        const std::string name = object->getStringProperty(roleName);
        // Tiling and insets belong to the bitmap in the skin, not to the view's object, so a
        // change here reaches whatever else uses the bitmap of that name.
        if (KBitmap* bitmap = name.empty() ? nullptr : skin->getBitmap(name)) {
            if (column == kRoleColumnTile) {
                bitmap->setTiled(value >= 0.5f);
            } else {
                // Reads all four insets, replaces the one typed and writes them back, so the other
                // three stay.
                CRect inset = bitmap->getTileInsetRect();
                CCoord* edges[] = {&inset.left, &inset.top, &inset.right, &inset.bottom};
                *edges[column - kRoleColumnInsets] = static_cast<CCoord>(TypedNumber(text));
                bitmap->setTileInsetRect(inset);
            }
        }
    }
    // Rebuilds the view from its object, which brings the new bitmap, tiling or insets on screen.
    if (object)
        object->applyProperties(skin);
}

// Each case only writes properties of the object; the call after the switch then applies them to
// the view. A refused or unknown value leaves the property as it was and still passes through that
// call, which does no more than apply the old values again.
void KEditFrame::objectValueChanged(long tag, const std::string& text, float value, CControl* control,
                                    KViewObject& object)
{
    KRect size = object.getRectProperty("Size");
    const double typed = static_cast<double>(TypedNumber(text));
    KRemoteModel* remote = mEditor ? mEditor->getRemoteModel() : nullptr;
    KViewManager* views = viewManager();
    // Changes one byte of a colour and keeps the others. The component is the tag's distance from
    // its red tag, so red, green and blue must stay neighbours in the Tag enum: kTagBackBlue gives
    // 31 - 29 = 2.
    auto setComponent = [&](const char* property, int component) {
        CColor colour = object.getColorProperty(property);
        uint8_t* parts[] = {&colour.red, &colour.green, &colour.blue};
        *parts[component] = ColorComponent(text);
        object.setColorProperty(property, colour);
    };
    switch (tag) {
    case kTagOnValue:
        object.setLongProperty("OnValue", TypedNumber(text));
        break;
    case kTagBitmapSize:
        fitToBitmap(object);
        // The control works as a push button, so it is set back to 0 for the next press; the panel
        // then shows the size just taken from the bitmap.
        control->setValue(0);
        updateEditControls();
        break;
    case kTagLeft:
        // Moves the view without changing its width. The right edge goes first because it needs
        // the old left: 10 to 50 with 30 typed gives 50 + 20 = 70, then left 30.
        size.right += typed - size.left;
        size.left = typed;
        object.setRectProperty("Size", size);
        break;
    case kTagTop:
        // As for the left edge: the bottom is moved by the same distance before the old top is
        // overwritten.
        size.bottom += typed - size.top;
        size.top = typed;
        object.setRectProperty("Size", size);
        break;
    case kTagWidth:
        // The left edge stays and only the right one moves; the height below works the same way
        // from the top.
        size.right = size.left + typed;
        object.setRectProperty("Size", size);
        break;
    case kTagHeight:
        size.bottom = size.top + typed;
        object.setRectProperty("Size", size);
        break;
    case kTagName:
        object.setStringProperty("Name", text);
        break;
    case kTagPart: {
        // 0 is the panel's part (-1), 1..16 a part; any other number would
        // be stored in the layout and wrap onto some part when bound (or
        // overflow the "- 1"), so it is refused and the part kept.
        const long typedPart = TypedNumber(text);
        if (typedPart < 0 || typedPart > CParameter::kParts) {
            debug("ERROR: the part '%s' typed for '%s' names no part: it stays as it was\n", text.c_str(),
                  object.getStringProperty("Name").c_str());
            break;
        }
        object.setLongProperty("Part", typedPart - 1);
        break;
    }
    case kTagParameter:
        // The name is stored before the binding, which is given no name and so has to take it from
        // the object. The condition below follows the same order.
        object.setStringProperty("Parameter", text == "*none*" ? "" : text);
        if (views)
            views->registerViewObject(&object, true);
        object.bindParameters(remote, mEditor);
        if (mEditor)
            mEditor->updatePanelPart(); // the control shows its new parameter
        break;
    case kTagCondition:
        object.setStringProperty("Condition", text == "*none*" ? "" : text);
        if (views)
            views->registerCondition(&object);
        object.bindCondition(remote, mEditor);
        break;
    case kTagAlign:
    case kTagFontStyle: {
        int64_t chosen = 0;
        CTextValueTable& table = tag == kTagAlign ? LabelPosTable() : LabelFontStyleTable();
        // A text the table does not know leaves the property unchanged.
        if (table.findValue(text, chosen))
            object.setLongProperty(tag == kTagAlign ? "Align" : "FontStyle", chosen);
        break;
    }
    case kTagFontSize:
        // A slider may stand between two numbers; the cast drops the fraction.
        object.setLongProperty("FontSize", static_cast<int64_t>(value));
        break;
    case kTagEnabled:
        object.setBoolProperty("Enabled", value >= 0.5f);
        break;
    case kTagTransparent:
        object.setBoolProperty("Transparent", value >= 0.5f);
        break;
    case kTagShadow:
        object.setBoolProperty("Shadow", value >= 0.5f);
        break;
    case kTagForeRed:
    case kTagForeGreen:
    case kTagForeBlue:
        setComponent("ForeColor", static_cast<int>(tag - kTagForeRed));
        break;
    case kTagBackRed:
    case kTagBackGreen:
    case kTagBackBlue:
        setComponent("BackColor", static_cast<int>(tag - kTagBackRed));
        break;
    default:
        break;
    }
    object.applyProperties(getBitmapManager());
}

// Gives the view the size its "NormalBack" bitmap calls for and keeps its top left corner. Without
// a skin, a name or a bitmap of that name the size stays as it is.
void KEditFrame::fitToBitmap(KViewObject& object)
{
    KBitmapManager* skin = getBitmapManager();
    const std::string name = object.getStringProperty("NormalBack");
    KBitmap* bitmap = skin && !name.empty() ? skin->getBitmap(name) : nullptr;
    if (!bitmap)
        return;
    const std::string type = object.getType();
    // By type: a bitmap of 40 x 640 makes a "Knob" of 40 x 10 and a "Button" of 40 x 320, while a
    // type in neither table gets the full 40 x 640.
    const double height = OneOf(type, kHalfBitmapTypes) ? bitmap->getHeight() / 2
                          : OneOf(type, kStripTypes)    ? bitmap->getHeight() / 64
                                                        : bitmap->getHeight();
    KRect size = object.getRectProperty("Size");
    size.right = size.left + bitmap->getWidth();
    size.bottom = size.top + height;
    object.setRectProperty("Size", size);
}

void KEditFrame::setFieldText(long tag, const std::string& text)
{
    // A tag whose control is missing or is no text field is passed over, so callers can set fields
    // without testing; setControlValue does the same.
    if (auto* field = dynamic_cast<CTextLabel*>(getEditControl(tag))) {
        field->setText(text.c_str());
        field->setDirty(true);
    }
}

void KEditFrame::setControlValue(long tag, float value)
{
    if (auto* control = dynamic_cast<CControl*>(getEditControl(tag))) {
        control->setValue(value);
        control->setDirty(true);
    }
}

void KEditFrame::selectMenuText(long tag, const std::string& text)
{
    auto* menu = dynamic_cast<KMenu*>(getEditControl(tag));
    // When the text is not in the menu, the check left from the previous selection is removed, so
    // the menu does not show a choice that is not the object's.
    if (menu && !menu->selectEntryByText(text.c_str()))
        menu->uncheckAllEntries();
}

// Copies the state into the panel, the opposite direction of valueChanged. The grid fields are
// always set; the rest comes from the selected object or, for the background, from the layout area
// and the editor. With nothing selected the property fields keep their last text, and showRoleRows
// hides all role rows.
void KEditFrame::updateEditControls()
{
    setControlValue(kTagGrid, mGridOn ? 1.f : 0.f); // shows the grid's real state
    setFieldText(kTagGridH, floatToString(mGridH));
    setFieldText(kTagGridV, floatToString(mGridV));
    setFieldText(kTagGridHOff, floatToString(mGridHOff));
    setFieldText(kTagGridVOff, floatToString(mGridVOff));
    KViewObject* object = selectedObject();
    if (object) {
        setFieldText(kTagName, object->getStringProperty("Name"));
        selectMenuText(kTagType, object->getType());
        const std::string parameter = object->getStringProperty("Parameter");
        const std::string condition = object->getStringProperty("Condition");
        selectMenuText(kTagParameter, parameter.empty() ? "*none*" : parameter);
        selectMenuText(kTagCondition, condition.empty() ? "*none*" : condition);
        // The field counts parts from 1; the largest number a layout can
        // hold shows as read (one more would overflow).
        const int64_t part = object->getLongProperty("Part");
        setFieldText(kTagPart, longToString(static_cast<long>(part == INT64_MAX ? part : part + 1)));
        const KRect size = object->getRectProperty("Size");
        setFieldText(kTagLeft, floatToString(size.left));
        setFieldText(kTagTop, floatToString(size.top));
        setFieldText(kTagWidth, floatToString(size.right - size.left));
        setFieldText(kTagHeight, floatToString(size.bottom - size.top));
        selectMenuText(kTagAlign, object->getLongPropertyText("Align"));
        selectMenuText(kTagFontStyle, object->getLongPropertyText("FontStyle"));
        setControlValue(kTagFontSize, static_cast<float>(object->getLongProperty("FontSize")));
        const CColor fore = object->getColorProperty("ForeColor");
        const CColor back = object->getColorProperty("BackColor");
        setControlValue(kTagForeRed, fore.red);
        setControlValue(kTagForeGreen, fore.green);
        setControlValue(kTagForeBlue, fore.blue);
        setControlValue(kTagBackRed, back.red);
        setControlValue(kTagBackGreen, back.green);
        setControlValue(kTagBackBlue, back.blue);
        setControlValue(kTagShadow, object->getBoolProperty("Shadow") ? 1.f : 0.f);
        setControlValue(kTagTransparent, object->getBoolProperty("Transparent") ? 1.f : 0.f);
        setControlValue(kTagEnabled, object->getBoolProperty("Enabled") ? 1.f : 0.f);
        setFieldText(kTagOnValue, longToString(static_cast<long>(object->getLongProperty("OnValue"))));
    } else if (mSelection == this) {
        setFieldText(kTagLeft, floatToString(static_cast<double>(mLayoutRect.left)));
        setFieldText(kTagTop, floatToString(static_cast<double>(mLayoutRect.top)));
        setFieldText(kTagWidth, floatToString(static_cast<double>(mLayoutRect.width())));
        setFieldText(kTagHeight, floatToString(static_cast<double>(mLayoutRect.height())));
        // The background's parameter is kept by the editor, where valueChanged puts it.
        CParameter* frameParameter = mEditor ? mEditor->getPanelPartParameter() : nullptr;
        selectMenuText(kTagParameter, frameParameter ? frameParameter->getPath() : "*none*");
    }
    showRoleRows(object);
    setDirty(true);
}

// Shows the rows of those roles the selection has and closes the gaps between them. The position
// moves on only after a shown role: if just roles 0 and 2 apply, they stand at the start and 25
// pixels below it.
void KEditFrame::showRoleRows(KViewObject* object)
{
    const KEditPanel& panel = EditPanelDescriptions();
    KBitmapManager* skin = getBitmapManager();
    // The first role row starts 30 pixels below the top of the last fixed entry.
    CCoord y = panel[kEditPanelFixedCount - 1].top + 30;
    for (int role = 0; role < kControlRoleCount; ++role) {
        const std::string roleName = kControlRoleNames[role];
        const long first = kTagFirstRole + kEditPanelRoleRows * role;
        // The background stands for a view with a "NormalBack" of its own.
        const bool background = !object && mSelection == this && role == 0;
        const bool shown = background || (object && object->hasProperty(roleName));
        for (long tag = first; tag < first + kEditPanelRoleRows; ++tag) {
            CView* control = getEditControl(tag);
            KStaticText* label = getLabel(tag);
            if (control)
                control->setVisible(shown);
            if (label)
                label->setVisible(shown);
            if (!shown || !control)
                continue;
            // Only the vertical place changes: all controls of one role share a line and keep
            // their own left and right edges.
            CRect place = control->getViewSize();
            place.top = y;
            place.bottom = y + kRowHeight;
            Place(control, place);
            // The caption is derived again from the control's new place, so both move together.
            Place(label, LabelRect(place, panel[static_cast<size_t>(tag)].labelPosition));
        }
        if (!shown)
            continue;
        const std::string name = background ? (mEditor ? mEditor->getBackgroundName() : std::string())
                                            : object->getStringProperty(roleName);
        KBitmap* bitmap = skin && !name.empty() ? skin->getBitmap(name) : nullptr;
        // Without a bitmap the row shows insets of 0 and tiling off, so no values of the previous
        // selection are left in it.
        const CRect inset = bitmap ? bitmap->getTileInsetRect() : CRect();
        setFieldText(first + kRoleColumnName, name);
        setControlValue(first + kRoleColumnTile, bitmap && bitmap->getTiled() ? 1.f : 0.f);
        const CCoord edges[] = {inset.left, inset.top, inset.right, inset.bottom};
        for (int edge = 0; edge < 4; ++edge)
            setFieldText(first + kRoleColumnInsets + edge, floatToString(static_cast<double>(edges[edge])));
        y += kRowSpacing;
    }
}

void KEditFrame::setEditMode(bool on)
{
    // Setting the mode it already has must not lose the selection.
    if (on == mEditMode)
        return;
    mEditMode = on;
    // Cleared both on entering and on leaving, so each session starts with nothing outlined until
    // the first press selects a view.
    mSelection = nullptr;
    if (on)
        fillBitmapMenus();
    setDirty(true);
}
