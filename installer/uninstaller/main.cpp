// TalvoUninstaller: the panel from the main interface, then the main loop.
#include "installer/uninstaller/UninstallerInterface.h"
#include "platform/cocoa/NSApplication.h"

int main(int argc, const char* argv[])
{
    platform::cocoa::SetMainInterface(LoadUninstallerInterface);
    return NSApplicationMain(argc, argv);
}
