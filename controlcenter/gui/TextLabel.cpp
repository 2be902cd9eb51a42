/*
 * Draws one of two texts: with a font, the parameter's value text, fetched anew at each draw;
 * without one, the kit label's own text, which is what setText changes. Both forms of setText end
 * in the kit's, by way of the buffer once that exists.
 */
#include "controlcenter/gui/TextLabel.h"

#include "controlcenter/engine/Parameter.h"
#include "controlcenter/gui/BitmapFont.h"

#include <algorithm>
#include <cstring>

namespace Morvex::GUI {

TextLabel::TextLabel(Morvex::LogicEngine::Parameter* parameter, const CRect& size, CControlListener* /*listener*/,
                     long /*tag*/, CBitmap* bitmap, long style, CHoriTxtAlign align)
    : CTextLabel(size, nullptr, bitmap, style), ControlEx(parameter),
      mFont(bitmap ? std::make_unique<BitmapFont>(bitmap) : nullptr), mAlign(align)
{
    setHoriAlign(align);
    EnableMouse(false);
}

TextLabel::~TextLabel() = default;

void TextLabel::draw(CDrawContext* context)
{
    BeforeDraw(context);
    if (mVisible) {
        if (mFont)
            mFont->drawString(context, mSize, mParameter ? mParameter->GetValueText(mInstance) : nullptr, mAlign,
                              BitmapFont::kPlaceTop, GreyingAlpha());
        else
            CTextLabel::draw(context);
    }
    AfterDraw(context);
}

void TextLabel::setText(const char* text, int capacity)
{
    // An empty buffer means that none was made yet, so a capacity given later changes nothing, and
    // without a buffer a capacity of 0 or less leaves the text uncut.
    if (mText.empty() && capacity > 0)
        mText.assign(static_cast<size_t>(capacity), '\0');
    setText(text);
}

void TextLabel::setText(const char* text)
{
    if (!text)
        return;
    if (mText.empty()) {
        CTextLabel::setText(text);
        return;
    }
    // One byte is kept for the terminator: with a capacity of 4, "Hello" becomes "Hel".
    const size_t length = std::min(std::strlen(text), mText.size() - 1);
    std::memcpy(mText.data(), text, length);
    mText[length] = '\0';
    CTextLabel::setText(mText.data());
}

} // namespace Morvex::GUI
