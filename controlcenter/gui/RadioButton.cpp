#include "controlcenter/gui/RadioButton.h"

#include "controlcenter/engine/Parameter.h"

namespace Morvex::GUI {

RadioButton::RadioButton(Morvex::LogicEngine::Parameter* parameter, int value, const CRect& size,
                         CControlListener* listener, long tag, CBitmap* bitmap, CBitmap* /*secondBitmap*/)
    : Button(parameter, size, listener, tag, bitmap), mRadioValue(value)
{
}

void RadioButton::draw(CDrawContext* context)
{
    BeforeDraw(context);
    if (mVisible)
        drawState(context, mParameter && mParameter->GetValue(mInstance) == mRadioValue);
    AfterDraw(context);
}

// A press names this radio's value: the parameter gets it, and what the
// listener is told is the parameter as it is then, never the value of the
// last drawing (the program may have set the group since).
CMouseEventResult RadioButton::onMouseMoved(CPoint& where, const long& buttons)
{
    if ((buttons & kLButton) && mSize.pointInside(where)) {
        if (mParameter) {
            if (mParameter->GetValue(mInstance) != mRadioValue)
                mParameter->SetValue(mInstance, mRadioValue, 0);
            setValue(mParameter->GetValueAsFloat(mInstance));
        }
        if (isDirty()) {
            if (mListener)
                mListener->valueChanged(this);
            invalid();
        }
    }
    return kMouseEventHandled;
}

} // namespace Morvex::GUI
