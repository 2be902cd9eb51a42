#pragma once
// The progress sheet every boot and task shows on the main window: a
// headline, a details line, a bar that a 0.1 s timer refreshes from the
// application's progress level, and the emblem. Each Start makes a new
// sheet; Stop ends the one made by the last Start.
#include "platform/carbon/Controls.h"

class ControlCenterApp;

class CCProgressWindow {
public:
    explicit CCProgressWindow(ControlCenterApp* app);
    ~CCProgressWindow();
    CCProgressWindow(const CCProgressWindow&) = delete;
    CCProgressWindow& operator=(const CCProgressWindow&) = delete;

    // keepBar false: the bar is switched to a determinate, animated one;
    // true keeps the description's settings. A null headline leaves it.
    void Start(bool keepBar, const char* headline);
    void Stop();
    // At most 48 characters each.
    void SetHeadline(const char* text);
    void SetDetails(const char* text);
    // The bar follows the application's progress level.
    void Idle();

    bool IsRunning() const { return mRunning; }
    bool IsStopped() const { return mStopped; }
    int GetShownValue() const { return mShownValue; }
    WindowRef GetWindow() const { return mWindow; }

private:
    ControlCenterApp* mApp;
    bool mRunning = false;
    bool mStopped = false;
    int mShownValue = 0;
    WindowRef mWindow = nullptr;
    EventLoopTimerRef mTimer = nullptr;
    ControlRef mHeadline = nullptr;
    ControlRef mDetails = nullptr;
    ControlRef mBar = nullptr;
    ControlRef mPicture = nullptr;
};

void CCProgressWindowIdleTimerProc(EventLoopTimerRef timer, void* window);
