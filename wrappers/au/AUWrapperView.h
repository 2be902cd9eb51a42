#pragma once
// The Audio Unit's Cocoa view: a factory class the host loads by name from
// the wrapper's bundle, and the view it makes, which opens the core's
// editor inside itself and takes the editor frame's size.
//
// What the host names, the view acts on (each row tested in tests/ViewTest.cpp):
// | host act                  | acts on                                          |
// |---------------------------|--------------------------------------------------|
// | a view made for the unit  | the unit's core now: its editor opens in this    |
// |                           | view (moved here from an earlier view)           |
// | the view released         | the editor only while its frame is in this view: |
// |                           | not one a later view shows, nor one that went    |
// |                           | with a unit disposed of first                    |
#include "platform/audiounit/AudioUnitTypes.h"
#include "platform/cocoa/AUCocoaUIBase.h"
#include "platform/corefoundation/CFBundle.h"
#include "platform/vstgui/CImageParentView.h"

class AEffEditor;
class CFrame;

class Talvo_ZN_Cocoa_AUViewFactory_Version_1 : public NSObject, public AUCocoaUIBase {
public:
    unsigned interfaceVersion() override { return 0; }
    NSView* uiViewForAudioUnit(AudioUnit unit, NSSize preferredSize) override;
    std::string description() override { return "Cocoa View"; }
    void* conformsToProtocol(const char* protocol) override;
};

class Talvo_ZN_Cocoa_NSViewWrapperForAU_Version_1 : public CImageParentView {
public:
    // False (the caller's nil) when the wrapper's bundle cannot be found.
    [[nodiscard]] bool initWithAudioUnit(AudioUnit unit, NSSize preferredSize);
    void setFrame(NSRect frame) override { CImageParentView::setFrame(frame); }
    BOOL isFlipped() override { return YES; }
    void viewDidMoveToSuperview() override {}
    // The view goes away: the editor it opened closes (its parent is gone)
    // while its frame is still in this view; a later view opens it again.
    // The editor is reached only through the frame this view shows: a host
    // may dispose of the unit (and the core with its editor, whose frame
    // leaves this view as it goes) before it releases the view.
    ~Talvo_ZN_Cocoa_NSViewWrapperForAU_Version_1() override;

private:
    [[maybe_unused]] AudioUnit audioUnit = nullptr; // declared, never set
    AEffEditor* mEditor = nullptr;
    CFrame* mEditorFrame = nullptr; // the editor's frame when it opened here; compared, never followed
    CFBundleRef mBundle = nullptr;
    double mGuiWidth = 0.0;
    double mGuiHeight = 0.0;
};
