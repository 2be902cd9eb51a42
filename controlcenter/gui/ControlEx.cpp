#include "controlcenter/gui/ControlEx.h"

#include "controlcenter/engine/Expression.h"
#include "controlcenter/engine/Parameter.h"
#include "platform/vstgui/CControl.h"
#include "platform/vstgui/CFrame.h"
#include "platform/vstgui/CView.h"

namespace Morvex::GUI {

using Morvex::LogicEngine::Expression;
using Morvex::LogicEngine::Parameter;

ControlEx::ControlEx(Parameter* parameter) : mParameter(parameter)
{
    if (mParameter)
        mParameter->AddSink(this);
}

ControlEx::~ControlEx()
{
    if (mParameter)
        mParameter->RemoveSink(this);
    if (mExpression)
        mExpression->RemoveSink(this);
}

// The view's state is in force from its creation, not from its first
// drawing: a view on a page hidden from start-up is not drawn before the page
// is shown, and a click may come before that redraw.
void ControlEx::PostConstructor()
{
    mView = dynamic_cast<CView*>(this);
    mControl = dynamic_cast<CControl*>(this);
    Enable();
}

void ControlEx::SetExpression(Expression* expression)
{
    if (!expression)
        return;
    if (mExpression)
        mExpression->RemoveSink(this);
    mExpression = expression;
    expression->AddSink(this);
    mVisible = expression->GetResult(mInstance, 0) != 0;
    Enable();
}

void ControlEx::EnableMouse(bool allowed)
{
    mMouseAllowed = allowed;
    Enable();
}

bool ControlEx::IsShown() const
{
    if (!mView)
        return false;
    const CView* top = mView;
    for (const CView* view = mView; view; view = view->getParentView()) {
        const auto* bound = dynamic_cast<const ControlEx*>(view);
        if (!view->isVisible() || (bound && !bound->IsVisible()))
            return false;
        top = view;
    }
    return dynamic_cast<const CFrame*>(top) != nullptr;
}

void ControlEx::Invalidate()
{
    if (mView)
        mView->setDirty(true);
}

void ControlEx::Enable()
{
    if (mParameter)
        mEnabled = mParameter->IsEnabled(mInstance);
    if (mView)
        mView->setMouseEnabled(mEnabled && mVisible && mMouseAllowed);
}

void ControlEx::SetValue(float fraction)
{
    if (mControl)
        mControl->setValue(fraction * (mControl->getMax() - mControl->getMin()));
}

void ControlEx::TakeValue()
{
    if (mParameter)
        SetValue(mParameter->GetValueAsFloat(mInstance));
}

void ControlEx::BeforeDraw(CDrawContext*)
{
    Enable();
    TakeValue();
}

void ControlEx::AfterDraw(CDrawContext*)
{
    if (mView)
        mView->setDirty(false);
}

void ControlEx::OnParameterChanged(Parameter*, int instance, int, int, void*)
{
    if (instance == mInstance)
        Invalidate();
}

// The mouse state follows the engine at once, not at the next drawing: a
// click that comes before the redraw meets the state of its moment.
void ControlEx::OnParameterEnabled(Parameter*, int instance, int, int, void*)
{
    if (instance != mInstance)
        return;
    Enable();
    Invalidate();
}

void ControlEx::OnExpressionChanged(Expression* expression, int instance, int, int, void*)
{
    if (instance != mInstance || !expression)
        return;
    const bool visible = expression->GetLastResult(instance) != 0;
    // A view that disappears leaves its area to the container around it,
    // which must redraw it.
    if (visible != mVisible && mView && mView->getParentView())
        mView->getParentView()->setDirty(true);
    mVisible = visible;
    Enable();
    Invalidate();
}

} // namespace Morvex::GUI
