#pragma once
// A text field: clicked, it takes the text the user types (here the next
// scripted typing, ScriptedInput.h), shows it, turns it into its value
// through a text-to-value procedure when one is set, and tells its listener,
// inside one edit gesture.
#include "platform/vstgui/CTextLabel.h"

#include <string>

// Reads a value from a text; true when it did. A field whose procedure
// refuses the typed text keeps its value and text and tells nobody.
typedef bool (*CTextEditStringToValueProc)(const char* text, float& result, void* userData);

class CTextEdit : public CTextLabel {
public:
    CTextEdit(const CRect& size, CControlListener* listener, long tag, const char* text = nullptr,
              CBitmap* background = nullptr, long style = 0);
    bool isTypeOf(const char* type) const override;

    virtual void setStringToValueProc(CTextEditStringToValueProc proc, void* userData = nullptr);
    // Takes the user's typing; a cancelled edit changes nothing, and typing
    // the script holds for later ends in takeTypedText.
    void takeFocus() override;
    // The user's typing ends with the text: shown, turned into the value,
    // told to the listener inside one edit gesture (the platform field's
    // end, which a control may extend); a text the procedure refuses
    // changes nothing.
    virtual void takeTypedText(const std::string& typed);
    CMouseEventResult onMouseDown(CPoint& where, const long& buttons) override;

private:
    CTextEditStringToValueProc mStringToValue = nullptr;
    void* mStringToValueData = nullptr;
};
