#pragma once
// The Installer's pane interface: a page of the installation that an
// Installer plug-in adds. The Installer calls title, didEnterPane and
// shouldExitPane on its main thread; the pane enables or disables the
// Installer's Continue and Go Back buttons. A plug-in bundle exports one
// entry, InstallerPaneCreate, that makes its pane for the Installer.
#include "platform/cocoa/NSBundle.h"
#include "platform/cocoa/NSControl.h"
#include "platform/cocoa/NSObject.h"

#include <string>

enum InstallerSectionDirection : NSInteger {
    InstallerDirectionForward = 0,
    InstallerDirectionBackward = 1,
    InstallerDirectionUndefined = 2,
};

// What the Installer offers its panes: its two buttons.
class InstallerSection {
public:
    virtual ~InstallerSection() = default;
    virtual void setNextEnabled(bool enabled) = 0;
    virtual void setPreviousEnabled(bool enabled) = 0;
};

class InstallerPane : public NSObject {
public:
    // The pane's bundle (its resources) and the Installer's section.
    InstallerPane(NSBundle* bundle, InstallerSection* section) : mBundle(bundle), mSection(section) {}

    virtual std::string title() = 0;
    virtual void didEnterPane(InstallerSectionDirection direction) = 0;
    virtual bool shouldExitPane(InstallerSectionDirection direction) = 0;

    void setNextEnabled(bool enabled) { mSection->setNextEnabled(enabled); }
    void setPreviousEnabled(bool enabled) { mSection->setPreviousEnabled(enabled); }
    NSBundle* bundle() const { return mBundle; }
    // The page's view, shown by the Installer; its subviews carry the
    // outlets' names as identifiers.
    NSView* contentView() { return &mContentView; }

private:
    NSBundle* mBundle;
    InstallerSection* mSection;
    NSView mContentView;
};

// The one export of an Installer plug-in: a new pane owned by the caller.
extern "C" {
typedef InstallerPane* (*InstallerPaneCreateProc)(NSBundle* bundle, InstallerSection* section);
}
#define kInstallerPaneCreateName "InstallerPaneCreate"
