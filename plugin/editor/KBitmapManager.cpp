/*
 * Keeps one skin image and one font per name and moves the images' tiling settings to and from
 * XML. Both maps own the reference that came with new, and callers borrow the pointers until
 * clear() gives those references up. getBitmapFont goes through getBitmap, so a font shares the
 * cached image, and readFromXML loads images the same way before it applies their settings.
 */
#include "plugin/editor/KBitmapManager.h"

#include "plugin/editor/KBitmap.h"
#include "plugin/editor/KBitmapFont.h"
#include "plugin/util/DebugLog.h"
#include "plugin/xmlprops/XmlProps.h"

#include <algorithm>
#include <cstdio>

namespace {

constexpr int kFirstElementNumber = 128;
// Insets read from a layout are kept to sizes a picture can have.
constexpr double kMaxInset = 32767;

CCoord InsetEdge(double value)
{
    // Clamping comes before the cast because a double beyond the integer's range has no defined
    // conversion; 40000 becomes 32767.
    return static_cast<CCoord>(std::clamp(value, -kMaxInset, kMaxInset));
}

} // namespace

KBitmapManager::~KBitmapManager()
{
    clear();
}

KBitmap* KBitmapManager::getBitmap(const std::string& name)
{
    if (name.empty())
        return nullptr;
    if (auto found = mBitmaps.find(name); found != mBitmaps.end())
        return found->second;
    auto* bitmap = new KBitmap(name);
    if (!bitmap->isLoaded()) {
        // Gives up the creation reference. The failure is not stored in the map, so a later call
        // with this name tries to load again.
        bitmap->forget();
        debug("getBitmap(\"%s\")... failed\n", name.c_str());
        return nullptr;
    }
    mBitmaps[name] = bitmap;
    return bitmap;
}

KBitmapFont* KBitmapManager::getBitmapFont(const std::string& name)
{
    if (name.empty())
        return nullptr;
    if (auto found = mFonts.find(name); found != mFonts.end())
        return found->second;
    KBitmap* bitmap = getBitmap(name);
    if (!bitmap)
        return nullptr;
    auto* font = new KBitmapFont(bitmap);
    mFonts[name] = font;
    return font;
}

void KBitmapManager::readFromXML(xmlNodePtr root)
{
    debug("KBitmapManager::readFromXML started");
    if (xmlNodePtr element = findXMLChild(root, "Bitmaps")) {
        for (xmlNodePtr child = element->children; child; child = child->next) {
            // Whitespace between elements arrives as text nodes, which carry no settings.
            if (child->type != XML_ELEMENT_NODE)
                continue;
            std::string name;
            (void)getXMLPropString(child, "Name", name); // no name: no bitmap, skipped below
            KBitmap* bitmap = getBitmap(name);
            if (!bitmap)
                continue;
            bool tiled = bitmap->getTiled();
            (void)getXMLPropBool(child, "Tile", tiled); // absent: the bitmap's own
            bitmap->setTiled(tiled);
            // The current inset is the starting value, so a child without a "TileInsetRect" writes
            // back what the bitmap had.
            const CRect current = bitmap->getTileInsetRect();
            XMLRect inset{double(current.left), double(current.top), double(current.right), double(current.bottom)};
            (void)getXMLRect(child, "TileInsetRect", inset); // absent: the bitmap's own
            bitmap->setTileInsetRect(
                CRect(InsetEdge(inset.left), InsetEdge(inset.top), InsetEdge(inset.right), InsetEdge(inset.bottom)));
        }
    }
    debug("KBitmapManager::readFromXML() done");
}

void KBitmapManager::writeToXML(xmlNodePtr root)
{
    xmlNodePtr element = findOrAddXMLChild(root, "Bitmaps");
    if (!element)
        return;
    int number = kFirstElementNumber;
    // The map is sorted by name, so the numbers follow name order from 128, and loading another
    // image can shift the numbers of those after it.
    for (const auto& [name, bitmap] : mBitmaps) {
        char tag[16];
        std::snprintf(tag, sizeof tag, "bmp%05d", number++);
        xmlNodePtr child = findOrAddXMLChild(element, tag);
        setXMLPropString(child, "Name", bitmap->getName());
        setXMLPropBool(child, "Tile", bitmap->getTiled());
        const CRect inset = bitmap->getTileInsetRect();
        setXMLRect(child, "TileInsetRect",
                   XMLRect{double(inset.left), double(inset.top), double(inset.right), double(inset.bottom)});
    }
}

void KBitmapManager::clear()
{
    for (auto& [name, font] : mFonts)
        font->forget();
    for (auto& [name, bitmap] : mBitmaps)
        bitmap->forget();
    // Emptying the maps drops the released pointers, so a second call, such as the destructor's
    // after an explicit clear, finds nothing to release.
    mFonts.clear();
    mBitmaps.clear();
}
