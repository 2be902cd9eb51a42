// TalvoRemovalTool, in the uninstaller's bundle: the uninstaller starts it
// with administrator rights for each path it checked (PathRemoval.h).
#include "installer/uninstaller/PathRemoval.h"

int main(int argc, char* argv[]) { return RunRemovalTool(argc, argv); }
