/*
 * Turns the control's value into text and draws it over an optional back colour and background
 * picture. draw asks getDisplayText for the text and hands it to drawText, so a subclass can
 * replace either step. setFont handles all font references, from the constructor's default font to
 * the release in the destructor.
 */
#include "platform/vstgui/CParamDisplay.h"

#include "platform/vstgui/CBitmap.h"
#include "platform/vstgui/CDrawContext.h"

#include <cstdio>
#include <cstring>

namespace {
CFontDesc gNormalFont("Helvetica", 12);
CFontDesc gNormalFontSmall("Helvetica", 11);
CFontDesc gNormalFontSmaller("Helvetica", 10);

// The kit's own fonts live as long as the process: never counted.
bool IsKitFont(CFontRef font)
{
    return font == &gNormalFont || font == &gNormalFontSmall || font == &gNormalFontSmaller;
}
} // namespace

const CFontRef kNormalFont = &gNormalFont;
const CFontRef kNormalFontSmall = &gNormalFontSmall;
const CFontRef kNormalFontSmaller = &gNormalFontSmaller;

CParamDisplay::CParamDisplay(const CRect& size, CBitmap* background, long style)
    : CControl(size, nullptr, 0, background), mStyle(style)
{
    setFont(kNormalFontSmall);
}

CParamDisplay::~CParamDisplay()
{
    // Setting null releases a counted font and leaves a kit font alone.
    setFont(nullptr);
}

bool CParamDisplay::isTypeOf(const char* type) const
{
    return (type && std::strcmp(type, "CParamDisplay") == 0) || CControl::isTypeOf(type);
}

void CParamDisplay::setValueToStringProc(CParamDisplayValueToStringProc proc, void* userData)
{
    mValueToString = proc;
    mValueToStringData = userData;
    setDirty(true);
}

std::string CParamDisplay::getDisplayText() const
{
    char text[256] = {};
    // A missing procedure, or one that returns false, falls back to two decimals, overwriting what
    // it may have written: 0.5 becomes "0.50".
    if (!mValueToString || !mValueToString(mValue, text, mValueToStringData))
        std::snprintf(text, sizeof text, "%2.2f", static_cast<double>(mValue));
    // Ends the text even if the procedure filled all 256 bytes.
    text[255] = '\0';
    return text;
}

void CParamDisplay::setFont(CFontRef font)
{
    // The predefined fonts live for the process; others are remembered.
    if (font && !IsKitFont(font))
        font->remember();
    // The old font is released after the new one is remembered, so setting the same font again
    // cannot drop its last reference.
    if (mFont && !IsKitFont(mFont))
        mFont->forget();
    mFont = font;
    setDirty(true);
}

void CParamDisplay::drawText(CDrawContext* context, const std::string& text)
{
    if (!getTransparency()) {
        context->setFillColor(mBackColor);
        context->drawRect(mSize, kDrawFilled);
    }
    if (mBackground)
        mBackground->drawTransparent(context, mSize, CPoint());
    context->setFontColor(mFontColor);
    context->drawString(text.c_str(), mSize, mAlign);
    setDirty(false);
}

void CParamDisplay::draw(CDrawContext* context)
{
    drawText(context, getDisplayText());
}
