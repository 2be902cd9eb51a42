/*
 * Fills the tables that tell the editor how to build, bind, configure and refresh the control of
 * each layout type. InstallControlRows first lets the menu, table and display installers add their
 * rows, then adds its own: creators and binding steps under a type number, the other hooks under a
 * class name. Hooks get their view or control as a base class and cast it down to the class they
 * need. Creation takes a KViewBuild, binding a KViewBinding and configuration a
 * KViewConfiguration, whose style word the hooks extend as they go.
 */
#include "plugin/editor/KControlRows.h"

#include "plugin/editor/KButton.h"
#include "plugin/editor/KContainer.h"
#include "plugin/editor/KControlEx.h"
#include "plugin/editor/KKnob.h"
#include "plugin/editor/KRemoteModel.h"
#include "plugin/editor/KTextFields.h"
#include "plugin/editor/KVUSlider.h"
#include "plugin/editor/KViewObject.h"
#include "plugin/editor/KViewTypeRows.h"
#include "plugin/model/Parameter.h"
#include "plugin/model/ParameterInstance.h"
#include "plugin/model/ValueList.h"

namespace {

// Layout types of the control type table.
enum : int64_t {
    kTypeContainer = 0,
    kTypeKnob = 1,
    kTypeMaskedKnob = 2,
    kTypeVerticalKnob = 3,
    kTypeHorizontalKnob = 4,
    kTypeInverseVerticalKnob = 5,
    kTypeInverseHorizontalKnob = 6,
    kTypeVerticalSlider = 7,
    kTypeHorizontalSlider = 8,
    kTypeVUSlider = 9,
    kTypeTextEdit = 17,
    kTypeTextSlider = 18,
    kTypeNameEdit = 19,
    kTypeSearchEdit = 20,
    kTypeStaticText = 26,
    kTypeButton = 10,
    kTypeKickButton = 11,
    kTypeDblClkButton = 12,
    kTypeIncButton = 13,
    kTypeDecButton = 14,
    kTypeRadioButton = 23,
    kTypeURLButton = 33,
    kTypePatchContainer = 34,
};

// The knob family drags four times finer with Shift.
constexpr float kKnobZoomFactor = 4.f;

// One creator serves the whole knob family, with the class chosen at compile time and the mask
// captured by value. The test on masked happens at run time, so setMasked must exist on every
// class used here, including those that are created unmasked.
template <class Knob>
KViewTypeRows::Create KnobRow(bool masked = false)
{
    return [masked](const KViewBuild& b) -> CView* {
        auto* knob = new Knob(b.rect, b.listener, b.tag, b.frames, b.frameHeight, b.bitmap);
        if (masked)
            knob->setMasked(true);
        knob->setZoomFactor(kKnobZoomFactor);
        return knob;
    };
}

template <class Button>
KViewTypeRows::Create ButtonRow()
{
    return [](const KViewBuild& b) -> CView* { return new Button(b.rect, b.listener, b.tag, b.bitmap); };
}

// The parameter whose value a VU slider's meter shows.
const char* const kMidiIndicator = "TalvoControl/MIDI Indicator";

// A VU slider edits the parameter of its "Parameter" path and shows the
// MIDI indicator; the editor hears both.
void BindVUSlider(KViewBinding& b)
{
    auto* slider = dynamic_cast<KVUSlider*>(&b.control);
    if (!slider)
        return;
    // The old parameters must be read before the setters below replace them; otherwise the editor
    // would stay subscribed to parameters the slider no longer holds. Either one may be null.
    for (CParameter* old : {slider->getValueParameter(), slider->getLevelParameter()})
        if (old)
            old->removeListener(&b.listener);
    slider->setValueParameter(b.parameter);
    slider->setLevelParameter(b.remote.getParameter(kMidiIndicator));
    for (CParameter* now : {slider->getValueParameter(), slider->getLevelParameter()})
        if (now)
            now->addListener(&b.listener);
}

// A button's end (minimum or maximum) as a position in a list: cut toward
// zero, never below 0.
int64_t TableEnd(float end)
{
    // An end of 2.9 gives position 2, while -1 gives 0.
    return end > 0.f ? static_cast<int64_t>(end) : 0;
}

// A URL button bound to a parameter with a value list from 0 takes the
// list's texts at its own two ends (an end outside the list keeps its text).
void BindURLButton(KViewBinding& b)
{
    auto* button = dynamic_cast<KURLButton*>(&b.control);
    if (!button || !b.parameter)
        return;
    // The list is taken from part 0's instance and its texts go onto the button once, at binding.
    CParameterInstance* instance = b.parameter->getInstance(0);
    CValueListInstance* list = instance ? instance->getValueList() : nullptr;
    // Only a range that starts at 0 makes a parameter value equal to its position in the list,
    // which is what lets the button's ends serve as indices below.
    if (!list || b.parameter->getMinimum(0) != 0 || b.parameter->getMaximum(0) <= 0)
        return;
    const int64_t off = TableEnd(button->getMin());
    const int64_t on = TableEnd(button->getMax());
    // TableEnd has already ruled out negative positions, so the count is the only bound left to
    // test. With ends 0 and 3 and a list of two texts, the off text becomes entry 0 and the on
    // text stays as it was.
    if (off < list->getCount())
        button->setOffText(list->getText(static_cast<int>(off)));
    if (on < list->getCount())
        button->setOnText(list->getText(static_cast<int>(on)));
}

// Labels from the value table, the kit's small font, colours, style; the
// "OnValue" of radio and URL buttons; the direction of spin buttons.
void ConfigureButton(KViewConfiguration& c)
{
    auto* made = dynamic_cast<KButton*>(&c.view);
    if (!made)
        return;
    KButton& button = *made;
    if (c.object.hasTextValueTable()) {
        // The table's entries by position, as the button's ends count them.
        button.setOffText(c.object.tableTextAt(TableEnd(button.getMin())));
        button.setOnText(c.object.tableTextAt(TableEnd(button.getMax())));
    }
    button.setFont(kNormalFontSmall, 0, -1);
    button.setFrameColor(c.fore);
    button.setFontColor(c.fore);
    button.setFillColor(c.back);
    const int64_t align = c.object.hasProperty("Align") ? c.object.getLongProperty("Align") : 0;
    button.setStyle(static_cast<unsigned long>(align | c.style));
    if (c.view.isTypeOf("KRadioButton") || c.view.isTypeOf("KURLButton")) {
        const int64_t on = c.object.getLongProperty("OnValue");
        // The two ends must differ for the button to have two states. An "OnValue" of 3 gives
        // maximum 3 and minimum 0; an "OnValue" of 0 gives maximum 0 and minimum 1.
        button.setMax(static_cast<float>(on));
        button.setMin(on == 0 ? 1.f : 0.f);
    }
    // Both spin types are created as the same class, so the object's type name is what sets their
    // direction.
    if (auto* spin = dynamic_cast<KSpinButton*>(&button))
        spin->setDirection(c.object.getType() == "IncButton" ? 1.f : -1.f);
}

template <class Field>
KViewTypeRows::Create TextFieldRow()
{
    return [](const KViewBuild& b) -> CView* {
        return new Field(b.rect, b.listener, b.tag, "", b.bitmap, b.style);
    };
}

int64_t AlignOf(const KViewObject& object)
{
    return object.hasProperty("Align") ? object.getLongProperty("Align") : 0;
}

void ConfigureStaticText(KViewConfiguration& c)
{
    auto* text = dynamic_cast<KStaticText*>(&c.view);
    if (!text)
        return;
    text->setText(c.object.getStringProperty("Name").c_str());
    // Unlike the displays set up by ConfigureParamDisplay, static text takes its font size and
    // style from the view object.
    text->setFont(kNormalFontSmall, static_cast<int>(c.object.getLongProperty("FontSize")),
                  static_cast<int>(c.object.getLongProperty("FontStyle")));
    text->setTextColor(c.fore);
    text->setShadowColor(c.back);
    text->setShadow(c.object.getBoolProperty("Shadow"));
    text->setAlign(static_cast<long>(AlignOf(c.object)));
}

// A name field is edited by double clicks and a "NameEdit" can be dragged;
// other fields read typed text through the view object.
void ConfigureTextField(KViewConfiguration& c)
{
    auto* field = dynamic_cast<KTextEdit*>(&c.view);
    if (!field)
        return;
    const std::string type = c.object.getType();
    // This bit must be set before the call to ConfigureParamDisplay, which passes c.style to the
    // field; added afterwards it would not reach it.
    if (type == "NameEdit")
        c.style |= 0x2000;
    // "NameEdit" and "SearchEdit" both create a KNameEdit, so the class cannot tell them apart and
    // the type name decides whether dragging is on.
    if (auto* name = dynamic_cast<KNameEdit*>(field))
        name->setDragSource(type == "NameEdit");
    else
        field->setStringToValueProc(KViewObject::stringToValue, &c.object);
    ConfigureParamDisplay(c, *field);
}

} // namespace

void ConfigureParamDisplay(KViewConfiguration& c, CParamDisplay& display)
{
    const int64_t align = AlignOf(c.object);
    display.setFont(kNormalFontSmall);
    display.setFrameColor(c.fore);
    display.setBackColor(c.back);
    display.setFontColor(c.fore);
    // The left bit is tested first, so an "Align" of 0x18 still means left; with neither bit set
    // the text is centred.
    display.setHoriAlign((align & 0x8) ? kLeftText : (align & 0x10) ? kRightText : kCenterText);
    // The style word is extended in place, so bits a caller has already put there survive, and
    // whoever reads c.style next also sees the alignment.
    c.style |= static_cast<long>(align);
    display.setStyle(c.style);
    // The view object's address travels with the procedure as its user data, so the object must
    // live as long as the display may still format values.
    display.setValueToStringProc(KViewObject::valueToString, &c.object);
}

void InstallControlRows(KViewTypeRows& rows)
{
    InstallMenuRows(rows);
    InstallTableRows(rows);
    InstallDisplayRows(rows);
    rows.setCreate(kTypeContainer, [](const KViewBuild& b) { return new KContainer(b.rect, b.frame, b.bitmap); });
    rows.setCreate(kTypePatchContainer,
                   [](const KViewBuild& b) { return new KPatchContainer(b.rect, b.frame, b.bitmap); });
    rows.setCreate(kTypeKnob, KnobRow<KKnob>());
    rows.setCreate(kTypeMaskedKnob, KnobRow<KKnob>(true));
    rows.setCreate(kTypeVerticalKnob, KnobRow<KVerticalKnob>());
    rows.setCreate(kTypeHorizontalKnob, KnobRow<KHorizontalKnob>());
    rows.setCreate(kTypeInverseVerticalKnob, KnobRow<KInverseVerticalKnob>());
    rows.setCreate(kTypeInverseHorizontalKnob, KnobRow<KInverseHorizontalKnob>());
    // Sliders go through KnobRow too, so they share the knobs' constructor arguments and get the
    // same zoom factor.
    rows.setCreate(kTypeVerticalSlider, KnobRow<KVerticalSlider>());
    rows.setCreate(kTypeHorizontalSlider, KnobRow<KHorizontalSlider>());

    // Created directly and not through KnobRow, so this row sets no zoom factor.
    rows.setCreate(kTypeVUSlider, [](const KViewBuild& b) -> CView* {
        return new KVUSlider(b.rect, b.listener, b.tag, b.frames, b.frameHeight, b.bitmap);
    });
    rows.setBind(kTypeVUSlider, BindVUSlider);
    rows.multiRefresh.add("KVUSlider", [](KViewRefresh& r) {
        auto* slider = dynamic_cast<KVUSlider*>(&r.view);
        if (!slider)
            return;
        // The slider holds two parameters, so each value is passed together with its parameter to
        // tell them apart.
        for (CParameter* parameter : {slider->getValueParameter(), slider->getLevelParameter()})
            if (parameter)
                slider->setParameterValue(parameter, parameter->getNormalizedValue(r.part));
    });
    // Dragged with Alt, a VU slider moves its parameter of every part by
    // what the drag moved since its press.
    rows.valueChange.add("KVUSlider", [](CControl& control, KControlEx&, CParameter& parameter, int part) {
        auto* slider = dynamic_cast<KVUSlider*>(&control);
        if (!slider || !slider->isAllParts()) {
            parameter.automateNormalizedValue(part, control.getValue());
            return;
        }
        // Every part is sent its own value from the slider; sending control.getValue() here would
        // make all parts equal.
        for (int each = 0; each < CParameter::kParts; ++each)
            parameter.automateNormalizedValue(each, slider->allPartsValue(each));
    });

    rows.setCreate(kTypeTextEdit, TextFieldRow<KTextEdit>());
    rows.setCreate(kTypeTextSlider, TextFieldRow<KTextSlider>());
    rows.setCreate(kTypeNameEdit, TextFieldRow<KNameEdit>());
    rows.setCreate(kTypeSearchEdit, TextFieldRow<KNameEdit>());
    rows.setCreate(kTypeStaticText, [](const KViewBuild& b) -> CView* {
        return new KStaticText(b.rect, b.object.getStringProperty("Name").c_str());
    });
    rows.configure.add("KStaticText", ConfigureStaticText);
    rows.configure.add("KTextEdit", ConfigureTextField);
    // A name field sends its text.
    rows.valueChange.add("KNameEdit", [](CControl& control, KControlEx&, CParameter& parameter, int part) {
        if (auto* field = dynamic_cast<KTextEdit*>(&control))
            parameter.automateValueFromString(part, field->getText());
    });

    rows.setCreate(kTypeButton, ButtonRow<KButton>());
    rows.setCreate(kTypeKickButton, ButtonRow<KKickButton>());
    rows.setCreate(kTypeDblClkButton, ButtonRow<KDblClkButton>());
    rows.setCreate(kTypeIncButton, ButtonRow<KSpinButton>());
    rows.setCreate(kTypeDecButton, ButtonRow<KSpinButton>());
    rows.setCreate(kTypeRadioButton, ButtonRow<KRadioButton>());
    rows.setCreate(kTypeURLButton, ButtonRow<KURLButton>());
    rows.setBind(kTypeURLButton, BindURLButton);
    rows.configure.add("KButton", ConfigureButton);
    // A radio button shows its parameter's list index and sends the index
    // it stands for.
    rows.valueRefresh.add("KRadioButton", [](KViewRefresh& r) {
        auto* control = dynamic_cast<CControl*>(&r.view);
        // The value is the plain list index, not a normalized one, because ConfigureButton sets
        // the button's ends in the same units: index 2 puts a button with "OnValue" 2 at its
        // maximum.
        if (CParameter* parameter = r.control.getParameter(); parameter && control)
            control->setValue(static_cast<float>(parameter->getListIndex(r.part)));
    });
    rows.valueChange.add("KRadioButton", [](CControl& control, KControlEx&, CParameter& parameter, int part) {
        // The value already is an index, so it goes out unscaled: a button with "OnValue" 3 sends
        // 3 when it is at its maximum.
        parameter.automateValue(part, static_cast<int>(control.getValue()));
    });
}
