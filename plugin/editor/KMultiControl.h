#pragma once
// The base of the controls bound to several parameters at once (envelopes,
// step sequencer, XY displays, tables, the VU slider): the editor reports
// each of their parameters' values and enabled states, and the control
// names the parameter it addressed last as its parameter, so edits go to
// that one.
#include "plugin/editor/KControlEx.h"
#include "platform/vstgui/CControl.h"

class KMultiControl : public CControl, public KControlEx {
public:
    KMultiControl(const CRect& size, CControlListener* listener, long tag, CBitmap* background = nullptr);
    bool isTypeOf(const char* type) const override;

    // The parameter addressed last.
    CParameter* getParameter() const override { return mCurrentParameter; }
    virtual CParameter* getCurrentParameter() const { return mCurrentParameter; }
    // A changed value (normalised, or a list index for tables) or enabled
    // state of one of the control's parameters.
    virtual void setParameterValue(CParameter* parameter, float value) = 0;
    virtual void setParameterEnabled(CParameter* parameter, bool enabled) = 0;

protected:
    // For the subclasses' copies: kit state, mix-in and current parameter.
    KMultiControl(const KMultiControl& source);
    // Set by the subclasses before each begin-edit, value change and end-edit.
    void setCurrentParameter(CParameter* parameter) { mCurrentParameter = parameter; }
    // The edit gesture of one of the parameters, told to the listener for
    // each parameter (the kit's own begin and end nest per control), and a
    // changed value of it.
    void beginParameterEdit(CParameter* parameter);
    void endParameterEdit(CParameter* parameter);
    void reportParameterValue(CParameter* parameter);

private:
    CParameter* mCurrentParameter = nullptr;
};
