/*
 * Two parameters work on the repository's list of banks: one holds the index of the selected bank,
 * the other shows a bank as a table of rows. A signal from the first makes the table point its
 * watch reference at the new bank, and row names come back through entryChanged. Edits to the rows
 * go to the repository through that reference. Those made of several steps sit between openChange
 * and closeChange, which nest, so that a whole batch shares one undo state, one save and one
 * closing update.
 */
#include "plugin/remote/BrowserBank.h"
#include "plugin/util/StepLog.h"

#include "plugin/model/MidiMemoryQueue.h"
#include "plugin/model/ParameterInstance.h"
#include "plugin/remote/RemoteDevice.h"
#include "plugin/remote/RemoteDeviceProtocol.h"
#include "plugin/repository/Repository.h"
#include "plugin/repository/RepositoryLists.h"
#include "plugin/util/DebugLog.h"

#include <algorithm>
#include <strings.h>

namespace {
using remoteprotocol::kControlCable;
using remoteprotocol::kEditBufferBank;

// Removes line feeds anywhere in the path, not just at its end: "a\nb" becomes "ab".
std::string WithoutLineFeeds(std::string path)
{
    path.erase(std::remove(path.begin(), path.end(), '\n'), path.end());
    return path;
}
} // namespace

// ------------------------------------------------------------- selected bank

CParamCurrentBank::CParamCurrentBank(CRepository* repository) : CRepositoryListParameter(repository)
{
    init("Selected Bank", 0, 1, 0, false, -1);
    followListSize(-2);
    subscribeOwnList(RepositoryLists::kBanks);
}

// Reacts to part 0 of this parameter alone. The entry is stored before the casts, so listeners
// that answer them already find the new selection.
void CParamCurrentBank::CatchSignal(CParameterInstance* sender)
{
    if (!sender || sender->getParameter() != this || sender->getPart() > 0)
        return;
    mSelectedEntry = sender->getValue();
    CastSignal(getInstance(0));
    CastSignal(static_cast<CNotificationCaster*>(this), 0);
}

void CParamCurrentBank::listChanged()
{
    int size = 0;
    if (!mRepository || !mRepository->getRepListSize(RepositoryLists::kBanks, size, mListCounter)) {
        debug("current bank casts no update\n");
        return;
    }
    // Indexes run from 0 to size - 1, so an empty list gives a maximum of -1. The second argument
    // is 0 here because the selected value is not to be shifted.
    if (CParameterInstance* instance = getInstance(0))
        instance->setMaximum(size - 1, 0);
    CastUpdate(this, 0);
}

void CParamCurrentBank::entryInserted(int, CRepositoryNode*, int index, int)
{
    ++mMaximum;
    mRange = static_cast<float>(mMaximum - mMinimum);
    if (CParameterInstance* instance = getInstance(0)) {
        // The value keeps naming the entry it named, also when the new
        // entry takes its place.
        instance->setMaximum(mMaximum, instance->getValue() >= index && mMaximum > 0 ? 1 : 0);
        CastUpdate(this, instance->getPart());
    }
}

void CParamCurrentBank::entryUpdated(int, CRepositoryNode*, int, int)
{
    if (CParameterInstance* instance = getInstance(0))
        CastUpdate(this, instance->getPart());
}

void CParamCurrentBank::entryRemoved(int, CRepositoryNode*, int index)
{
    --mMaximum;
    mRange = static_cast<float>(mMaximum - mMinimum);
    if (CParameterInstance* instance = getInstance(0)) {
        // With value 3, removing entry 2 passes -1 so that the same bank stays selected. Removing
        // entry 3 itself passes 0, and the value then names the entry that moved up.
        instance->setMaximum(mMaximum, instance->getValue() > index ? -1 : 0);
        CastUpdate(this, instance->getPart());
    }
}

void CParamCurrentBank::subscribeToList(int list, CRepositoryListNotificationListener* listener)
{
    subscribeListener(list, listener);
}

void CParamCurrentBank::unsubscribeFromList(int list, CRepositoryListNotificationListener* listener)
{
    unsubscribeListener(list, listener);
}

// ---------------------------------------------------------------- bank table

CParamCurrentSelectedBank::CParamCurrentSelectedBank(CRepository* repository, CParameter* currentPatch,
                                                     CParameter* panelPart)
    : CRepositoryListParameter(repository), mCurrentPatch(currentPatch), mPanelPart(panelPart),
      mRowNames(std::make_unique<CValueList>())
{
    init("Current Bank Table", 0, kRows - 1, 0, false, -1);
    mRowNames->setName("Current Bank Table Rows");
    // A single space holds the place of each row until entryChanged brings a name.
    for (int row = 0; row < kRows; ++row)
        mRowNames->addEntry(row, " ", -1, nullptr);
    setValueList(mRowNames.get());
    subscribeOwnList(RepositoryLists::kBanks);
    // Comes last because the watch is handed this object, and entryChanged writes into the row
    // names set up above.
    if (mRepository)
        mWatchRef = mRepository->createBankWatchReference(RepositoryLists::kBanks, 0, this);
}

// Gives the watch reference back so that the repository does not keep a pointer to a destroyed
// table. A negative reference means there is none.
CParamCurrentSelectedBank::~CParamCurrentSelectedBank()
{
    if (mRepository && mWatchRef >= 0)
        mRepository->deleteBankWatchReference(mWatchRef);
}

// Leaves the old instance before joining the new one, so that one undo parameter at a time is
// heard. Null just detaches.
void CParamCurrentSelectedBank::setUndoParameter(CParameter* undo)
{
    if (mUndoInstance)
        mUndoInstance->removeListener(this);
    mUndoInstance = undo ? undo->getInstance(0) : nullptr;
    if (mUndoInstance)
        mUndoInstance->addListener(this);
}

// Sorts signals by sender: the undo parameter, this table's own row choice, or a selected-bank
// parameter, which is recognised by its type. Parts above 0 are ignored.
void CParamCurrentSelectedBank::CatchSignal(CParameterInstance* sender)
{
    if (!sender || sender->getPart() > 0)
        return;
    if (sender == mUndoInstance && sender->getListIndex() == 1) {
        // The undo parameter works like a push button: 1 triggers and is set back to 0 so that it
        // can trigger again. Should the reset signal back here, the index is 0 and this branch is
        // not taken twice.
        sender->setListIndex(0, true);
        if (mRepository)
            mRepository->undoBankChanges();
    }
    if (sender->getParameter() == this)
        chooseRow(sender->getValue());
    if (dynamic_cast<CParamCurrentBank*>(sender->getParameter())) {
        if (watching())
            mRepository->changeBankReference(mWatchRef, sender->getListIndex());
        CastUpdate(this, 0);
    }
}

// Sends the patch of a row to the edit buffer of the panel's part, or of part 0 without a panel
// parameter, after switching that part's links off.
void CParamCurrentSelectedBank::chooseRow(int row)
{
    if (!watching() || !mRemoteDevice || row < 0 || row >= kRows)
        return;
    const int part = mPanelPart ? mPanelPart->getListIndex(0) : 0;
    mRemoteDevice->setLinksOff(part);
    mRepository->bankWatchSendPatchTo(mWatchRef, row, kEditBufferBank, part, kControlCable,
                                      mRemoteDevice->fromHostQueue(), true, true);
    // The same patch is sent a second time into a local queue, which is how its bytes are obtained
    // for the part's history. If nothing arrives there, the history stays as it was.
    CMidiMemoryQueue sent;
    mRepository->bankWatchSendPatchTo(mWatchRef, row, kEditBufferBank, part, kControlCable, &sent, true, false);
    if (sent.size() > 0)
        mRemoteDevice->pushPatchHistory(part, sent.getItem(0), sent.getItemSize(0));
}

void CParamCurrentSelectedBank::execute(kTriggerActionsEnum action, int, int, void*)
{
    if (!watching())
        return;
    // Undo and the whole-bank actions go straight to the repository; the two selection actions
    // open and close a change of their own. Other actions do nothing.
    switch (int(action)) {
    case kUndo:
        mRepository->undoBankChanges();
        break;
    case kEraseBank:
        mRepository->bankWatchEraseBank(mWatchRef);
        break;
    case kSortBank:
        mRepository->bankWatchSortBank(mWatchRef);
        break;
    case kDeleteSelection:
        deleteSelection();
        break;
    case kSortSelection:
        sortSelection();
        break;
    default:
        break;
    }
}

// Stores a row name in instance 0 of the row list, with null turned into an empty text. Programs
// beyond the table are dropped.
void CParamCurrentSelectedBank::entryChanged(int program, const char* name)
{
    if (program < 0 || program >= kRows)
        return;
    if (CValueListInstance* rows = mRowNames->getInstance(0))
        rows->setEntry(program, name ? name : "", -1);
    CastUpdate(this, 0);
}

void CParamCurrentSelectedBank::listChanged()
{
    int size = 0;
    if (!mRepository || !mRepository->getRepListSize(RepositoryLists::kBanks, size, mListCounter)) {
        debug("current selected bank casts no update\n");
        return;
    }
    // Inside a nested change the update is held back, since closeChange casts one at the end. A
    // lone erasePatch runs at depth 1 and still updates; one called from deleteSelection runs at
    // depth 2 and does not.
    if (mChangeDepth <= 1)
        CastUpdate(this, 0);
}

void CParamCurrentSelectedBank::setSelected(int row, bool selected)
{
    if (row >= 0 && row < kRows)
        mSelected.set(static_cast<size_t>(row), selected);
}

bool CParamCurrentSelectedBank::isSelected(int row) const
{
    return row >= 0 && row < kRows && mSelected.test(static_cast<size_t>(row));
}

// Gives the lowest selected row, or -1 if none is selected; sortSelection relies on both.
int CParamCurrentSelectedBank::getFirstSelected() const
{
    for (int row = 0; row < kRows; ++row)
        if (mSelected.test(static_cast<size_t>(row)))
            return row;
    return -1;
}

// Without a watched bank this and the queries below answer false, 0 or an empty string.
bool CParamCurrentSelectedBank::isEntryInitialized(int program)
{
    return watching() && mRepository->bankWatchIsEntryInitialized(mWatchRef, program);
}

bool CParamCurrentSelectedBank::acceptsData()
{
    return watching() && mRepository->bankWatchAcceptsData(mWatchRef);
}

int CParamCurrentSelectedBank::getSliceSize()
{
    return watching() ? mRepository->bankWatchGetSliceSize(mWatchRef) : 0;
}

int CParamCurrentSelectedBank::getBankType()
{
    return watching() ? mRepository->bankWatchGetBankType(mWatchRef) : 0;
}

std::string CParamCurrentSelectedBank::getClusterMembers(int program)
{
    return watching() ? mRepository->bankWatchGetClusterMembers(mWatchRef, program) : std::string();
}

void CParamCurrentSelectedBank::receivePatch(const unsigned char* dump, unsigned long length, int program)
{
    if (watching())
        mRepository->bankWatchReceivePatch(mWatchRef, program, dump, length);
}

// The watch is tested before openChange, so a call that can do nothing saves no undo state. The
// other single-patch edits below follow the same pattern.
void CParamCurrentSelectedBank::renamePatch(int program, const std::string& name)
{
    if (!watching())
        return;
    openChange();
    mRepository->bankWatchRenamePatch(mWatchRef, program, name);
    closeChange();
}

void CParamCurrentSelectedBank::erasePatch(int program)
{
    if (!watching())
        return;
    openChange();
    mRepository->bankWatchErasePatch(mWatchRef, program);
    closeChange();
}

void CParamCurrentSelectedBank::exchangePatchWithPath(int program, const std::string& keyPath)
{
    if (!watching())
        return;
    openChange();
    mRepository->bankWatchExchangePatchWithPath(mWatchRef, program, WithoutLineFeeds(keyPath));
    closeChange();
}

void CParamCurrentSelectedBank::copyPatchFromPath(int program, const std::string& keyPath)
{
    if (!watching())
        return;
    openChange();
    mRepository->bankWatchCopyPatchFromPath(mWatchRef, program, WithoutLineFeeds(keyPath));
    closeChange();
}

// Saves the undo state at the outermost level alone; inner calls just count. Each call needs a
// matching closeChange, or the save and the update there do not happen.
int CParamCurrentSelectedBank::openChange()
{
    if (mChangeDepth == 0 && mRepository)
        mRepository->saveUndoState();
    return ++mChangeDepth;
}

// Deleting two selected rows takes the depth through 1, 2, 1, 2, 1, 0, so the work below runs
// once, at the end. An unmatched call is logged and leaves the depth at 0.
int CParamCurrentSelectedBank::closeChange()
{
    if (mChangeDepth == 0) {
        debug("ERROR: bank table change closed without being opened\n");
        return 0;
    }
    if (--mChangeDepth == 0 && mRepository) {
        // Patches are saved before the search result is refreshed and the table redrawn. The
        // result of the save is merely passed on for logging, so both later steps run in any case.
        debugIfFailed(mRepository->SaveUnsavedPatches(), "SaveUnsavedPatches");
        mRepository->refreshSearchResult();
        CastUpdate(this, 0);
    }
    return mChangeDepth;
}

// The outer change joins the erasures into one undo step. Rows are deselected as they go, so the
// selection is empty afterwards.
void CParamCurrentSelectedBank::deleteSelection()
{
    openChange();
    for (int row = 0; row < kRows; ++row) {
        if (!isSelected(row))
            continue;
        erasePatch(row);
        deselect(row);
    }
    closeChange();
}

void CParamCurrentSelectedBank::sortSelection()
{
    if (!watching())
        return;
    openChange();
    const int first = getFirstSelected();
    // Rows that are unselected or not initialized are stepped over and keep their places; the sort
    // exchanges the remaining ones around them.
    auto takesPart = [&](int row) { return isSelected(row) && isEntryInitialized(row); };
    // Each pass carries the name that sorts last among the rows below the
    // candidate up to it, exchanging patches on the way.
    for (int pass = 0; first >= 0 && pass < kRows - first; ++pass) {
        // With C, A, B in three rows, the first pass swaps C and A to give A, C, B; the second
        // swaps C and B to give A, B, C.
        int candidate = -1;
        std::string name;
        for (int row = kRows - 1; row >= first; --row) {
            if (!takesPart(row))
                continue;
            const std::string text = getDisplayTextForValue(0, row);
            // Case is ignored, and equal names count as being in order, so they are not swapped.
            if (candidate < 0 || strcasecmp(text.c_str(), name.c_str()) <= 0) {
                candidate = row;
                name = text;
            } else {
                mRepository->bankWatchSwapPatches(mWatchRef, candidate, row);
                // After the swap the patch named by text sits at the candidate row, so the
                // candidate stays and takes over that name. The next pass reads the texts afresh
                // and needs them to have followed the swaps.
                name = text;
            }
        }
    }
    closeChange();
}
