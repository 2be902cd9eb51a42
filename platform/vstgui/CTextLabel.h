#pragma once
// A label: its background picture and one line of fixed text.
#include "platform/vstgui/CParamDisplay.h"

#include <string>

class CTextLabel : public CParamDisplay {
public:
    CTextLabel(const CRect& size, const char* text = nullptr, CBitmap* background = nullptr, long style = 0);
    bool isTypeOf(const char* type) const override;

    virtual void setText(const char* text);
    const char* getText() const { return mText.c_str(); }

    void draw(CDrawContext* context) override;

private:
    std::string mText;
};
