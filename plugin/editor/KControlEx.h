#pragma once
// The mix-in every control of the editor carries beside its kit view: the
// bound parameter, part (-1: the editor's panel part) and condition, the
// visible and enabled flags, and the skin bitmaps and fonts of the control's
// roles (each entry holding one reference).
#include "plugin/editor/KBoundEdits.h"
#include "plugin/model/NotificationListener.h"

#include <map>

class CView;
class KBitmap;
class KBitmapFont;

// Style bits of the controls that draw a text (text fields, menus): draw
// nothing at all, draw no text, draw no frame.
constexpr long kStyleNoDraw = 0x1000;
constexpr long kStyleNoText = 0x800;
constexpr long kStyleNoFrame = 0x80 | 0x100 | 0x4000;

// The opacity a disabled control's drawn parts are scaled by.
constexpr float kDisabledAlpha = 0.37255f;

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

// Edits that take time. An edit that spans time (typing, from the field's
// opening to the typing's end; a drag, from the press to the release) is
// bound at its start to the parameter it edits, the part (the control's, or
// the panel part as it is then for part -1) and the host's automation slot
// of that part's instance. Every change of the edit lands there, and the
// host's gesture begins and ends on that slot, whatever moved the panel
// part, the page or the part's program meanwhile. When the target goes
// away meanwhile (the control edits another parameter or leaves its
// editor, or the instance moved to another slot) the rest of the edit is
// dropped and logged, and a gesture begun ends on its slot. While an edit
// is open the editor leaves the control as its edit's part has it (its
// values, which a drag goes on from; its enabled state, default and step)
// and routes that part's changes to it; the edit's end shows the control's
// part again. An edit made at once (a menu's choice, a table's double
// click, an arrow key, a wheel notch) lands on the part the control stands
// for then; on a control in a drag, inside the drag's gesture, on the
// drag's part. The editor's KEditBinder binds, begins, ends and drops the
// edits (from CVSTEditor's controlBeginEdit, valueChanged and
// controlEndEdit; a field's typing is bound when KTextEdit opens it);
// boundEdits() holds them.
//
// Every edit ends, whatever ends it, and a value goes to the host only
// inside a gesture begun on its slot. A drag that ends otherwise than by
// its release ends through the kit: the press the frame holds is cancelled
// (CView::onMouseCancel) and the control ends its edits there as at the
// release, without the release's own action (a kick button kicks nothing,
// a URL button opens nothing). The tests (plugin/editor/tests: EE is
// EveryEditEnds, Ed is Editor; platform/vstgui/tests: FI is FrameInput, TC
// is TextControls; the rig's in plugin/core/tests: Gen is
// GeneratedTableEditsOnRig.EveryEditOfThePanelPartLandsOnItsStartingPartAndSlot,
// the others TalvoControlEditorOnRig.*; V3 is the VST 3 wrapper's
// EditorViewEdits.AViewRemovedInAKnobsDrag...):
// | an edit ends by                     | what ends, and the host's gesture           | tests                          |
// |-------------------------------------|---------------------------------------------|--------------------------------|
// | its release                         | the drag's edits; their gestures end        | Gen; ADragAcrossAPanelPart...  |
// | the window's close (the host's      | the press is cancelled: the edits end where | EE.AnEditorClosedInADrag...;   |
// | close, the VST 3 view removed, the  | their values are, gestures on their slots;  | V3; FI.AHeldPressEnds...; Gen; |
// | frame attached elsewhere)           | a typing open there ends with nothing sent  | TC.ATypingEndsWithNothing...   |
// | the control hidden (its condition,  | the press is cancelled (as above)           | FI.AHeldPressEnds...; Gen      |
// | its page's container: the page      |                                             | (page changes)                 |
// | changed) or disabled                |                                             |                                |
// | a display's parameter disabled (an  | that parameter's edit ends at once, the     | EE.AnXYDragAcrossAnAxis...;    |
// | XY axis, a stage, a pattern handle) | drag goes on for the others; one enabled    | Gen                            |
// |                                     | in the drag stays out of it                 |                                |
// | a second press (another button, the | the held press is cancelled first; its      | EE.ASecondPressInADrag...;     |
// | context menu's right press)         | release finds no press                      | FI.AHeldPressEnds...; Gen      |
// | the control removed (its view object| its press is cancelled while it is bound,   | EE.AnEditorDeletedInADrag...;  |
// | destroyed: the instance closed)     | then any edit left ends ("ends with its     | Ed.AnEditWhoseTargetWentAway...|
// |                                     | control"); gestures on their slots          |                                |
// | its target gone (another parameter, | the rest is dropped (logged), a gesture     | Ed.AnEditWhoseTargetWentAway...|
// | another slot)                       | begun ends on its slot                      |                                |
// | the panel part, a program or a value| nothing: it goes on, on its part, with its  | Gen; EE.ATextSliderDragKeeps...|
// | changed                             | part's step (typing: lands at its end)      | ATypedValueOrNameLands...      |
// | the instance suspended (and resumed)| nothing: processing stops, the user's hand  | Gen (a drag across it ends at  |
// |                                     | and the host's gesture go on                | its release)                   |
//
// | a value is sent by                  | inside the gesture                          | tests                          |
// |-------------------------------------|---------------------------------------------|--------------------------------|
// | a press (a slider's jump to the     | of the drag, begun first (the level slider  | EE.ASliderPressInTheCircular...|
// | click, a button's toggle, a gate)   | with Alt: on every part, each by the jump)  | Gen                            |
// | a drag's move                       | of the drag; none after the drag ended      | Gen; EE.AnXYDragAcross...      |
// | an arrow key, a wheel notch, a spin | its own begin, value, end on the part shown,| Gen; ShiftArrowKeys...;        |
// | button's timer message              | or the drag's on its part; a hidden or      | EE.AControlHiddenOrDisabled...;|
// |                                     | disabled control takes no key; the timer    | KButtonTest.ClicksByKind...    |
// |                                     | message steps only while held               |                                |
// | a typed text                        | its own, at the typing's end, on the part   | EE.AFieldGivenTextThatIsNo...; |
// |                                     | the field opened on; a text that names no   | TC.ATextTheProcedureRefuses...;|
// |                                     | value sends nothing                         | ATypedValueOrName...; Gen      |
// | a menu's choice, a table's cell     | its own, at once, on the part shown         | ATypedValueOrName... (menu)    |
//
// Every control kind that can follow the panel part (the rig's tests):
// | kind                                      | bound at            | tests                                   |
// |-------------------------------------------|---------------------|-----------------------------------------|
// | Knob, MaskedKnob                          | the press           | Gen; ADragAcrossAPanelPartChange...     |
// | Vertical-, Horizontal-, Inverse...Knob,    | the press           | Gen; ADragAcrossAPanelPartChange...     |
// | VerticalSlider, HorizontalSlider          |                     |                                         |
// | VUSlider (Alt: every part, each on its    | the press           | AnAltDragOfALevelSliderMovesEveryPart-  |
// | slot, by what the mouse moved)            |                     | ByWhatTheMouseMoved                     |
// | TextSlider                                | the press; the      | Gen; ADragAcross...; ATypedValueOrName- |
// |                                           | field's opening     | LandsOnThePartItsFieldOpenedOn          |
// | TextEdit, NameEdit, SearchEdit            | the field's opening | Gen; ATypedValueOrNameLands...          |
// | Button, KickButton, DblClkButton,         | the press (the      | Gen (sync, octave up)                   |
// | IncButton, DecButton, RadioButton,        | release reports)    |                                         |
// | URLButton                                 |                     |                                         |
// | ADSTREnvelope, LP4/HP4/BP4/BS4Response    | the press, each     | Gen (the attack's handle, the low       |
// |                                           | parameter it drags  | pass's handle)                          |
// | OscClassicShape, OscHypersawShape         | the press, each axis| Gen                                     |
// | ArpEdit                                   | the press (gate,    | Gen; AnArpeggiatorGateSwitchesItsBit...;|
// |                                           | length, velocity)   | APatternStepDraggedOutOfItsView...      |
// | arrow keys, wheel of the above            | at once             | Gen (Shift arrows); ShiftArrowKeys...   |
// | Menu, HierarchicMenu, PatchSaveMenu       | at once (the choice)| ATypedValueOrName... (panel-part menu)  |
// | PatchBrowser, RemoteBrowser               | at once; a cell's   | GeneratedTableEdits (plugin/editor)     |
// |                                           | typed name: its cell|                                         |
// |                                           | (KTable's rule)     |                                         |
// | a control whose edit's target went away   | dropped, logged     | Editor.AnEditWhoseTargetWentAway...     |
class KControlEx : public CNotificationListener {
public:
    KControlEx() = default;
    ~KControlEx() override;
    KControlEx& operator=(const KControlEx&) = delete;

    // No subscription and no reference: the view object subscribes the editor.
    virtual void setParameter(CParameter* parameter) { mParameter = parameter; }
    virtual CParameter* getParameter() const { return mParameter; }
    virtual bool hasParameter(CParameter* parameter) const { return parameter == mParameter; }
    virtual void setCondition(CCondition* condition) { mCondition = condition; }
    virtual CCondition* getCondition() const { return mCondition; }
    virtual void setPart(int part) { mPart = part; }
    virtual int getPart() const { return mPart; }
    // The view leaves its editor (its view object destroys it): it forgets
    // its parameter and condition, and what it holds of the model through
    // them, so that a reference kept elsewhere (an open save panel's) reaches
    // nothing of a model that may go before it.
    virtual void unbind()
    {
        mParameter = nullptr;
        mCondition = nullptr;
    }
    virtual int unusedQuery() const { return 0; }

    // The edits open on the control, each bound at its start (the rule
    // above).
    KBoundEdits& boundEdits() { return mBoundEdits; }
    const KBoundEdits& boundEdits() const { return mBoundEdits; }
    // An edit begun now moves the parameter of every part (an Alt-drag of
    // a level slider), not only the control's part.
    virtual bool editsEveryPart() const { return false; }

    // A left press and its release; they change nothing on a view that
    // takes no mouse input. A "PressedBack" skin redraws the view.
    virtual void beginPress();
    virtual void endPress();
    // The press ended without its release (the kit's onMouseCancel): the
    // flag goes whatever the view's mouse input (a control disabled under
    // the press would otherwise keep it).
    void cancelPress();
    // Chooses the view's background from its state, at the start of each
    // draw: disabled, else pressed over focus over hover, else normal.
    virtual void updateBackground();
    // Called at the end of each draw; controls do not fade.
    virtual void continueFade() {}

    // Shows or hides the view; a hidden control's mouseable area lies far
    // outside every window, so it takes no mouse input.
    virtual void setVisible(bool visible);
    virtual bool isVisible() const { return mVisible; }
    // Told by a container when it is shown or hidden.
    virtual void parentVisibilityChanged(bool visible) { (void)visible; }
    bool isPressed() const { return mPressed; }
    virtual void setEnabled(bool enabled) { mEnabled = enabled; }
    bool isEnabled() const { return mEnabled; }
    virtual void setIntegerSetting(int value) { mIntegerSetting = value; }
    virtual void setFloatSetting(float value) { mFloatSetting = value; }
    // The opacity the control draws its background with (updateBackground).
    float getBackgroundAlpha() const { return mBackgroundAlpha; }

    // A null bitmap or font empties the role.
    virtual void setRoleBitmap(int role, KBitmap* bitmap);
    virtual KBitmap* getRoleBitmap(int role) const;
    virtual void setRoleFont(int role, KBitmapFont* font);
    virtual KBitmapFont* getRoleFont(int role) const;

    // The control as a kit view (found once, then kept).
    virtual CView* getView();

protected:
    // A copy for the kit's newCopy: binding, flags, settings and skin roles
    // (each taking its own reference); the view is found anew.
    KControlEx(const KControlEx& source);
    // Shows or hides the kit view itself (setVisible's step on the view).
    virtual void showView(CView& view, bool visible);
    void setPressed(bool pressed) { mPressed = pressed; }
    void setBackgroundAlpha(float alpha) { mBackgroundAlpha = alpha; }

private:
    void copyMixIn(const KControlEx& source);

    CParameter* mParameter = nullptr;
    CCondition* mCondition = nullptr;
    int mPart = -1;
    bool mVisible = true;
    bool mPressed = false;
    bool mEnabled = true;
    float mBackgroundAlpha = 1.f;
    int mIntegerSetting = 0;
    float mFloatSetting = 0.1f;
    std::map<int, KBitmap*> mRoleBitmaps;
    std::map<int, KBitmapFont*> mRoleFonts;
    CView* mView = nullptr;
    // Not copied: a copy has no edit open.
    KBoundEdits mBoundEdits;
};
