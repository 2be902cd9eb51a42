#pragma once
// A Cocoa view that an editor's frame opens in: it keeps the frame's
// picture (a kit image parent) and writes it as a PNG. Views that host a
// plug-in editor derive from it and hand parentHandle() to the editor.
#include "platform/cocoa/NSControl.h"
#include "platform/vstgui/CImageParent.h"

class CImageParentView : public NSControl {
public:
    void* parentHandle() { return mParent.handle(); }
    const CImageParent& picture() const { return mParent; }
    [[nodiscard]] bool writePNG(const char* path) const override { return mParent.writePNG(path); }

private:
    CImageParent mParent;
};
