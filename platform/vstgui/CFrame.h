#pragma once
// The top view of a window: it keeps the window's picture, redraws what is
// dirty at each idle pass and receives the window's mouse input.
#include "platform/vstgui/CView.h"
#include "platform/vstgui/VSTGUIEditorInterface.h"

#include <memory>

class CFrame : public CViewContainer {
public:
    // The window and editor are carried for the caller; this kit draws into
    // an image of the frame's size.
    CFrame(const CRect& size, void* systemWindow, VSTGUIEditorInterface* editor);
    ~CFrame() override;
    bool isTypeOf(const char* type) const override;

    // Redraws the whole picture when any view is dirty; true when it drew.
    virtual bool idle();
    // The window's picture, for reading pixels back.
    CDrawContext* getContext() const { return mContext.get(); }
    int getRedrawCount() const { return mRedraws; }
    void setViewSize(const CRect& size, bool invalidate = true) override;

    void* getSystemWindow() const { return mSystemWindow; }
    VSTGUIEditorInterface* getEditor() const { return mEditor; }
    CFrame* getFrame() const override { return const_cast<CFrame*>(this); }

private:
    std::unique_ptr<CDrawContext> mContext;
    void* mSystemWindow;
    VSTGUIEditorInterface* mEditor;
    int mRedraws = 0;
};
