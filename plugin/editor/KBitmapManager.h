#pragma once
// The skin of one plug-in instance: every image loaded by name from the
// bundle's resources on first use and kept until cleared, the bitmap fonts
// made from them, and the layout's "Bitmaps" element with each image's
// tiling settings.
#include <libxml/tree.h>

#include <map>
#include <string>

class KBitmap;
class KBitmapFont;

class KBitmapManager {
public:
    KBitmapManager() = default;
    virtual ~KBitmapManager();
    KBitmapManager(const KBitmapManager&) = delete;
    KBitmapManager& operator=(const KBitmapManager&) = delete;

    // The image of that resource name, loaded on first use; null (and a
    // diagnostic line) when it does not load. The caller gets no reference.
    virtual KBitmap* getBitmap(const std::string& name);
    // The font made from the image of that name, made on first use.
    virtual KBitmapFont* getBitmapFont(const std::string& name);
    virtual const std::map<std::string, KBitmap*>& getBitmaps() const { return mBitmaps; }
    // Loads every image the root's "Bitmaps" element lists and applies its
    // "Tile" attribute and "TileInsetRect" child.
    virtual void readFromXML(xmlNodePtr root);
    // Writes every loaded image, in name order, as "bmp00128", "bmp00129", ...
    virtual void writeToXML(xmlNodePtr root);
    // Releases every image and font.
    virtual void clear();

private:
    std::map<std::string, KBitmap*> mBitmaps;
    std::map<std::string, KBitmapFont*> mFonts;
};
