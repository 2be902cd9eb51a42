#pragma once
// The per-part patch menus of the parameter bank "Repository Actions":
// "Current Patch" loads the chosen patch of the repository into the part
// (its list begins with the part's revert entry and recently used patches),
// "Current Patch Save Action" stores the part's sound into the chosen place
// and creates empty libraries for the editor's patch-save menu.
#include "plugin/editor/KRepositoryParameters.h"
#include "plugin/model/ParameterInstance.h"
#include "plugin/remote/RepositoryListParameter.h"

#include <string>

class CRemoteDevice;
class CRepository;

// The 10-character name of a single dump (cut at a zero byte); empty
// without a dump.
std::string PatchNameOf(const unsigned char* dump);

// The rule: the value names one entry of the menu (a leading entry, or a
// repository entry after them), and keeps naming the repository entry it
// names while entries come and go before it:
//
// | change                                       | the value                           | test (PatchParametersTest)          |
// |----------------------------------------------|-------------------------------------|-------------------------------------|
// | the part's leading entries grow or shrink (a | moves with them when it names a     | TheChosenPatchStaysChosenWhile-     |
// | patch kept in the history, the revert entry) | repository entry                    | EntriesComeAndGoBeforeIt            |
// | a repository entry inserted at or before the | moves up by one                     | TheChosenPatchStaysChosenWhile-     |
// | one it names                                 |                                     | EntriesComeAndGoBeforeIt            |
// | a repository entry removed before the one it | moves down by one (the entry itself | TheChosenPatchStaysChosenWhile-     |
// | names                                        | removed: it names the one after)    | EntriesComeAndGoBeforeIt            |
//
// A host's slot reaches every entry: the normalised range is the whole menu,
// the leading entries included (EveryEntryIsWithinTheHostsReach).
class CParamCurrentPatchInstance : public CParameterInstance {
public:
    void setValue(int value, bool send) override;
    void setValueFromString(const std::string& text, bool send) override;
    void automateValueFromString(const std::string& text) override;
    std::string getDisplayTextForValue(int index) const override;
    int getMaximum() const override;
    int normalizedToValue(float value) const override;
    float valueToNormalized(int index) const override;
    virtual void setRemoteDevice(CRemoteDevice* device) { mRemoteDevice = device; }

    // The part's leading entries: revert (0 or 1), history, and their count
    // with the separator (0 when there are none).
    int revertCount() const;
    int historyCount() const;
    int leadingCount() const;
    // The leading entries may have changed: a value naming a repository
    // entry moves with them.
    void followLeadingEntries();
    // How far the value moves for a repository entry inserted (+1) or
    // removed (-1) at `index`.
    int shiftFor(int index, int change);

private:
    CRemoteDevice* mRemoteDevice = nullptr;
    mutable std::string mRevertText;
    // The leading entries' count the value was set or moved at.
    int mLeadingSeen = 0;
};

class CParamCurrentPatch : public CRepositoryListParameter, public KRepositoryParameter {
public:
    CParamCurrentPatch(CRemoteDevice* device, CRepository* repository);

    [[nodiscard]] CParameterInstance* createInstance() override;
    void setRemoteDevice(CRemoteDevice* device);

    using CParameter::CatchSignal;
    // A part's choice: revert, a recently used patch, or a repository entry.
    void CatchSignal(CParameterInstance* sender) override;
    // The part's leading entries changed (a new patch arrived and the one
    // before became the revert entry, a patch was kept in its history): its
    // value keeps naming its entry and its menus read them again.
    void partChanged(int part);

    void entryInserted(int list, CRepositoryNode* node, int index, int action) override;
    void entryUpdated(int list, CRepositoryNode* node, int index, int action) override;
    void entryRemoved(int list, CRepositoryNode* node, int index) override;

    Kind getRepositoryParameterKind() const override { return kCurrentPatch; }
    void subscribeToList(int list, CRepositoryListNotificationListener* listener) override;
    void unsubscribeFromList(int list, CRepositoryListNotificationListener* listener) override;

private:
    CRemoteDevice* mRemoteDevice;
};

class CParamCurrentPatchSaveAction : public CRepositoryListParameter, public KPatchSaveActionParameter {
public:
    CParamCurrentPatchSaveAction(CRemoteDevice* device, CRepository* repository);

    using CParameter::CatchSignal;
    // Stores the part's sound into the chosen entry.
    void CatchSignal(CParameterInstance* sender) override;

    // ".midi" becomes ".mid", ".mid" is appended when missing; writes the
    // empty library, replaces a node of that path and adds the new one to
    // its folder. False when nothing was added.
    [[nodiscard]] bool createEmptyLibrary(const std::string& path) override;

    void entryInserted(int list, CRepositoryNode* node, int index, int action) override;
    void entryUpdated(int list, CRepositoryNode* node, int index, int action) override;
    void entryRemoved(int list, CRepositoryNode* node, int index) override;

    void subscribeToList(int list, CRepositoryListNotificationListener* listener) override;
    void unsubscribeFromList(int list, CRepositoryListNotificationListener* listener) override;

private:
    CRemoteDevice* mRemoteDevice;
};
