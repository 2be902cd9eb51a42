#pragma once
// A label: its background picture and one line of text.
#include "platform/vstgui/CControl.h"

#include <string>

class CTextLabel : public CControl {
public:
    CTextLabel(const CRect& size, const char* text = nullptr, CBitmap* background = nullptr, long style = 0);

    virtual void setText(const char* text);
    const char* getText() const { return mText.c_str(); }
    void setHoriAlign(CHoriTxtAlign align) { mAlign = align; }
    void setFontColor(const CColor& color) { mFontColor = color; }
    void setBackColor(const CColor& color) { mBackColor = color; }

    void draw(CDrawContext* context) override;

protected:
    long mStyle;

private:
    std::string mText;
    CHoriTxtAlign mAlign = kCenterText;
    CColor mFontColor = kWhiteCColor;
    CColor mBackColor = kTransparentCColor;
};
