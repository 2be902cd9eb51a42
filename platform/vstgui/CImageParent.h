#pragma once
// A parent window without a display: the handle tests and headless hosts
// open editors on. It holds the picture of the frame attached to it, which
// can be read back or written as a PNG.
#include "platform/vstgui/CGeometry.h"

#include <memory>

class CDrawContext;
class CFrame;

class CImageParent {
public:
    CImageParent();
    ~CImageParent();
    CImageParent(const CImageParent&) = delete;
    CImageParent& operator=(const CImageParent&) = delete;

    // The handle to pass as parent window.
    void* handle() { return this; }
    // True for a handle of a live image parent.
    static bool isImageParent(const void* handle);
    static CImageParent* fromHandle(void* handle);

    CFrame* getAttachedFrame() const { return mFrame; }
    // The picture the attached frame presented last (empty before).
    CCoord getWidth() const;
    CCoord getHeight() const;
    CColor getPixel(CCoord x, CCoord y) const;
    // Writes the picture as a PNG file (a macOS path below the file root).
    [[nodiscard]] bool writePNG(const char* path) const;

    // Used by the frame.
    void attach(CFrame* frame) { mFrame = frame; }
    void detach(CFrame* frame);
    void present(const CDrawContext& picture);

private:
    CFrame* mFrame = nullptr;
    std::unique_ptr<CDrawContext> mPicture;
};
