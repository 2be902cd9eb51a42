// INTERIM: bodies that the next stage of the application replaces; this
// file goes with it.
#include "controlcenter/app/Interim.h"

#include "plugin/util/DebugLog.h"

// INTERIM: keeps the bank; the repository's patch names are not read yet.
void RepoParameter::SetBank(int bank)
{
    mBank = bank;
    debug("INTERIM: RepoParameter::SetBank(%d) shows no patch names yet\n", bank);
}

// INTERIM: the window is not built yet; the text goes to the debug log.
void DisplaySuperSecretText() { debug("INTERIM: service mode: no sound banks will be installed\n"); }
