#include "installer/uninstaller/UninstallerInterface.h"

UninstallerInterface::UninstallerInterface()
{
    uninstallButton.setTitle("Uninstall");
    removeUserData.setButtonType(NSSwitchButton);
    // The title says what checking the box adds: "rmuserfiles.sh" names the
    // user's own settings and data (in the home folder) and what every user
    // saved in the shared folders (patch libraries, remote templates, the
    // drivers' shared settings). Unchecked, only what the installation
    // placed goes ("uninstall.sh").
    removeUserData.setTitle(kRemoveUserDataTitle);
    removeUserData.setState(NSOffState);

    panel.mUninstallSpinner = &spinner;
    panel.mUninstallButton = &uninstallButton;
    panel.mRemoveUserData = &removeUserData;
    uninstallButton.setTarget(&panel);
    uninstallButton.setAction(static_cast<SEL>(&UninstallerPanel::doUninstall));
}

std::unique_ptr<NSObject> LoadUninstallerInterface()
{
    return std::make_unique<UninstallerInterface>();
}
