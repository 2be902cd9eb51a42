#pragma once
// The parameter "TalvoControl/Context Menu": aimed at a control's parameter
// instance, it rebuilds its value list with the commands that fit that
// parameter (section locks, pattern operations, revert, outputs and
// monitoring, bank operations, host automation) and one action per entry;
// choosing an entry runs the action on the menu itself, the bank table or
// the remote device.
//
// Entry texts: "-G" greys the rest out, "-C" gives it a check mark, "-" is a
// separator, and a tab parts a submenu's name from the entry.
#include "plugin/editor/KRepositoryParameters.h"
#include "plugin/model/Parameter.h"
#include "plugin/model/TriggeredAction.h"

#include <cstdint>
#include <string>
#include <vector>

class CContextMenuList;
class CParamCurrentSelectedBank;
class CRemoteDevice;
class CVSTAutomation;

struct ContextMenuAction {
    CTriggeredAction* target = nullptr; // none: the entry does nothing
    int32_t action = 0;
    void* object = nullptr;
    int32_t index = 0;
};

class CParameterContextMenu : public CParameter, public CTriggeredAction, public KContextMenuParameter {
public:
    // The menu's own actions.
    static constexpr int kAssign = 2;
    static constexpr int kRemove = 3;
    static constexpr int kMoveToSlot = 4;
    static constexpr int kShowOriginal = 32;
    static constexpr int kSetListIndex = 35;
    static constexpr int kResetAllParts = 36;

    CParameterContextMenu(CRemoteDevice* device, CVSTAutomation* automation);

    void setList(CContextMenuList* list);
    // Aims the menu and builds it; false when there is no menu for it.
    [[nodiscard]] bool setTargetInstance(CParameterInstance* instance) override;
    [[nodiscard]] bool setTargetParameter(CParameter* parameter, int part) override;
    bool isDirectMonitoring() const override;

    using CParameter::CatchSignal;
    // An entry chosen (a value set with sending on): its action runs.
    void CatchSignal(CParameterInstance* sender) override;
    void execute(kTriggerActionsEnum action, int part, int index, void* object) override;

    int getItemCount() const { return mItemCount; }
    const std::vector<ContextMenuAction>& getActions() const { return mActions; }

private:
    [[nodiscard]] bool prepare();
    [[nodiscard]] bool build();
    void add(const std::string& text, CTriggeredAction* target = nullptr, int action = 0, void* object = nullptr,
             int index = 0);
    [[nodiscard]] bool buildLocks();
    void buildGlobalLocks();
    void buildPattern();
    [[nodiscard]] bool buildRevert();
    [[nodiscard]] bool buildDirectMonitoring();
    [[nodiscard]] bool buildBank();
    [[nodiscard]] bool buildAutomation();
    void showOriginal(CParamCurrentSelectedBank* table, int member);

    CParameterInstance* mTargetInstance = nullptr;
    CParameter* mTargetParameter = nullptr;
    int mTargetPart = -1;
    int mItemCount = 0;
    std::vector<ContextMenuAction> mActions;
    CVSTAutomation* mAutomation;
    CRemoteDevice* mRemoteDevice;
    std::vector<std::string> mMembers;
    CContextMenuList* mList = nullptr;
};
