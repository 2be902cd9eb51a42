/*
 * Draws test pictures into an offscreen context and saves them as PNG files below the file root.
 */
#include "platform/vstgui/testing/TestPictures.h"
#include "platform/system/testing/SetupStep.h"

#include "platform/system/FileRoot.h"

#include <cairo.h>
#include <sys/stat.h>

namespace platform::vstgui::test {

Picture::Picture(CCoord width, CCoord height, const CColor& background) : mContext(std::make_unique<COffscreenContext>(width, height, background)) {}

Picture& Picture::Fill(const CRect& rect, const CColor& color)
{
    // Replace the pixels, so a transparent colour clears them.
    cairo_t* cr = mContext->getCairo();
    // Saving and restoring keeps the SOURCE operator and the colour out of later drawing on the
    // same context.
    cairo_save(cr);
    cairo_set_operator(cr, CAIRO_OPERATOR_SOURCE);
    cairo_set_source_rgba(cr, color.red / 255.0, color.green / 255.0, color.blue / 255.0, color.alpha / 255.0);
    cairo_rectangle(cr, rect.left, rect.top, rect.width(), rect.height());
    cairo_fill(cr);
    cairo_restore(cr);
    return *this;
}

bool Picture::Save(const std::string& macPath) const
{
    // The search starts at 1 to skip the leading slash: "/pics/two.png" makes "/pics",
    // "/strip.png" makes no folder.
    for (size_t slash = macPath.find('/', 1); slash != std::string::npos; slash = macPath.find('/', slash + 1))
        (void)platform::fs::mkdir(macPath.substr(0, slash).c_str(), 0755); // there already, or not: writePNG answers
    return mContext->writePNG(macPath.c_str());
}

} // namespace platform::vstgui::test
