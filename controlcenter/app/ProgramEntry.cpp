/*
 * Runs the application once; a failed Run is only logged, and the exit code is read before the
 * object is deleted.
 */
#include "controlcenter/app/ProgramEntry.h"

#include "controlcenter/app/ControlCenterApp.h"
#include "plugin/util/DebugLog.h"
#include "plugin/util/StepLog.h"

int RunControlCenter()
{
    OpenLog(136);
    Morvex::Application* app = new ControlCenterApp();
    debugIfFailed(app->Run(0, nullptr), "Run");
    app->Terminate();
    const int exitCode = app->GetExitCode();
    delete app;
    CloseLog();
    return exitCode;
}
