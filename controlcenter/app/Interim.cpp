// INTERIM: bodies that the next stage of the application replaces; this
// file goes with it.
#include "controlcenter/app/Interim.h"

#include "controlcenter/app/ControlCenterApp.h"
#include "controlcenter/engine/Core.h"
#include "plugin/util/DebugLog.h"

// INTERIM: keeps the bank; the repository's patch names are not read yet.
void RepoParameter::SetBank(int bank)
{
    mBank = bank;
    debug("INTERIM: RepoParameter::SetBank(%d) shows no patch names yet\n", bank);
}

// INTERIM: the window is not built yet; the text goes to the debug log.
void DisplaySuperSecretText() { debug("INTERIM: service mode: no sound banks will be installed\n"); }

// INTERIM: the operation is not built yet; it fails.
int CCInterimTask::Run()
{
    debug("INTERIM: %s::Run%s is not built yet\n", mName, mSuperSecretInstallMode ? " (service mode)" : "");
    if (mInstalls)
        if (auto* finished = mApp->GetEngine()->GetParameter("ControlCenter/TalvoZN/InstallFinished"))
            finished->SetValue(0, 1, 0);
    return -1; // kTaskFailed
}
