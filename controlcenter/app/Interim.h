#pragma once
// What the next stage of the application builds, reached through one file
// until then: the ROM target's patch list parameter and the service mode's
// information window. Every body of
// Interim.cpp is marked INTERIM.
#include "controlcenter/engine/Parameter.h"

// The service mode's information window.
void DisplaySuperSecretText();

// The patch names of one bank of the repository as a parameter's value texts.
class RepoParameter : public Morvex::LogicEngine::Parameter {
public:
    // Shows that bank's patches.
    void SetBank(int bank);
    int GetBank() const { return mBank; }

private:
    int mBank = -1;
};

class ControlCenterApp;

// The operations' task objects: each runs one operation on the main thread
// and returns its TaskResult.
class CCInterimTask {
public:
    CCInterimTask(ControlCenterApp* app, const char* name, bool installs = false)
        : mApp(app), mName(name), mInstalls(installs)
    {
    }
    int Run();
    void SetSuperSecretInstallMode(bool on) { mSuperSecretInstallMode = on; }

protected:
    ControlCenterApp* mApp;
    const char* mName;
    bool mInstalls; // an installing task marks the installation finished, whatever its result
    bool mSuperSecretInstallMode = false;
};

#define TALVO_INTERIM_TASK(Name, installs)                                                                             \
    class Name : public CCInterimTask {                                                                                \
    public:                                                                                                            \
        explicit Name(ControlCenterApp* app) : CCInterimTask(app, #Name, installs) {}                                  \
    }
TALVO_INTERIM_TASK(CCBackupThread, false);
TALVO_INTERIM_TASK(CCRestoreThread, false);
TALVO_INTERIM_TASK(CCInstallThread, true);
TALVO_INTERIM_TASK(CCInstallFromBinfilesTask, true);
TALVO_INTERIM_TASK(CCBurnROMThread, false);
TALVO_INTERIM_TASK(CCFactoryRestoreThread, true);
TALVO_INTERIM_TASK(CCSetNameThread, false);
#undef TALVO_INTERIM_TASK
