#pragma once
// The uninstaller's main interface: the panel and its controls, with the
// outlets and the button's action connected.
#include "installer/uninstaller/UninstallerPanel.h"

#include <memory>

struct UninstallerInterface : NSObject {
    NSProgressIndicator spinner;
    NSButton uninstallButton;
    NSButton removeUserData;
    UninstallerPanel panel;

    UninstallerInterface();
};

// The loader NSApplicationMain calls for the main interface.
std::unique_ptr<NSObject> LoadUninstallerInterface();
