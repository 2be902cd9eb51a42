#pragma once
// Test support: the application booted on its real resources and a good
// firmware package, with the engine's values by path.
#include "controlcenter/app/ControlCenterApp.h"
#include "controlcenter/app/tests/AppBundle.h"
#include "controlcenter/engine/Core.h"
#include "controlcenter/engine/Parameter.h"

#include <string>

namespace apptest {

class BootedApp : public AppBundle {
protected:
    void SetUp() override
    {
        AppBundle::SetUp();
        ASSERT_TRUE(root.WriteFile(kPayload, GoodPackage()));
        ASSERT_TRUE(app.Bootup(true)) << log.Text();
        engine = app.GetEngine();
    }
    void TearDown() override { app.Shutdown(); }

    int Value(const std::string& path) { return engine->GetParameter(path.c_str())->GetValue(0); }
    std::string Text(const std::string& path) { return engine->GetParameter(path.c_str())->GetValueText(0); }
    void Set(const std::string& path, int value) { engine->GetParameter(path.c_str())->SetValue(0, value, 0); }
    void SetText(const std::string& path, const std::string& text)
    {
        engine->GetParameter(path.c_str())->SetValue(0, text.c_str(), 0);
    }

    ControlCenterApp app;
    Morvex::LogicEngine::Core* engine = nullptr;
};

} // namespace apptest
