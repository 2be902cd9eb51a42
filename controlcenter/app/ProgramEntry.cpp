#include "controlcenter/app/ProgramEntry.h"

#include "controlcenter/app/ControlCenterApp.h"
#include "plugin/util/DebugLog.h"

int RunControlCenter()
{
    OpenLog(136);
    Morvex::Application* app = new ControlCenterApp();
    app->Run(0, nullptr);
    app->Terminate();
    const int exitCode = app->GetExitCode();
    delete app;
    CloseLog();
    return exitCode;
}
