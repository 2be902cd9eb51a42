/*
 * Draws a control into an offscreen image that is kept between frames. Each visible frame first
 * checks whether the background changed or the image no longer fits, redraws the image only if
 * mDirty is set, and then copies it to the context. The image's flag and the view's dirty state
 * are separate, and changed sets both.
 */
#include "plugin/editor/KDrawnControl.h"

#include "platform/vstgui/CBitmap.h"
#include "platform/vstgui/CDrawContext.h"

KDrawnControl::KDrawnControl(const CRect& size, CControlListener* listener, long tag, CBitmap* background)
    : KMultiControl(size, listener, tag, background)
{
}

// Copies only the base, so mOffscreen starts as null; sharing the source's pointer would make both
// destructors forget the same image.
KDrawnControl::KDrawnControl(const KDrawnControl& source) : KMultiControl(source) {}

KDrawnControl::~KDrawnControl()
{
    if (mOffscreen)
        mOffscreen->forget();
}

void KDrawnControl::changed()
{
    mDirty = true;
    setDirty(true);
}

void KDrawnControl::draw(CDrawContext* context)
{
    if (!KControlEx::isVisible()) {
        setDirty(false);
        return;
    }
    CBitmap* before = mBackground;
    updateBackground();
    if (mBackground != before)
        mDirty = true;
    // Runs before dropsImage is asked, so a control's answer can depend on what it has just
    // prepared.
    prepareImages();
    if (mOffscreen &&
        (dropsImage() || mOffscreen->getWidth() != mSize.width() || mOffscreen->getHeight() != mSize.height())) {
        mOffscreen->forget();
        mOffscreen = nullptr;
    }
    if (!mOffscreen) {
        mOffscreen = new COffscreenContext(mSize.width(), mSize.height(), kTransparentCColor);
        mDirty = true;
    }
    if (mDirty) {
        mOffscreen->beginDraw();
        drawImage(mOffscreen, CRect(0, 0, mSize.width(), mSize.height()));
        mOffscreen->endDraw();
        mDirty = false;
    }
    mOffscreen->copyFrom(context, mSize);
    continueFade();
    setDirty(false);
}
