#pragma once
// A label that shows its parameter's value text in a bitmap font, or,
// without a font bitmap, the kit label. It never takes mouse input.
#include "controlcenter/gui/ControlEx.h"
#include "platform/vstgui/CTextLabel.h"

#include <memory>
#include <vector>

namespace Morvex::GUI {

class BitmapFont;

class TextLabel : public CTextLabel, public ControlEx {
public:
    TextLabel(Morvex::LogicEngine::Parameter* parameter, const CRect& size, CControlListener* listener, long tag,
              CBitmap* bitmap, long style, CHoriTxtAlign align);
    ~TextLabel() override;

    void draw(CDrawContext* context) override;
    // The first call makes a text buffer of that capacity; texts are cut to
    // fit it.
    virtual void setText(const char* text, int capacity);
    void setText(const char* text) override;

    BitmapFont* GetFont() const { return mFont.get(); }

private:
    std::unique_ptr<BitmapFont> mFont;
    std::vector<char> mText;
    CHoriTxtAlign mAlign;
};

} // namespace Morvex::GUI
