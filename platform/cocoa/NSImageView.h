#pragma once
// Images read from files and the view that shows one. Nothing is drawn: an
// image keeps the file's bytes, the view the image it shows.
#include "platform/cocoa/NSControl.h"

#include <atomic>
#include <memory>
#include <string>

class NSImage : public NSObject {
public:
    // The image in the file at the macOS path; null when it cannot be read
    // or is empty.
    static std::unique_ptr<NSImage> initWithContentsOfFile(const std::string& macPath);
    const std::string& path() const { return mPath; }
    size_t size() const { return mBytes.size(); }

private:
    NSImage(std::string path, std::string bytes) : mPath(std::move(path)), mBytes(std::move(bytes)) {}
    std::string mPath;
    std::string mBytes;
};

class NSImageView : public NSControl {
public:
    void setImage(NSImage* image) { mImage = image; }
    NSImage* image() const { return mImage; }

private:
    std::atomic<NSImage*> mImage{nullptr};
};
