#pragma once
// The engine parameter "ROMTargetPatchSelect": its 128 value texts are the
// patch names of one ROM bank of the device, read from the repository's
// bank watch, so that a patch browser shows the bank a burn would
// overwrite.
#include "controlcenter/engine/Parameter.h"
#include "plugin/model/MidiMemoryQueue.h"

class CRepository;
class ControlCenterApp;

class RepoParameter : public Morvex::LogicEngine::Parameter {
public:
    static constexpr int kPrograms = 128;
    static constexpr int kNameBytes = 11;
    static constexpr int kLastBank = 26;

    explicit RepoParameter(ControlCenterApp* app = nullptr) : mApp(app) {}
    ~RepoParameter() override = default;

    void SetRepository(CRepository* repository, int bankWatch)
    {
        mRepository = repository;
        mBankWatch = bankWatch;
    }
    // Shows the names of bank `bank` (0 to 26; the watch's bank reference
    // bank + 3) and toggles the value so bound controls redraw; any other
    // bank shows none.
    void SetBank(int bank);
    int GetBank() const { return mBank; }
    // The name of patch `value` of the bank shown; null when none is shown.
    const char* GetValueText(int instance, int value) override;
    using Morvex::LogicEngine::Parameter::GetValueText;

private:
    [[maybe_unused]] ControlCenterApp* mApp;
    CRepository* mRepository = nullptr;
    int mBankWatch = -1;
    CMidiMemoryQueue mPatchQueue;
    int mBank = -1;
    char mNames[kPrograms][kNameBytes] = {};
};
