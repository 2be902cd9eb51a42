/*
 * Passes the edits of one of several parameters to a single listener, by making that parameter the
 * current one before each call.
 */
#include "plugin/editor/KMultiControl.h"

#include <cstring>

KMultiControl::KMultiControl(const CRect& size, CControlListener* listener, long tag, CBitmap* background)
    : CControl(size, listener, tag, background)
{
}

// The view is built afresh from the source's size, listener, tag and bitmap; copyControlState then
// brings over the control state.
KMultiControl::KMultiControl(const KMultiControl& source)
    : CControl(source.getViewSize(), source.getListener(), source.getTag(), source.getBackground()),
      KControlEx(source), mCurrentParameter(source.mCurrentParameter)
{
    copyControlState(source);
}

bool KMultiControl::isTypeOf(const char* type) const
{
    return (type && std::strcmp(type, "KMultiControl") == 0) || CControl::isTypeOf(type);
}

void KMultiControl::beginParameterEdit(CParameter* parameter)
{
    // The listener receives only the control, so the parameter must be current before the call for
    // getParameter to name it.
    setCurrentParameter(parameter);
    if (getListener())
        getListener()->controlBeginEdit(this);
}

void KMultiControl::endParameterEdit(CParameter* parameter)
{
    setCurrentParameter(parameter);
    if (getListener())
        getListener()->controlEndEdit(this);
}

void KMultiControl::reportParameterValue(CParameter* parameter)
{
    setCurrentParameter(parameter);
    if (getListener())
        getListener()->valueChanged(this);
}
