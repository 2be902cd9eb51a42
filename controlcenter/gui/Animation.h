#pragma once
// A picture bound to a parameter: frame v of a strip for the value v.
#include "controlcenter/gui/ControlEx.h"
#include "platform/vstgui/CMovieBitmap.h"

namespace Morvex::GUI {

class Animation : public CMovieBitmap, public ControlEx {
public:
    Animation(Morvex::LogicEngine::Parameter* parameter, const CRect& size, CControlListener* listener, long tag,
              int frameCount, CCoord frameHeight, CBitmap* bitmap);
    ~Animation() override;

    void draw(CDrawContext* context) override;
};

} // namespace Morvex::GUI
