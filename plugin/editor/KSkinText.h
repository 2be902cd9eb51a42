#pragma once
// One line of a control's text in a skin's bitmap font: inside the rectangle,
// shrunk by the tile inset of a tiled skin background, clipped to it.
#include "platform/vstgui/CGeometry.h"

#include <cstdint>
#include <string>

class CBitmap;
class CDrawContext;
class KBitmapFont;
class KControlEx;

// The kit's horizontal alignment as DrawSkinText's h: 0 left, 1 centre,
// 2 right.
int32_t SkinTextAlign(CHoriTxtAlign align);

// h and v as KBitmapFont::drawString takes them.
void DrawSkinText(const KBitmapFont& font, CDrawContext* context, const CBitmap* background, const CRect& rect,
                  const std::string& text, int32_t h, int32_t v, float alpha);

// The skin font of a control's text: "ControlFont"; while the view takes no
// mouse input "DisabledFont" when the skin has one, else "ControlFont" at
// the disabled alpha. Null without a font; alpha is what to draw with.
KBitmapFont* ControlTextFont(const KControlEx& control, bool mouseEnabled, float& alpha);
