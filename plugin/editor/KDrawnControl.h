#pragma once
// The base of the editor's controls that draw themselves into an offscreen
// image of their size and are edited by dragging (the envelopes, the XY
// shapes, the step sequencer): the redraw flag, the image, the frame that
// shows it, and the binding of their many parameters to slots of their
// items (stages, steps).
#include "plugin/editor/KMultiControl.h"

#include <cstddef>
#include <vector>

class COffscreenContext;

class KDrawnControl : public KMultiControl {
public:
    KDrawnControl(const CRect& size, CControlListener* listener, long tag, CBitmap* background);
    ~KDrawnControl() override;

    // The offscreen image waits to be redrawn.
    bool needsRedraw() const { return mDirty; }
    void markForRedraw() { mDirty = true; }

    // Hidden, nothing is drawn. Otherwise the image is drawn anew when it
    // is new (first frame, size changed, dropped), marked for redraw, or the
    // background changed, and then copied into the context.
    void draw(CDrawContext* context) override;
    void setVisible(bool visible) override { KControlEx::setVisible(visible); }
    using KControlEx::isVisible;

protected:
    // A copy has no image of its own: it draws anew.
    KDrawnControl(const KDrawnControl& source);

    // Marks the image and the view for drawing.
    void changed();
    // The whole image (rect at 0, 0 of the control's size), erased first by
    // the control.
    virtual void drawImage(COffscreenContext* image, const CRect& rect) = 0;
    // Before each frame: the further images drawing uses. None by default.
    virtual void prepareImages() {}
    // The image is dropped and made anew this frame. Never by default.
    virtual bool dropsImage() const { return false; }

    // Sets (item.*values)[slot] = value for every slot of every item whose
    // (item.*slots)[slot] is `parameter`, and marks the control changed when
    // one was. A null parameter binds nothing.
    template <class Item, size_t N, class T>
    void setBound(std::vector<Item>& items, CParameter* parameter, CParameter* (Item::*slots)[N], T (Item::*values)[N],
                  T value)
    {
        bool matched = false;
        for (Item& item : items)
            for (size_t slot = 0; parameter && slot < N; ++slot)
                if ((item.*slots)[slot] == parameter) {
                    (item.*values)[slot] = value;
                    matched = true;
                }
        if (matched)
            changed();
    }

    bool mDirty = true;
    COffscreenContext* mOffscreen = nullptr;
};
