/*
 * Picks the bitmap font and alpha for a control's text and draws one line of it, clipped to what a
 * tiled background's inset leaves of the rectangle.
 */
#include "plugin/editor/KSkinText.h"

#include "plugin/editor/KBitmap.h"
#include "plugin/editor/KBitmapFont.h"
#include "plugin/editor/KControlEx.h"
#include "platform/vstgui/CDrawContext.h"

int32_t SkinTextAlign(CHoriTxtAlign align)
{
    return align == kLeftText ? 0 : align == kRightText ? 2 : 1;
}

void DrawSkinText(const KBitmapFont& font, CDrawContext* context, const CBitmap* background, const CRect& rect,
                  const std::string& text, int32_t h, int32_t v, float alpha)
{
    CRect textRect = rect;
    const auto* skin = dynamic_cast<const KBitmap*>(background);
    if (skin && skin->getTiled()) {
        const CRect inset = skin->getTileInsetRect();
        textRect = CRect(rect.left + inset.left, rect.top + inset.top, rect.right - inset.right,
                         rect.bottom - inset.bottom);
    }
    // The text clip is cut down to the clip already in force, so the text cannot spill outside the
    // area being painted; the old clip is put back at the end.
    CRect saved;
    context->getClipRect(saved);
    CRect clip = textRect;
    clip.bound(saved);
    context->setClipRect(clip);
    font.drawString(context, textRect, text.c_str(), h, v, alpha);
    context->setClipRect(saved);
}

KBitmapFont* ControlTextFont(const KControlEx& control, bool mouseEnabled, float& alpha)
{
    constexpr float kDisabledAlpha = 95.f / 255.f;
    alpha = 1.f;
    KBitmapFont* font = control.getRoleFont(kRoleControlFont);
    if (mouseEnabled)
        return font;
    if (KBitmapFont* disabled = control.getRoleFont(kRoleDisabledFont))
        return disabled;
    // Without a disabled font the normal one serves at 95/255, about 0.37; it may be null.
    alpha = kDisabledAlpha;
    return font;
}
