#pragma once
// Test support: the application booted on its real resources and a good
// firmware package, with the engine's values by path; the records the
// registry lists without a device behind them.
#include "controlcenter/app/ControlCenterApp.h"
#include "controlcenter/app/DeviceManager.h"
#include "controlcenter/app/Window.h"
#include "controlcenter/app/tests/AppBundle.h"
#include "controlcenter/engine/Core.h"
#include "controlcenter/engine/Parameter.h"

#include <algorithm>
#include <string>
#include <vector>
#include <gtest/gtest.h>

namespace apptest {

// The application whose window's idle timer does nothing: the test ticks it.
class TickedApp : public ControlCenterApp {
public:
    void Idle() override {}
    void Tick() { ControlCenterApp::Idle(); }
};

// Records listed in the application's registry without a device behind them.
class ListedRecords {
public:
    // A record listed in the application's registry without a device.
    // `first`: at the front of the list (where the registry's own rebuild
    // never puts a record: it appends).
    TalvoDeviceInstanceInfo& List(const TalvoDeviceDefinition* definition, const char* name, const char* serial,
                                  uint32_t build, int state, bool first = false)
    {
        auto* record = new TalvoDeviceInstanceInfo();
        record->mID = Morvex::System::Guid::Create(); // a device of its own
        record->mDefinition = definition;
        record->mFirmwareBuild = build;
        record->mState = state;
        record->mDeviceName = name;
        record->mModelName = definition ? definition->mModelName : "Unknown";
        record->mSerialNumber = serial;
        record->mFirmwareVersion = "4.1.3 (ZNOS)";
        auto& list = gTalvoDeviceManager.*RegistryList::kList;
        list.insert(first ? list.begin() : list.end(), record);
        listed.push_back(record);
        return *record;
    }

    // The listed record leaves the registry's list, as when its device goes
    // (a change the registry counts only with CountChange).
    void Unlist(TalvoDeviceInstanceInfo& record)
    {
        std::erase(gTalvoDeviceManager.*RegistryList::kList, &record);
        std::erase(listed, &record);
        delete &record;
    }
    void UnlistAll()
    {
        while (!listed.empty())
            Unlist(*listed.back());
    }

    // The registry's tick rebuilds its list from the devices present, which
    // drops listed records; this keeps them for the registry's next tick.
    static void KeepListed() { gTalvoDeviceManager.*RegistryList::kRescan = false; }
    // The registry's list changed (as a rebuild that changed it counts).
    static void CountChange() { ++(gTalvoDeviceManager.*RegistryList::kChange); }
    // A thread is between the registry's Lock and UnLock.
    static bool RegistryLocked() { return gTalvoDeviceManager.*RegistryList::kLocked; }

    std::vector<TalvoDeviceInstanceInfo*> listed;

private:
    // The member pointer names the protected list on the global object.
    struct RegistryList : TalvoDeviceManager {
        static constexpr auto kList = &RegistryList::mDeviceList;
        static constexpr auto kRescan = &RegistryList::mRescanScheduled;
        static constexpr auto kChange = &RegistryList::mChangeCounter;
        static constexpr auto kLocked = &RegistryList::mPollLockHeld;
    };
};

// The engine's values of an application by path.
class EngineValues {
public:
    int Value(const std::string& path) { return engine->GetParameter(path.c_str())->GetValue(0); }
    std::string Text(const std::string& path) { return engine->GetParameter(path.c_str())->GetValueText(0); }
    void Set(const std::string& path, int value) { engine->GetParameter(path.c_str())->SetValue(0, value, 0); }
    void SetText(const std::string& path, const std::string& text)
    {
        engine->GetParameter(path.c_str())->SetValue(0, text.c_str(), 0);
    }

    Morvex::LogicEngine::Core* engine = nullptr;
};

template <class App>
class BootedAppOf : public AppBundle, public ListedRecords, public EngineValues {
protected:
    void SetUp() override
    {
        AppBundle::SetUp();
        ASSERT_TRUE(root.WriteFile(kPayload, Package()));
        ASSERT_TRUE(app.Bootup(true)) << log.Text();
        engine = app.GetEngine();
    }
    void TearDown() override
    {
        UnlistAll();
        EXPECT_TRUE(app.Shutdown());
    }
    // The firmware package in the common folder.
    virtual std::string Package() const { return GoodPackage(); }

    App app;
};

using BootedApp = BootedAppOf<ControlCenterApp>;

// The application booted with its main window open (no loop runs; the test
// ticks the application and serves the events itself).
class OpenedApp : public BootedAppOf<TickedApp> {
protected:
    void SetUp() override
    {
        BootedAppOf<TickedApp>::SetUp();
        ASSERT_TRUE(app.GetMainWindow()->Open());
        window = app.GetSystemWindow();
        ASSERT_NE(window, nullptr);
    }
    void TearDown() override
    {
        platform::carbon::ClearSheetInput();
        app.GetMainWindow()->Close();
        EXPECT_EQ(ReleaseWindow(window), noErr); // as the window's own run does after its loop
        BootedAppOf<TickedApp>::TearDown();
    }

    WindowRef window = nullptr;
};

} // namespace apptest
