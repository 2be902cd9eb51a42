/*
 * Reads a whole file into memory as an image, without decoding it.
 */
#include "platform/cocoa/NSImageView.h"
#include "platform/system/FileRoot.h"

#include <fstream>
#include <sstream>

std::unique_ptr<NSImage> NSImage::initWithContentsOfFile(const std::string& macPath)
{
    if (macPath.empty())
        return nullptr;
    std::ifstream file(platform::fs::Host(macPath), std::ios::binary);
    if (!file)
        return nullptr;
    std::ostringstream bytes;
    bytes << file.rdbuf();
    // An empty file counts as unreadable, so an image made here has at least one byte.
    if (bytes.str().empty())
        return nullptr;
    // std::make_unique could not reach the private constructor.
    return std::unique_ptr<NSImage>(new NSImage(macPath, bytes.str()));
}
