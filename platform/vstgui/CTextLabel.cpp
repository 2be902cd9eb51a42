/*
 * Keeps its own copy of one line of text and passes it to the inherited drawing on each draw.
 */
#include "platform/vstgui/CTextLabel.h"

#include <cstring>

CTextLabel::CTextLabel(const CRect& size, const char* text, CBitmap* background, long style)
    : CParamDisplay(size, background, style)
{
    mBackColor = kTransparentCColor;
    setText(text);
}

bool CTextLabel::isTypeOf(const char* type) const
{
    return (type && std::strcmp(type, "CTextLabel") == 0) || CParamDisplay::isTypeOf(type);
}

void CTextLabel::setText(const char* text)
{
    // Null becomes an empty text, since a std::string must not be assigned a null pointer.
    mText = text ? text : "";
    setDirty(true);
}

void CTextLabel::draw(CDrawContext* context)
{
    drawText(context, mText);
}
