#include "platform/vstgui/CTextLabel.h"

#include "platform/vstgui/CBitmap.h"
#include "platform/vstgui/CDrawContext.h"

CTextLabel::CTextLabel(const CRect& size, const char* text, CBitmap* background, long style)
    : CControl(size, nullptr, 0, background), mStyle(style)
{
    setText(text);
}

void CTextLabel::setText(const char* text)
{
    mText = text ? text : "";
    setDirty(true);
}

void CTextLabel::draw(CDrawContext* context)
{
    context->setFillColor(mBackColor);
    context->drawRect(mSize, kDrawFilled);
    if (mBackground)
        mBackground->drawTransparent(context, mSize, CPoint());
    context->setFontColor(mFontColor);
    context->drawString(mText.c_str(), mSize, mAlign);
    setDirty(false);
}
