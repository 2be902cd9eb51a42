/*
 * Plays the Installer's part for a single pane: it opens a plug-in bundle, gets the pane from the
 * exported create function and passes itself in as the section whose button changes it records.
 * Load finds the binary and then ends in LoadWith, which also serves panes built into the program.
 * One of them must succeed before Continue, which uses the pane unchecked, whereas Text answers an
 * empty string without one. Quit deletes the pane first and pumps the main loop afterwards.
 */
#include "platform/installer/testing/FakeInstaller.h"

#include "platform/cocoa/NSApplication.h"
#include "platform/corefoundation/CFRunLoop.h"
#include "platform/system/FileRoot.h"

#include <dlfcn.h>

namespace platform::installer::test {

// The Installer's main loop serves the events its panes post.
FakeInstaller::FakeInstaller() { platform::cocoa::ServeEventsOnMainLoop(true); }

FakeInstaller::~FakeInstaller()
{
    // Quit pumps the main loop, so it has to run while that loop still serves events.
    Quit();
    platform::cocoa::ServeEventsOnMainLoop(false);
    // The plug-in stays loaded, as the Installer keeps it for its whole run.
}

bool FakeInstaller::Load(const std::string& macPath)
{
    mBundle = NSBundle::bundleWithPath(macPath);
    if (!mBundle) {
        mError = "no bundle at " + macPath;
        return false;
    }
    std::string name = macPath.substr(macPath.find_last_of('/') + 1);
    // "/Library/A.bundle" gives "A", so the binary is Contents/MacOS/A inside the bundle. A name
    // without the suffix stays whole, because rfind then returns npos.
    name = name.substr(0, name.rfind(".bundle"));
    const std::string binary = platform::fs::Host(macPath + "/Contents/MacOS/" + name);
    mLibrary = dlopen(binary.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (!mLibrary) {
        const char* error = dlerror();
        mError = error ? error : "dlopen failed";
        return false;
    }
    auto create = reinterpret_cast<InstallerPaneCreateProc>(dlsym(mLibrary, kInstallerPaneCreateName));
    if (!create) {
        mError = "the bundle does not export " kInstallerPaneCreateName;
        return false;
    }
    return LoadWith(macPath, create);
}

bool FakeInstaller::LoadWith(const std::string& macPath, InstallerPaneCreateProc create)
{
    if (!mBundle)
        mBundle = NSBundle::bundleWithPath(macPath);
    if (!mBundle) {
        mError = "no bundle at " + macPath;
        return false;
    }
    mPane.reset(create(mBundle.get(), this));
    if (!mPane) {
        mError = "the bundle made no pane";
        return false;
    }
    return true;
}

// A disabled Continue button answers false without asking the pane.
bool FakeInstaller::Continue() { return mNextEnabled && mPane->shouldExitPane(InstallerDirectionForward); }

void FakeInstaller::Quit()
{
    mPane.reset();
    Pump(); // events the pane posted find it gone
}

std::string FakeInstaller::Text(const std::string& outlet) const
{
    if (!mPane)
        return {};
    for (NSView* view : mPane->contentView()->subviews())
        if (view->identifier() == outlet)
            return view->stringValue();
    return {};
}

void FakeInstaller::Pump() { CFRunLoopRunInMode(kCFRunLoopDefaultMode, 0, false); }

void FakeInstaller::setNextEnabled(bool enabled)
{
    mNextEnabled = enabled;
    mButtonLog.push_back(std::string("Continue ") + (enabled ? "on" : "off"));
}

void FakeInstaller::setPreviousEnabled(bool enabled)
{
    mPreviousEnabled = enabled;
    mButtonLog.push_back(std::string("Go Back ") + (enabled ? "on" : "off"));
}

} // namespace platform::installer::test
