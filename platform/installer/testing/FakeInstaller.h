#pragma once
// Test host: the Installer as far as a pane sees it. Loads an Installer
// plug-in bundle ("<name>.bundle" below the file-system root) through its
// one export, enters and leaves its pane, and records the states of
// Continue and Go Back. The main run loop runs on the calling thread when
// the test pumps it.
#include "platform/installer/InstallerPane.h"

#include <memory>
#include <string>
#include <vector>

namespace platform::installer::test {

class FakeInstaller : public InstallerSection {
public:
    FakeInstaller();
    ~FakeInstaller() override;

    // macPath: the bundle folder, e.g. "/Library/Receipts/TalvoFlasher.bundle".
    bool Load(const std::string& macPath);
    // The same with a pane made in this program (the bundle gives only its
    // resources).
    bool LoadWith(const std::string& macPath, InstallerPaneCreateProc create);
    const std::string& Error() const { return mError; }
    InstallerPane* Pane() const { return mPane.get(); }

    void Enter(InstallerSectionDirection direction) { mPane->didEnterPane(direction); }
    // The user presses Continue: true when the pane let the Installer go on.
    bool Continue();
    // The Installer quits: it deletes its page now, whatever the page is
    // doing, and serves the events the page posted (they find it gone).
    void Quit();
    // The text the page's view named `outlet` shows; empty when there is none.
    std::string Text(const std::string& outlet) const;
    // Serves the main thread's run loop once, without waiting.
    void Pump();

    void setNextEnabled(bool enabled) override;
    void setPreviousEnabled(bool enabled) override;
    // The buttons as the pane last set them (false until set).
    bool NextEnabled() const { return mNextEnabled; }
    bool PreviousEnabled() const { return mPreviousEnabled; }
    // Every change, in order: "Continue on", "Go Back off", ...
    const std::vector<std::string>& ButtonLog() const { return mButtonLog; }

private:
    void* mLibrary = nullptr;
    std::unique_ptr<NSBundle> mBundle;
    std::unique_ptr<InstallerPane> mPane;
    std::string mError;
    bool mNextEnabled = false;
    bool mPreviousEnabled = false;
    std::vector<std::string> mButtonLog;
};

} // namespace platform::installer::test
