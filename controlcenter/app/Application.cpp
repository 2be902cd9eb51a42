#include "controlcenter/app/Application.h"

#include "controlcenter/app/AppLog.h"
#include "controlcenter/app/Window.h"
#include "controlcenter/engine/Core.h"
#include "platform/system/Sleep.h"

namespace Morvex {

Application::~Application() = default;

int Application::Run(int, char**)
{
    mRunFinished = false;
    if (!Bootup(true)) {
        mRunFinished = true;
        AppLog("CMorvexApp bootup failed\n");
        return 1;
    }
    AppLog("CMorvexApp entering main runloop\n");
    mMainWindow->Run(false);
    AppLog("CMorvexApp exiting runloop\n");
    if (!Shutdown())
        AppLog("CMorvexApp shutdown failed\n");
    mRunFinished = true;
    return 0;
}

void Application::Terminate()
{
    AppLog("CMorvexApp termination signalled\n");
    mTerminateRequested = true;
    while (!mRunFinished) {
        AppLog("Waiting for application to terminate...\n");
        platform::SleepMs(1);
    }
}

bool Application::Bootup(bool createWindow)
{
    AppLog("CMorvexApp booting up\n");
    if (!mEngine)
        mEngine = new LogicEngine::Core();
    if (!mMainWindow && createWindow) {
        AppLog("Creating base editor object\n");
        mMainWindow = new Window(this, mEngine);
    }
    AppLog("CMorvexApp booting complete\n");
    return true;
}

bool Application::Shutdown()
{
    AppLog("CMorvexApp shutting down\n");
    AppLog("Shutting down GUI\n");
    if (mMainWindow) {
        mMainWindow->Terminate();
        delete mMainWindow;
        mMainWindow = nullptr;
    }
    AppLog("Shutting down parameter engine\n");
    delete mEngine;
    mEngine = nullptr;
    AppLog("CMorvexApp shutdown complete\n");
    return true;
}

} // namespace Morvex
