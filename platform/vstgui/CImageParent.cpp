/*
 * Keeps a registry of live objects, so that a raw window handle can be tested before it is cast,
 * and holds its own copy of the picture presented last. The constructor and destructor add and
 * remove the address under the mutex that the handle test also takes. Size and pixel queries read
 * the copy and give zeros until the first present.
 */
#include "platform/vstgui/CImageParent.h"

#include "platform/vstgui/CDrawContext.h"
#include "platform/vstgui/CFrame.h"

#include <cairo.h>

#include <mutex>
#include <set>

namespace {

// The live image parents: a handle is one only while it is in this set.
std::set<const void*>& Live()
{
    static std::set<const void*> live;
    return live;
}
std::mutex gLiveMutex;

} // namespace

CImageParent::CImageParent()
{
    std::lock_guard<std::mutex> lock(gLiveMutex);
    Live().insert(this);
}

CImageParent::~CImageParent()
{
    // Closed while the address is still registered and before the mutex is taken: the mutex is not
    // recursive, so a handle test made during the close would deadlock under it.
    if (mFrame)
        mFrame->close();
    std::lock_guard<std::mutex> lock(gLiveMutex);
    Live().erase(this);
}

bool CImageParent::isImageParent(const void* handle)
{
    std::lock_guard<std::mutex> lock(gLiveMutex);
    return handle && Live().count(handle) > 0;
}

CImageParent* CImageParent::fromHandle(void* handle)
{
    return isImageParent(handle) ? static_cast<CImageParent*>(handle) : nullptr;
}

void CImageParent::detach(CFrame* frame)
{
    // A frame that is not the attached one leaves the attachment alone.
    if (mFrame == frame)
        mFrame = nullptr;
}

CCoord CImageParent::getWidth() const { return mPicture ? mPicture->getWidth() : 0; }
CCoord CImageParent::getHeight() const { return mPicture ? mPicture->getHeight() : 0; }

CColor CImageParent::getPixel(CCoord x, CCoord y) const
{
    return mPicture ? mPicture->getPoint(CPoint(x, y)) : CColor{0, 0, 0, 0};
}

bool CImageParent::writePNG(const char* path) const
{
    return mPicture && mPicture->writePNG(path);
}

void CImageParent::present(const CDrawContext& picture)
{
    if (!mPicture || mPicture->getWidth() != picture.getWidth() || mPicture->getHeight() != picture.getHeight())
        mPicture = std::make_unique<CDrawContext>(picture.getWidth(), picture.getHeight());
    cairo_surface_flush(picture.getSurface());
    cairo_t* cr = cairo_create(mPicture->getSurface());
    // SOURCE replaces the old pixels, alpha included; the default operator would blend a
    // translucent picture over the previous one.
    cairo_set_operator(cr, CAIRO_OPERATOR_SOURCE);
    cairo_set_source_surface(cr, picture.getSurface(), 0, 0);
    cairo_paint(cr);
    cairo_destroy(cr);
    cairo_surface_mark_dirty(mPicture->getSurface());
}
