/*
 * Fixes the place of each cell once, at construction, and at each draw asks the parameter for the
 * text of value i and hands it to the font with cell i. Without a font bitmap nothing is drawn,
 * and without a parameter the font gets null texts.
 */
#include "controlcenter/gui/PatchBrowser.h"

#include "controlcenter/engine/Parameter.h"
#include "controlcenter/gui/BitmapFont.h"

namespace Morvex::GUI {

namespace {
constexpr int kRows = 16;
constexpr CCoord kColumnStep = 80;
constexpr CCoord kRowStep = 11;
constexpr CCoord kCellWidth = 60;
constexpr CCoord kCellHeight = 8;
} // namespace

PatchBrowser::PatchBrowser(Morvex::LogicEngine::Parameter* parameter, const CRect& size,
                           CControlListener* listener, long tag, CBitmap* bitmap)
    : CControl(size, listener, tag, nullptr), ControlEx(parameter),
      mFont(bitmap ? std::make_unique<BitmapFont>(bitmap) : nullptr)
{
    // Cells run down a column first: cell 17 has column 17 / 16 = 1 and row 17 % 16 = 1, so it
    // starts 80 right of and 11 below the control's corner.
    for (int i = 0; i < kCells; ++i) {
        const CCoord left = size.left + kColumnStep * (i / kRows);
        const CCoord top = size.top + kRowStep * (i % kRows);
        mCells[i] = CRect(left, top, left + kCellWidth, top + kCellHeight);
    }
}

PatchBrowser::~PatchBrowser() = default;

void PatchBrowser::draw(CDrawContext* context)
{
    BeforeDraw(context);
    if (mVisible && mFont) {
        for (int i = 0; i < kCells; ++i)
            mFont->drawString(context, mCells[i], mParameter ? mParameter->GetValueText(0, i) : nullptr, 0,
                              BitmapFont::kPlaceTop, GreyingAlpha());
    }
    AfterDraw(context);
}

} // namespace Morvex::GUI
