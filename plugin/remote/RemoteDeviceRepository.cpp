// The remote device's parameters bound to the repository (the value lists
// of its lists, "Current Patch" and its save action, the two browsers and
// the template file parameters), the context menu, the remote templates,
// the patch history, and its reactions that reach into the repository
// (search, list actions on remote set files, file locations).
#include "plugin/remote/RemoteDevice.h"
#include "plugin/util/StepLog.h"

#include "plugin/editor/KPreferenceObject.h"
#include "plugin/model/MidiMemoryQueue.h"
#include "plugin/model/ParameterInstance.h"
#include "plugin/model/ValueList.h"
#include "plugin/remote/BrowserBank.h"
#include "plugin/remote/ContextMenuList.h"
#include "plugin/remote/ParameterContextMenu.h"
#include "plugin/remote/PatchParameters.h"
#include "plugin/remote/RemoteDeviceProtocol.h"
#include "plugin/remote/RemoteDeviceQueues.h"
#include "plugin/remote/RemoteSets.h"
#include "plugin/remote/RepositoryValueList.h"
#include "plugin/repository/FileFolder.h"
#include "plugin/repository/RemoteSetFile.h"
#include "plugin/repository/Repository.h"
#include "plugin/repository/RepositoryLists.h"
#include "plugin/repository/RepositoryNode.h"
#include "plugin/util/DebugLog.h"

#include <cstdio>
#include <cstring>
#include <vector>

namespace {
using namespace RepositoryLists;
constexpr char kRepositoryActions[] = "Repository Actions";
constexpr char kRemoteTemplates[] = "Remote Templates";
constexpr char kControlBank[] = "TalvoControl";
// Offset of the template number inside a template record; loadRemoteSetFile overwrites this byte
// to redirect a stored set.
constexpr unsigned long kTemplateNumberByte = 7;

// The name is a value list's name in the table below, but a parameter's name in
// createTemplateFileParameters.
struct RepositoryListName {
    const char* name;
    int list;
};
constexpr RepositoryListName kRepositoryValueLists[] = {
    {"REPLIST_LIBRARIES_AND_BANKS", kBanks},
    {"REPLIST_LIBRARIES_AND_BANKS_ACCEPTING_TARGETS", kBanksAccepting},
    {"REPLIST_SINGLES_LOAD", kSinglesLoad},
    {"REPLIST_SINGLES_SAVE", kSinglesSave},
};

// Tells a template record by its length alone, the old header length included. A message of
// another length passes through loadRemoteSetFile unchanged.
bool IsTemplateRecord(unsigned long length)
{
    return length == CRemoteSets::kOldHeaderLength || length == CRemoteSets::kHeaderLength ||
           length == CRemoteSets::kKnobLength;
}

// Binds the list to the repository before registering it with the device, so that a later lookup
// by name finds a list that is already bound.
[[nodiscard]] CValueList* MakeRepositoryValueList(CRemoteDevice& device, const std::string& name, int list)
{
    auto* values = new CRepositoryValueList(name);
    values->setRepositoryList(device.repository(), list);
    device.registerValueList(values);
    return values;
}
} // namespace

// The order matters. The value lists are registered first because the parameters below fetch
// theirs by name, and mCurrentPatch and mUndoParam must exist before createBrowser, which hands
// them to the bank tables.
void CRemoteDevice::createRepositoryParameters()
{
    CRepository* repository = mRepository.get();
    for (const RepositoryListName& entry : kRepositoryValueLists)
        debugIfFailed(MakeRepositoryValueList(*this, entry.name, entry.list) != nullptr, "MakeRepositoryValueList");

    mCurrentPatch = new CParamCurrentPatch(this, repository);
    mCurrentPatch->setValueList(mDefinitions.findValueList("REPLIST_SINGLES_LOAD"));
    mCurrentPatch->setMidiQueue(mFromHostQueue.get());
    mCurrentPatch->setRemoteDevice(this);
    adoptParameter(kRepositoryActions, mCurrentPatch);
    mCurrentPatch->setDisplayName("*Loaded Patch");

    auto* save = new CParamCurrentPatchSaveAction(this, repository);
    save->setValueList(mDefinitions.findValueList("REPLIST_SINGLES_SAVE"));
    adoptParameter(kRepositoryActions, save);
    save->setDisplayName("*Last Saved Patch");

    mUndoParam = new CParameter();
    mUndoParam->init("Undo", 0, 1, 0, false, -1);
    adoptParameter(kRepositoryActions, mUndoParam);

    createBrowser(0);
    createBrowser(1);
}

// Builds one bank selector and the table that shows the selected bank's content. The argument
// indexes mBrowserBanks and mBrowserTables and also forms the parameter bank's name and the
// preference key, so browser 1 becomes "Browser 1" with the key "BrowserBank1Path".
void CRemoteDevice::createBrowser(int browser)
{
    char bankName[16];
    std::snprintf(bankName, sizeof bankName, "Browser %d", browser);
    mPanelPartParam = lookUp("Multi Parameters/Panel Part");

    auto* bank = new CParamCurrentBank(mRepository.get());
    bank->setValueList(mDefinitions.findValueList("REPLIST_LIBRARIES_AND_BANKS"));
    adoptParameter(bankName, bank);
    auto* table = new CParamCurrentSelectedBank(mRepository.get(), mCurrentPatch, mPanelPartParam);
    table->setRemoteDevice(this);
    mBrowserBanks[browser] = bank;
    mBrowserTables[browser] = table;
    bank->setBankTable(table);
    table->setCurrentBank(bank);
    // The table listens before the first selection is made below, so it is already connected when
    // the bank gets its starting index.
    bank->addListener(table);
    adoptParameter(bankName, table);
    // Named after the bank took them in (it gives them their paths).
    table->setShortName("*.--");
    bank->setDisplayName("*.--");

    // The starting selection differs per browser: browser 0 takes list entry 0 and browser 1 takes
    // entry 1. A path stored in the preferences then replaces it.
    bank->setListIndex(0, browser, true);
    char key[32];
    std::snprintf(key, sizeof key, "BrowserBank%dPath", browser);
    if (mPreferences && mPreferences->hasProperty(key))
        bank->setValueFromString(0, mPreferences->getStringProperty(key), true);
    table->setUndoParameter(mUndoParam);
}

void CRemoteDevice::createContextMenu()
{
    mContextMenu = new CParameterContextMenu(this, &mAutomation);
    auto* list = new CContextMenuList();
    registerValueList(list);
    adoptParameter(kControlBank, mContextMenu);
    mContextMenu->setList(list);
}

// The template parameter is adopted before it creates its controls, and the file is loaded last,
// once the controls exist and the knob behaviour has its value list.
void CRemoteDevice::createRemoteSets()
{
    mRemoteSets = new CRemoteSets();
    mRemoteSets->setRemoteDevice(this);
    adoptParameter(kRemoteTemplates, mRemoteSets);
    mRemoteSets->createControls();
    CParameter* behaviour = lookUp("Remote Templates/Knob Behaviour");
    // The list is replaced only if both the parameter and the named list were found; otherwise the
    // parameter keeps what it has.
    if (CValueList* behaviours = mDefinitions.findValueList("Val Remote Template Knob Behaviours"); behaviour && behaviours)
        behaviour->setValueList(behaviours);
    mRemoteSets->loadFromFile();
}

// Makes one parameter for loading and one for saving. Each gets its own value list, named after
// the parameter with " List" appended, and subscribes to the same repository list that fills it.
void CRemoteDevice::createTemplateFileParameters()
{
    const RepositoryListName files[] = {{"Load Template File", kRemoteSets}, {"Save Template File", kRemoteSetTargets}};
    for (const RepositoryListName& file : files) {
        auto* parameter = new CRepositoryParameter(file.name);
        CValueList* list = MakeRepositoryValueList(*this, std::string(file.name) + " List", file.list);
        parameter->setValueList(list);
        adoptParameter(kRepositoryActions, parameter);
        parameter->setRepositoryList(mRepository.get(), file.list);
        parameter->subscribe(mRepository.get(), file.list);
    }
}

// Renders the part's patch through the overload that fills a buffer and queues the result. Without
// a queue, or when the rendering fails, nothing is sent.
void CRemoteDevice::getSingleDump(CMidiQueue* queue, int part)
{
    unsigned char dump[kLongDumpLength];
    if (queue && getSingleDump(part, dump))
        queue->SendMidiEvent(dump, sizeof dump, 0, remoteprotocol::kControlCable);
}

void CRemoteDevice::recallPatchHistory(CParameterInstance* sender, int entry)
{
    // Without a sender the history is asked for part -1; a lookup that finds no entry is logged
    // and ends the recall.
    const int part = sender ? sender->getPart() : -1;
    unsigned long length = 0;
    const unsigned char* dump = getPatchHistoryEntry(part, entry, &length);
    if (!dump) {
        debug("ERROR: part %d has no history entry %d\n", part, entry);
        return;
    }
    // The entry is copied first: sending it may push it to the front.
    unsigned char copy[kLongDumpLength];
    std::memcpy(copy, dump, length);
    processMidiEvent(copy, length, 0, true, remoteprotocol::kControlCable);
}

void CRemoteDevice::refreshFileLocations()
{
    // The two banks and their tables are disabled while the repository refreshes its locations and
    // enabled again afterwards, whatever their state was before. A browser not yet created is
    // skipped.
    CParameter* browsers[] = {mBrowserBanks[0], mBrowserTables[0], mBrowserBanks[1], mBrowserTables[1]};
    for (CParameter* parameter : browsers)
        if (CParameterInstance* instance = parameter ? parameter->getInstance(0) : nullptr)
            instance->setEnabled(false);
    if (mRepository)
        mRepository->refreshFileLocations();
    for (CParameter* parameter : browsers)
        if (CParameterInstance* instance = parameter ? parameter->getInstance(0) : nullptr)
            instance->setEnabled(true);
}

// Runs the search first and then points browser 0 at the results, so the result bank is up to date
// when it is selected. Without a browser the search has still been done.
void CRemoteDevice::searchSignal()
{
    if (!mSearchParam || !mCategoryFilterParam || !mRepository)
        return;
    const std::string text = mSearchParam->getDisplayText(0);
    const std::string category = mCategoryFilterParam->getDisplayText(0);
    debug("performing search for '%s'\n", text.c_str());
    debug("  category: '%s'\n", category.c_str());
    mRepository->updateSearch(text, mCategoryFilterParam->getValue(0), category);
    debug("search done, browsing to search results\n");
    CParameter* browser = mBrowserBanks[0];
    if (!browser) {
        debug("!!!!Bank not found!\n");
        return;
    }
    // Text or a category index of 1 or more counts as a search; category index 0 means no filter.
    if (!text.empty() || mCategoryFilterParam->getListIndex(0) >= 1) {
        // The bank is remembered at the first search only. With the browser on index 4, a search
        // stores 4, a refined search keeps it because it is no longer negative, and clearing the
        // search selects 4 again and resets the memory to -1.
        if (mSearchSavedBank < 0)
            mSearchSavedBank = browser->getListIndex(0);
        browser->setValueFromString(0, mRepository->getSearchDescription(), false);
    } else {
        browser->setListIndex(0, mSearchSavedBank, false);
        mSearchSavedBank = -1;
    }
    debug("search finished\n");
}

int CRemoteDevice::selectedTemplate() const
{
    return mRemoteSets ? mRemoteSets->getListIndex(0) : 0;
}

void CRemoteDevice::loadRemoteSetFile(void* node)
{
    // A void pointer cannot be cast dynamically, so it first becomes a CRepositoryNode; the caller
    // must therefore have passed exactly that pointer type. Null or another kind of node ends the
    // method without effect.
    auto* file = dynamic_cast<CRemoteSetFile*>(static_cast<CRepositoryNode*>(node));
    if (!file)
        return;
    CMidiMemoryQueue set;
    file->sendRemoteSetTo(&set);
    const int shown = selectedTemplate();
    for (int n = 0; n < set.size(); ++n) {
        const unsigned long length = set.getItemSize(n);
        // Each message is copied because its template number may be rewritten. With template 3
        // shown, a set saved from template 9 arrives with byte 7 set to 3 and so lands in template
        // 3.
        std::vector<unsigned char> message(set.getItem(n), set.getItem(n) + length);
        // The set's records go to the template shown.
        if (IsTemplateRecord(length))
            message[kTemplateNumberByte] = static_cast<unsigned char>(shown);
        mFromHostQueue->SendMidiEvent(message.data(), length, 0, remoteprotocol::kControlCable);
    }
}

// The file itself serves as the queue that receives the template. Its old records are cleared
// first, or the new ones would join them, and it is then marked as needing to be saved.
void CRemoteDevice::saveRemoteSetFile(void* node)
{
    auto* file = dynamic_cast<CRemoteSetFile*>(static_cast<CRepositoryNode*>(node));
    if (!file || !mRemoteSets)
        return;
    file->clearRemoteSet();
    mRemoteSets->sendTemplate(file, selectedTemplate());
    file->setNeedSaving();
}

// The node is an entry inside the target folder, not the folder itself: the new file goes to the
// entry's parent. An entry whose parent is no file folder is ignored.
void CRemoteDevice::saveRemoteSetAsNewFile(void* node)
{
    auto* entry = static_cast<CRepositoryNode*>(node);
    auto* folder = entry ? dynamic_cast<CFileFolder*>(entry->getParent()) : nullptr;
    if (!folder || !mRemoteSets)
        return;
    // The set lives on the stack until this method returns, so the folder must not keep the
    // pointer it is given beyond that.
    CMidiMemoryQueue set;
    mRemoteSets->sendTemplate(&set, selectedTemplate());
    folder->execute(static_cast<kTriggerActionsEnum>(CFileFolder::kSaveRemoteSetAsNewFile), kRemoteSetTargets, 0,
                    &set);
    if (mRepository)
        debugIfFailed(mRepository->SaveUnsavedPatches(), "SaveUnsavedPatches");
}
