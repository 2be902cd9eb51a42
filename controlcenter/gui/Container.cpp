/*
 * Gates a container's painting on its visibility. Both drawing paths run BeforeDraw first, even
 * while hidden, so the enabled and mouse state stay current; only then does CViewContainer paint,
 * and AfterDraw is not called here.
 */
#include "controlcenter/gui/Container.h"

namespace Morvex::GUI {

Container::Container(Morvex::LogicEngine::Parameter* parameter, const CRect& size, CFrame* frame,
                     CBitmap* background)
    : CViewContainer(size, frame, background), ControlEx(parameter)
{
    setMouseEnabled(true);
}

Container::~Container() = default;

void Container::draw(CDrawContext* context)
{
    BeforeDraw(context);
    if (mVisible)
        CViewContainer::draw(context);
}

void Container::drawRect(CDrawContext* context, const CRect& updateRect)
{
    BeforeDraw(context);
    if (mVisible)
        CViewContainer::drawRect(context, updateRect);
}

bool Container::isDirty() const
{
    return mVisible && CViewContainer::isDirty();
}

} // namespace Morvex::GUI
