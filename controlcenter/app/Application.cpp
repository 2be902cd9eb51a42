/*
 * Takes the application from boot-up through the window's loop to shut-down. Run reaches both ends
 * through virtual calls, so a derived class can put its own steps around them. The engine is made
 * before the window, which is handed its pointer, and is deleted after it.
 */
#include "controlcenter/app/Application.h"

#include "plugin/util/DebugLog.h"
#include "controlcenter/app/Window.h"
#include "controlcenter/engine/Core.h"
#include "platform/system/Sleep.h"
#include "plugin/util/StepLog.h"

namespace Morvex {

// After a failed boot-up nothing was shut down: the window and the engine
// go with the application.
Application::~Application()
{
    delete mMainWindow;
    delete mEngine;
}

int Application::Run(int, char**)
{
    mRunFinished = false;
    if (!Bootup(true)) {
        mRunFinished = true;
        debug("CMorvexApp bootup failed\n");
        return 1;
    }
    debug("CMorvexApp entering main runloop\n");
    // A failed loop does not end Run early: Shutdown still follows and the result stays 0.
    debugIfFailed(mMainWindow->Run(false), "Run");
    debug("CMorvexApp exiting runloop\n");
    if (!Shutdown())
        debug("CMorvexApp shutdown failed\n");
    mRunFinished = true;
    return 0;
}

void Application::Terminate()
{
    debug("CMorvexApp termination signalled\n");
    mTerminateRequested = true;
    while (!mRunFinished) {
        debug("Waiting for application to terminate...\n");
        platform::SleepMs(1);
    }
}

bool Application::Bootup(bool createWindow)
{
    debug("CMorvexApp booting up\n");
    // An engine or window that a derived class has already set is kept.
    if (!mEngine)
        mEngine = new LogicEngine::Core();
    if (!mMainWindow && createWindow) {
        debug("Creating base editor object\n");
        mMainWindow = new Window(this, mEngine);
    }
    debug("CMorvexApp booting complete\n");
    return true;
}

bool Application::Shutdown()
{
    debug("CMorvexApp shutting down\n");
    debug("Shutting down GUI\n");
    if (mMainWindow) {
        mMainWindow->Terminate();
        delete mMainWindow;
        mMainWindow = nullptr;
    }
    debug("Shutting down parameter engine\n");
    delete mEngine;
    // Null again, so the destructor deletes nothing twice and a later Bootup would make a new
    // engine.
    mEngine = nullptr;
    debug("CMorvexApp shutdown complete\n");
    return true;
}

} // namespace Morvex
