#pragma once
// Test support: the application whose idle tick calls a script with the
// time since its first tick; the boot machine stays out of the way.
#include "controlcenter/app/ControlCenterApp.h"
#include "controlcenter/app/Window.h"
#include "controlcenter/engine/Core.h"
#include "platform/system/HostClock.h"

#include <functional>

namespace apptest {

class ScriptedWindowApp : public ControlCenterApp {
public:
    std::function<void(uint64_t elapsedMs)> script;
    void Idle() override
    {
        if (!mStart)
            mStart = platform::clock::Now();
        script((platform::clock::Now() - mStart) / platform::clock::kNsPerMs);
    }
    WindowRef Window() const { return GetMainWindow()->GetWindowRef(); }
    Morvex::LogicEngine::Parameter* P(const char* path) { return GetEngine()->GetParameter(path); }

private:
    uint64_t mStart = 0;
};

} // namespace apptest
