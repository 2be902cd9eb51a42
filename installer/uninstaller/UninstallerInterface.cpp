#include "installer/uninstaller/UninstallerInterface.h"

UninstallerInterface::UninstallerInterface()
{
    uninstallButton.setTitle("Uninstall");
    removeUserData.setButtonType(NSSwitchButton);
    removeUserData.setTitle("Also remove my settings and user data");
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
