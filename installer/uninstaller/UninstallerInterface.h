#pragma once
// The uninstaller's main interface: the panel and its controls, with the
// outlets and the button's action connected.
#include "installer/uninstaller/UninstallerPanel.h"

#include <memory>

// The check box's title: what checking it removes beside the installation.
inline constexpr const char kRemoveUserDataTitle[] =
    "Also remove my settings and data, and the patch libraries, templates and settings shared by every user";

struct UninstallerInterface : NSObject {
    NSProgressIndicator spinner;
    NSButton uninstallButton;
    NSButton removeUserData;
    UninstallerPanel panel;

    UninstallerInterface();
};

// The loader NSApplicationMain calls for the main interface.
std::unique_ptr<NSObject> LoadUninstallerInterface();
