#pragma once
// The tie between a view of the window and the logic engine. The view
// follows one instance of one parameter and may be shown or hidden by an
// expression. Notifications mark the view dirty; before each drawing the
// view pulls the parameter's value and enabled state and decides whether it
// takes mouse input. A change of the enabled state or of the expression's
// result also decides it at once: a click queued before the redraw meets
// the state of its moment.
//
// A view's state, in force from its post-construction (PostConstructor,
// then SetExpression) on, and from each change of the engine on (at once,
// not at the next drawing):
// | the view                                   | drawn                   | takes the mouse | test                            |
// |--------------------------------------------|-------------------------|-----------------|---------------------------------|
// | shown (no expression, or its result != 0), | yes                     | yes, unless     | ViewState.AControlTakesThe...,  |
// | instance enabled                           |                         | EnableMouse     | Binding.AClickBeforeTheRedraw...|
// |                                            |                         | (false)         | Binding.TextLabelNeverTakes...  |
// | shown, instance disabled                   | greyed (opacity 127)    | no              | ViewState..., Binding.Disabled..|
// | hidden (result 0), enabled or disabled     | no (and reports clean)  | no              | ViewState..., Binding.Expression|
// | in a container hidden (a page not shown)   | no (the container draws | no (the         | ViewState..., Binding.Hidden... |
// |                                            | nothing)                | container takes |                                 |
// |                                            |                         | none)           |                                 |
// A press starts from the parameter's value as it is then (TakeValue), not
// from the last drawing: Editor.APressBeforeTheRedrawStartsFrom...
// (ViewState runs every start state of page, view and enabling and every
// sequence of two changes after it, for a button, a radio and a knob, each
// pressed before the first drawing and before and after each redraw.)
//
// What a user's action reaches, by door (each row tested):
// | door                         | acts on                                   | test                              |
// |------------------------------|-------------------------------------------|-----------------------------------|
// | a click on a view            | the view only while its instance is       | Binding.AClickBeforeTheRedraw...  |
// |                              | enabled and its expression shows it, now  | ViewState.AControlTakesThe...     |
// | a button's or knob's press   | from the parameter's value as it is then  | Editor.APressBeforeTheRedraw...   |
// | a radio's press              | its own value (the parameter as it is     | Editor.ARadioPressedBeforeThe...  |
// |                              | then is what the listener hears)          |                                   |
// | a menu's pick                | the value of the entry picked, once,      | Menus.NegativeMinimum...,         |
// |                              | whatever the parameter's minimum          | Menus.APickSetsOnlyThePicked...   |
// | the manager's valueChanged   | the control's parameter, from the value   | Editor.ScriptedInputChanges...    |
// |                              | the control holds then; a menu's position |                                   |
// |                              | report sets nothing (the menu sets it)    |                                   |
#include "controlcenter/engine/Notification.h"

class CControl;
class CDrawContext;
class CView;

namespace Morvex::LogicEngine {
class Parameter;
class Expression;
}

namespace Morvex::GUI {

class ControlEx : public Morvex::LogicEngine::Notification::Sink {
public:
    // Subscribes to the parameter when there is one.
    explicit ControlEx(Morvex::LogicEngine::Parameter* parameter);
    virtual ~ControlEx();
    ControlEx(const ControlEx&) = delete;
    ControlEx& operator=(const ControlEx&) = delete;

    void OnParameterChanged(Morvex::LogicEngine::Parameter* parameter, int instance, int flags, int cookie,
                            void* userData) override;
    void OnParameterEnabled(Morvex::LogicEngine::Parameter* parameter, int instance, int flags, int cookie,
                            void* userData) override;
    void OnExpressionChanged(Morvex::LogicEngine::Expression* expression, int instance, int flags, int cookie,
                             void* userData) override;

    // Sets a control's value from a fraction: fraction * (max - min).
    virtual void SetValue(float fraction);
    // Takes the enabled state and, with a parameter, its value.
    virtual void BeforeDraw(CDrawContext* context);
    // With a parameter, its value into the control now: a press starts from
    // what the parameter says, not from the last drawing.
    void TakeValue();
    // Marks the view clean.
    virtual void AfterDraw(CDrawContext* context);

    // Called by the owner once the whole object is built; the mouse state is
    // in force from then on.
    void PostConstructor();
    // Shows the view while the expression's result for the instance is not
    // 0; the result is evaluated at once, and the mouse state follows it.
    void SetExpression(Morvex::LogicEngine::Expression* expression);
    Morvex::LogicEngine::Parameter* GetParameter() const { return mParameter; }
    int GetInstance() const { return mInstance; }
    bool IsVisible() const { return mVisible; }
    // Whether the window shows the view now: it and every container around
    // it shown, up to a window's frame.
    bool IsShown() const;
    bool IsEnabled() const { return mEnabled; }
    // Mouse input is allowed only while this is set (at once once the view
    // is post-constructed).
    void EnableMouse(bool allowed);
    void Invalidate();
    // Takes the instance's enabled state and switches mouse input on exactly
    // while enabled, visible and allowed.
    void Enable();

    // The opacity of pictures the view draws itself: half while disabled.
    unsigned char GreyingAlpha() const { return mEnabled ? 255 : 127; }

protected:
    Morvex::LogicEngine::Parameter* mParameter;
    int mInstance = 0;
    bool mVisible = true;
    bool mEnabled = true;
    bool mMouseAllowed = true;
    CControl* mControl = nullptr;
    CView* mView = nullptr;

private:
    Morvex::LogicEngine::Expression* mExpression = nullptr;
};

} // namespace Morvex::GUI
