#pragma once
// A repeating timer on the main run loop: while started it notifies its
// target with kMsgTimer every period.
#include "platform/vstgui/CBaseObject.h"

typedef struct __CFRunLoopTimer* CFRunLoopTimerRef;

class CVSTGUITimer : public CBaseObject {
public:
    static const char* const kMsgTimer; // "timer fired"

    // The target is not remembered: it outlives the timer.
    CVSTGUITimer(CBaseObject* target, int fireTimeMs);
    ~CVSTGUITimer() override;

    // First notification one period after the start.
    [[nodiscard]] virtual bool start();
    [[nodiscard]] virtual bool stop();
    bool isRunning() const { return mTimer != nullptr; }
    int getFireTime() const { return mFireTime; }

private:
    static void fired(CFRunLoopTimerRef timer, void* info);

    CBaseObject* mTarget;
    int mFireTime;
    CFRunLoopTimerRef mTimer = nullptr;
};
