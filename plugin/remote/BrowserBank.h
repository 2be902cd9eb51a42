#pragma once
// The two parameters of a patch browser ("Browser 0", "Browser 1"): the
// selected bank chooses an entry of the repository's libraries-and-banks
// list; the bank table is a 128-row view of that bank kept up to date by a
// bank-watch reference, with row selection and the bank operations of the
// editor's patch table and of the context menu.
#include "plugin/editor/KRepositoryParameters.h"
#include "plugin/model/TriggeredAction.h"
#include "plugin/model/ValueList.h"
#include "plugin/remote/RepositoryListParameter.h"
#include "plugin/repository/RepositoryBankWatchClient.h"

#include <bitset>
#include <cstdint>
#include <memory>
#include <string>

class CParamCurrentSelectedBank;
class CRemoteDevice;

class CParamCurrentBank : public CRepositoryListParameter, public KRepositoryParameter {
public:
    explicit CParamCurrentBank(CRepository* repository);

    void setBankTable(CParamCurrentSelectedBank* table) { mBankTable = table; }
    CParamCurrentSelectedBank* getBankTable() const { return mBankTable; }
    int getSelectedEntry() const { return mSelectedEntry; }

    using CParameter::CatchSignal;
    // The chosen entry: the listeners (the bank table among them) hear it.
    void CatchSignal(CParameterInstance* sender) override;

    void listChanged() override;
    void entryInserted(int list, CRepositoryNode* node, int index, int action) override;
    void entryUpdated(int list, CRepositoryNode* node, int index, int action) override;
    void entryRemoved(int list, CRepositoryNode* node, int index) override;

    Kind getRepositoryParameterKind() const override { return kCurrentBank; }
    void subscribeToList(int list, CRepositoryListNotificationListener* listener) override;
    void unsubscribeFromList(int list, CRepositoryListNotificationListener* listener) override;

private:
    CParamCurrentSelectedBank* mBankTable = nullptr;
    uint64_t mListCounter = 0;
    int mSelectedEntry = 0;
};

class CParamCurrentSelectedBank : public CRepositoryListParameter,
                                  public CRepositoryBankWatchClient,
                                  public CTriggeredAction,
                                  public KSelectedBankParameter {
public:
    static constexpr int kRows = 128;
    // Bank types of the watched bank.
    static constexpr int kLibraryBank = 1;
    static constexpr int kDeviceBank = 2;
    static constexpr int kSearchResult = 4;
    // Actions.
    static constexpr int kUndo = 7;
    static constexpr int kEraseBank = 8;
    static constexpr int kSortBank = 9;
    static constexpr int kDeleteSelection = 11;
    static constexpr int kSortSelection = 12;

    CParamCurrentSelectedBank(CRepository* repository, CParameter* currentPatch, CParameter* panelPart);
    ~CParamCurrentSelectedBank() override;

    void setRemoteDevice(CRemoteDevice* device) { mRemoteDevice = device; }
    void setCurrentBank(CParamCurrentBank* bank) { mCurrentBank = bank; }
    CParamCurrentBank* getCurrentBank() const { return mCurrentBank; }
    // Listens to instance 0 of `undo` (and no longer to the one before).
    void setUndoParameter(CParameter* undo);
    int getWatchReference() const { return mWatchRef; }
    int getChangeDepth() const { return mChangeDepth; }

    using CParameter::CatchSignal;
    // Undo, a chosen row, or another bank chosen in the linked parameter.
    void CatchSignal(CParameterInstance* sender) override;
    void execute(kTriggerActionsEnum action, int a, int b, void* data) override;
    void entryChanged(int program, const char* name) override;
    void listChanged() override;

    // Selection.
    void select(int row) { setSelected(row, true); }
    void deselect(int row) { setSelected(row, false); }
    void setSelected(int row, bool selected) override;
    bool isSelected(int row) const;
    void clearSelection() override { mSelected.reset(); }
    int getSelectedCount() const { return static_cast<int>(mSelected.count()); }
    int getFirstSelected() const;
    void setDragInProgress(bool inProgress) override { mDragInProgress = inProgress ? 1 : 0; }
    bool isDragInProgress() const override { return mDragInProgress != 0; }

    // Queries of the watched bank.
    bool isEntryInitialized(int program) override;
    bool acceptsData() override;
    int getSliceSize();
    int getBankType();
    bool isLibraryBank() { return getBankType() == kLibraryBank; }
    bool isDeviceBank() { return getBankType() == kDeviceBank; }
    // Key paths joined by carriage returns.
    std::string getClusterMembers(int program);

    // Changes of the watched bank.
    void receivePatch(const unsigned char* dump, unsigned long length, int program) override;
    void renamePatch(int program, const std::string& name) override;
    void erasePatch(int program);
    void exchangePatchWithPath(int program, const std::string& keyPath) override;
    void copyPatchFromPath(int program, const std::string& keyPath) override;
    // Change brackets: the outermost end saves, refreshes the search result
    // and tells the editor once.
    void beginChange() override { openChange(); }
    void endChange() override { closeChange(); }
    int openChange();
    int closeChange();

    void deleteSelection();
    void sortSelection();

private:
    bool watching() const { return mRepository && mWatchRef >= 0; }
    void chooseRow(int row);

    CRemoteDevice* mRemoteDevice = nullptr;
    CParamCurrentBank* mCurrentBank = nullptr;
    CParameter* mCurrentPatch;
    CParameter* mPanelPart;
    std::unique_ptr<CValueList> mRowNames;
    CParameterInstance* mUndoInstance = nullptr;
    int mChangeDepth = 0;
    uint64_t mListCounter = 0;
    int mWatchRef = -1;
    std::bitset<kRows> mSelected;
    uint8_t mDragInProgress = 0;
};
