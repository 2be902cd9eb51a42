// The TalvoFlasher Installer plug-in's one export: the Installer makes the
// firmware update page through it.
#include "installer/pane/TalvoFlasherPane.h"

extern "C" __attribute__((visibility("default"))) InstallerPane* InstallerPaneCreate(NSBundle* bundle,
                                                                                     InstallerSection* section)
{
    return new installer::TalvoFlasherPane(bundle, section);
}
