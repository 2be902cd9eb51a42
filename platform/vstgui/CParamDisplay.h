#pragma once
// A control that shows its value as text: through a value-to-text procedure
// when one is set, otherwise with two decimals. Back, frame and font
// colours, alignment, font and a style word.
#include "platform/vstgui/CControl.h"
#include "platform/vstgui/CFontDesc.h"

#include <string>

// Writes the text of a value into a 256-byte buffer; true when it did.
typedef bool (*CParamDisplayValueToStringProc)(float value, char utf8String[256], void* userData);

class CParamDisplay : public CControl {
public:
    CParamDisplay(const CRect& size, CBitmap* background = nullptr, long style = 0);
    ~CParamDisplay() override;
    bool isTypeOf(const char* type) const override;

    virtual void setValueToStringProc(CParamDisplayValueToStringProc proc, void* userData = nullptr);
    // The text the display shows for its value.
    virtual std::string getDisplayText() const;

    virtual void setFont(CFontRef font);
    CFontRef getFont() const { return mFont; }
    virtual void setFontColor(const CColor& color) { mFontColor = color; }
    const CColor& getFontColor() const { return mFontColor; }
    virtual void setBackColor(const CColor& color) { mBackColor = color; }
    const CColor& getBackColor() const { return mBackColor; }
    virtual void setFrameColor(const CColor& color) { mFrameColor = color; }
    const CColor& getFrameColor() const { return mFrameColor; }
    virtual void setHoriAlign(CHoriTxtAlign align) { mAlign = align; }
    CHoriTxtAlign getHoriAlign() const { return mAlign; }
    virtual void setStyle(long style) { mStyle = style; }
    long getStyle() const { return mStyle; }

    void draw(CDrawContext* context) override;

protected:
    // Back colour, background picture and the text.
    virtual void drawText(CDrawContext* context, const std::string& text);
    bool hasValueToString() const { return mValueToString != nullptr; }

    long mStyle;
    CColor mFontColor = kWhiteCColor;
    CColor mBackColor = kBlackCColor;
    CColor mFrameColor = kBlackCColor;
    CHoriTxtAlign mAlign = kCenterText;

private:
    CParamDisplayValueToStringProc mValueToString = nullptr;
    void* mValueToStringData = nullptr;
    CFontRef mFont = nullptr;
};
