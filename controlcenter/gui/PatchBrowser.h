#pragma once
// A page of 128 names: the value texts of a parameter for the values 0 to
// 127, in 8 columns of 16, drawn in a bitmap font.
#include "controlcenter/gui/ControlEx.h"
#include "platform/vstgui/CControl.h"

#include <memory>

namespace Morvex::GUI {

class BitmapFont;

class PatchBrowser : public CControl, public ControlEx {
public:
    PatchBrowser(Morvex::LogicEngine::Parameter* parameter, const CRect& size, CControlListener* listener, long tag,
                 CBitmap* bitmap);
    ~PatchBrowser() override;

    void draw(CDrawContext* context) override;
    const CRect& GetCell(int index) const { return mCells[index]; }

    static constexpr int kCells = 128;

private:
    std::unique_ptr<BitmapFont> mFont;
    CRect mCells[kCells];
};

} // namespace Morvex::GUI
