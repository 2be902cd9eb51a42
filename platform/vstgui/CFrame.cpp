#include "platform/vstgui/CFrame.h"

#include "platform/vstgui/CDrawContext.h"

#include <cstring>

CFrame::CFrame(const CRect& size, void* systemWindow, VSTGUIEditorInterface* editor)
    : CViewContainer(size, nullptr), mContext(std::make_unique<CDrawContext>(size.width(), size.height())),
      mSystemWindow(systemWindow), mEditor(editor)
{
}

CFrame::~CFrame() = default;

void CFrame::setViewSize(const CRect& size, bool invalidate)
{
    CViewContainer::setViewSize(size, invalidate);
    mContext = std::make_unique<CDrawContext>(size.width(), size.height());
    setDirty(true);
}

bool CFrame::idle()
{
    if (!isDirty())
        return false;
    // The frame's own rectangle is the window: draw it at the origin.
    mContext->setOffset(CPoint(-mSize.left, -mSize.top));
    mContext->resetClipRect();
    draw(mContext.get());
    ++mRedraws;
    return true;
}

bool CFrame::isTypeOf(const char* type) const
{
    return (type && std::strcmp(type, "CFrame") == 0) || CViewContainer::isTypeOf(type);
}
