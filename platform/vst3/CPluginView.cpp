/*
 * Stores what the host tells the view and answers kResultOk for it; a derived view adds the
 * content. Interfaces other than IPlugView are left to FObject.
 */
#include "platform/vst3/CPluginView.h"

namespace Steinberg {

CPluginView::CPluginView(const ViewRect* rect)
{
    if (rect)
        mRect = *rect;
}

CPluginView::~CPluginView() = default;

tresult CPluginView::queryInterface(const TUID iid, void** obj)
{
    if (!obj)
        return kInvalidArgument;
    if (answerInterface<IPlugView>(iid, this, obj))
        return kResultOk;
    return FObject::queryInterface(iid, obj);
}

tresult CPluginView::attached(void* parent, FIDString)
{
    // Kept as a bare pointer until removed() clears it.
    mSystemWindow = parent;
    return kResultOk;
}

tresult CPluginView::removed()
{
    mSystemWindow = nullptr;
    return kResultOk;
}

tresult CPluginView::getSize(ViewRect* size)
{
    if (!size)
        return kInvalidArgument;
    *size = mRect;
    return kResultOk;
}

tresult CPluginView::onSize(ViewRect* newSize)
{
    // A null rectangle keeps the old size and still succeeds.
    if (newSize)
        mRect = *newSize;
    return kResultOk;
}

tresult CPluginView::setFrame(IPlugFrame* frame)
{
    // No reference is taken, so null simply forgets the frame.
    mPlugFrame = frame;
    return kResultOk;
}

} // namespace Steinberg
