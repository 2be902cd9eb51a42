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

CMouseEventResult RadioButton::onMouseMoved(CPoint& where, const long& buttons)
{
    if ((buttons & kLButton) && mSize.pointInside(where)) {
        if (mParameter && mParameter->GetValue(mInstance) != mRadioValue) {
            mParameter->SetValue(mInstance, mRadioValue, 0);
            setValue(mParameter->GetValueAsFloat(0));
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
