// Bank-watch references: a client's handle on one bank entry of a list, the
// view the bank's location made for it, the bank operations of the editor's
// patch table and their undo.
#include "plugin/repository/Repository.h"
#include "plugin/util/StepLog.h"

#include "plugin/model/MidiMessage.h"
#include "plugin/repository/BankChange.h"
#include "plugin/repository/FileNode.h"
#include "plugin/repository/SaveProblems.h"
#include "plugin/repository/SinglePatchNode.h"
#include "plugin/repository/TalvoBank.h"
#include "plugin/util/TextUtils.h"
#include "plugin/repository/RepositoryPatchCluster.h"

#include <algorithm>

namespace {

// Size of the stack copy in bankWatchReceivePatch. A dump has to be shorter than this, so 599
// bytes is the longest one taken.
constexpr unsigned long kMaxWatchDump = 600;
constexpr int kPrograms = 128;

} // namespace

// Null for an index out of range and for a freed slot, which is one without a client. The pointer
// goes into the vector, so it must not be kept across createBankWatchReference, which may grow the
// vector and move its elements.
CRepositoryClientReference* CRepository::reference(int index)
{
    if (index < 0 || index >= static_cast<int>(mBankWatchReferences.size()))
        return nullptr;
    CRepositoryClientReference& ref = mBankWatchReferences[static_cast<size_t>(index)];
    return ref.client ? &ref : nullptr;
}

CExplorableRepositoryNodeWithMidiQueue* CRepository::watchedBank(int index)
{
    CRepositoryClientReference* ref = reference(index);
    if (!ref)
        return nullptr;
    // The bank the client is shown is the one its operations act on: the
    // node the reference's view shows (none after that entry was removed:
    // refused), not whatever the list holds at its index now.
    if (ref->view)
        return dynamic_cast<CExplorableRepositoryNodeWithMidiQueue*>(ref->view->getShownNode());
    // Reached when the reference has no view, for instance because no location covered its entry
    // in attachView: the list itself is asked then. An entry that is no bank comes out of the cast
    // as null, which the callers take as a refusal.
    _RepositoryNodeDescr descr;
    debugIfFailed(getRepListEntryNoLock(ref->list, 0, ref->entry, descr), "getRepListEntryNoLock");
    return dynamic_cast<CExplorableRepositoryNodeWithMidiQueue*>(descr.node);
}

// The program serves as the key index among the bank's children. Null covers a missing bank, a row
// without a child and a child that is no single patch, so callers need one test for all three.
CSinglePatchNode* CRepository::watchedSlot(int index, int program)
{
    CExplorableRepositoryNodeWithMidiQueue* bank = watchedBank(index);
    return bank ? dynamic_cast<CSinglePatchNode*>(bank->getChildWithKeyIndex(program)) : nullptr;
}

// Hands out the first slot without a client, so the indices other clients hold never shift: with
// 0, 1 and 2 in use, deleting 1 makes the next call return 1. A null client would leave the slot
// marked as free.
int CRepository::createBankWatchReference(int list, int entry, CRepositoryBankWatchClient* client)
{
    int index;
    {
        std::lock_guard lock(mLock);
        auto free = std::find_if(mBankWatchReferences.begin(), mBankWatchReferences.end(),
                                 [](const CRepositoryClientReference& r) { return !r.client; });
        // Growing the vector invalidates the old iterator, so the one insert returns is used from
        // here on. The caller gets an index because that survives later growth.
        if (free == mBankWatchReferences.end())
            free = mBankWatchReferences.insert(free, CRepositoryClientReference{});
        index = static_cast<int>(free - mBankWatchReferences.begin());
        free->list = list;
        free->entry = entry;
        free->client = client;
        free->location = nullptr;
        free->view = nullptr;
        free->undo = std::make_unique<CBankUndo>();
    }
    changeBankReference(index, entry);
    return index;
}

void CRepository::changeBankReference(int index, int entry)
{
    std::unique_lock lock(mLock, std::defer_lock);
    if (!mSearchUpdating)
        lock.lock();
    CRepositoryClientReference* ref = reference(index);
    if (!ref)
        return;
    // An undo state spans all references, as saveUndoState and undoBankChanges treat them as one
    // step. Once one of them shows another bank that step can't be put back whole, so all are
    // cleared. Creating a reference ends here too and has the same effect.
    for (CRepositoryClientReference& each : mBankWatchReferences)
        if (each.undo)
            each.undo->clear();
    ref->entry = entry;
    attachView(*ref);
}

// Turns the list entry into a location and an entry within it by adding up the locations' child
// counts. With locations of 3 and 5 entries, entry 4 skips the first (before becomes 3) and is
// entry 1 of the second.
void CRepository::attachView(CRepositoryClientReference& ref)
{
    if (!RepositoryLists::IsValid(ref.list))
        return;
    CRepositoryLocation* holder = nullptr;
    int before = 0;
    for (CRepositoryLocation* location : mLocations) {
        const int count = location->getChildCount(ref.list);
        if (ref.entry >= before && ref.entry < before + count) {
            holder = location;
            break;
        }
        before += count;
    }
    // No location covers the entry, as before the synthesizer's banks have come. The reference
    // keeps the location and view it had, and reattachReferences tries again later.
    if (!holder)
        return;
    // A view belongs to the location that made it, so the old location deletes it before the new
    // one makes its own. Within the same location the existing view is only pointed at the other
    // entry.
    if (holder != ref.location) {
        if (ref.location && ref.view)
            ref.location->DeleteRepositoryViewObject(ref.view);
        ref.location = holder;
        ref.view = holder->getRepositoryViewObject(ref.list, ref.entry - before, ref.client);
    } else if (ref.view) {
        holder->updateViewObject(ref.view, ref.list, ref.entry - before);
    }
    // The client is told even when location and entry are the same as before, since folders read
    // again may have put another bank there.
    if (ref.view)
        ref.view->updateEntries(ref.client);
}

void CRepository::reattachReferences()
{
    if (mClosing)
        return;
    for (CRepositoryClientReference& ref : mBankWatchReferences)
        if (ref.client)
            attachView(ref);
}

// The slot stays in the vector, because removing it would renumber the references behind it.
// Deleting a freed slot a second time finds neither view nor undo state and changes nothing.
void CRepository::deleteBankWatchReference(int index)
{
    std::lock_guard lock(mLock);
    if (index < 0 || index >= static_cast<int>(mBankWatchReferences.size()))
        return;
    CRepositoryClientReference& ref = mBankWatchReferences[static_cast<size_t>(index)];
    ref.client = nullptr;
    ref.entry = 0;
    ref.list = 0;
    if (ref.location && ref.view)
        ref.location->DeleteRepositoryViewObject(ref.view);
    ref.location = nullptr;
    ref.view = nullptr;
    ref.undo.reset();
}

// Answers 0 for a freed reference or one without a view, as bankWatchGetBankType does.
int CRepository::bankWatchGetSliceSize(int index)
{
    std::lock_guard lock(mLock);
    CRepositoryClientReference* ref = reference(index);
    return ref && ref->view ? ref->view->getSliceSize() : 0;
}

int CRepository::bankWatchGetBankType(int index)
{
    std::lock_guard lock(mLock);
    CRepositoryClientReference* ref = reference(index);
    return ref && ref->view ? ref->view->getBankType() : 0;
}

bool CRepository::bankWatchAcceptsData(int index)
{
    std::lock_guard lock(mLock);
    CExplorableRepositoryNodeWithMidiQueue* bank = watchedBank(index);
    return bank && bank->acceptsData();
}

// False means an empty row as well as a row, bank or reference that doesn't exist; the caller
// can't tell them apart.
bool CRepository::bankWatchIsEntryInitialized(int index, int program)
{
    std::lock_guard lock(mLock);
    CSinglePatchNode* slot = watchedSlot(index, program);
    return slot && slot->isInitialized();
}

void CRepository::bankWatchReceivePatch(int index, int program, const unsigned char* dump, unsigned long length)
{
    if (!dump || length >= kMaxWatchDump)
        return;
    std::lock_guard lock(mLock);
    CExplorableRepositoryNodeWithMidiQueue* bank = watchedBank(index);
    if (!bank || !bank->acceptsData())
        return;
    // Lives until the function returns, so the row written below counts to the change
    // saveUndoState opened. mOpenChange is 0 when none is open.
    const CBankChange change(mOpenChange);
    unsigned char copy[kMaxWatchDump];
    std::copy(dump, dump + length, copy);
    // A dump names its own bank and program and would go to that place, so it is readdressed to
    // the watched row first. This happens in the copy because the caller's bytes are const.
    debugIfFailed(CMidiMessage::changeTarget(copy, length, bank->getBankNum(), program), "changeTarget");
    bank->SendMidiEvent(copy, length, 0, 2);
    bank->setNeedSaving();
    mNeedsSaveCycle = true;
    resetRequestClockIfOut();
}

void CRepository::bankWatchRenamePatch(int index, int program, const std::string& name)
{
    std::lock_guard lock(mLock);
    const CBankChange change(mOpenChange);
    if (CSinglePatchNode* slot = watchedSlot(index, program))
        slot->rename(name);
}

void CRepository::bankWatchErasePatch(int index, int program)
{
    std::lock_guard lock(mLock);
    CExplorableRepositoryNodeWithMidiQueue* bank = watchedBank(index);
    CSinglePatchNode* slot = watchedSlot(index, program);
    const CBankChange change(mOpenChange);
    if (bank && bank->acceptsData() && slot)
        slot->UnInitialize();
}

// Only a CTalvoBank has its slots emptied here. For another kind of bank the call saves the undo
// state and closes the change, and the patches stay.
void CRepository::bankWatchEraseBank(int index)
{
    std::lock_guard lock(mLock);
    CExplorableRepositoryNodeWithMidiQueue* bank = watchedBank(index);
    if (!bank)
        return;
    // The download replaces the bank as every other change of it does: the
    // undo state is the bank before it, so an undo reverts the download
    // alone, not the change before it too.
    saveUndoState();
    const CBankChange change(mOpenChange);
    if (dynamic_cast<CTalvoBank*>(bank)) {
        // Emptying a slot re-files it: look for the next one from the start.
        for (bool again = true; again;) {
            // Re-filing a slot changes the container being walked, so the iterator is given up
            // after each one. Three filled slots take four passes, the last finding none. The loop
            // relies on an emptied slot failing the test below.
            again = false;
            for (auto it = bank->getChildIterator(); it != bank->getChildEndIterator(); ++it) {
                auto* slot = dynamic_cast<CSinglePatchNode*>(it->second);
                if (slot && slot->isInitialized() && slot->hasData()) {
                    slot->UnInitialize();
                    again = true;
                    break;
                }
            }
        }
    }
    endChanges(); // the download is a change of its own
    resetRequestClockIfOut();
}

void CRepository::bankWatchSwapPatches(int index, int a, int b)
{
    std::lock_guard lock(mLock);
    CExplorableRepositoryNodeWithMidiQueue* bank = watchedBank(index);
    CSinglePatchNode* slotA = watchedSlot(index, a);
    CSinglePatchNode* slotB = watchedSlot(index, b);
    if (!bank || !bank->acceptsData() || !slotA || !slotB || a == b)
        return;
    const CBankChange change(mOpenChange);
    // Each dump is addressed to the bank it lands in: a bank's cache keeps
    // the dumps as they are and takes back only those of its own number. A
    // row that holds nothing is swapped as nothing: the other row empties
    // (it kept its patch, which then stood in both rows).
    CMidiMemoryQueue held;
    // The patch of row a has to be held before row b's patch overwrites it. For a = 3 and b = 7,
    // the patch of 3 waits here addressed to 7, the patch of 7 goes straight into slot 3, then the
    // held one goes into slot 7.
    slotA->sendToTargetQueue(&held, bank->getBankNum(), b, 2, false, false, false);
    if (slotB->isInitialized())
        slotB->sendToTargetQueue(slotA, bank->getBankNum(), a, 2, false, false, false);
    else if (slotA->isInitialized())
        slotA->UnInitialize();
    // Whether row a held a patch is read from the queue, not from slotA, which by now has taken
    // over the state of row b.
    if (held.size() > 0)
        held.SendItemsToMidiQueue(slotB, 2);
    else if (slotB->isInitialized())
        slotB->UnInitialize();
}

// Packs the patches in name order from program 0 upwards, so gaps end up behind the last one. With
// "Bass" at 5, "arp" at 9 and "Bass" at 12, "arp" goes to 0 and the two others to 1 and 2.
void CRepository::bankWatchSortBank(int index)
{
    {
        std::lock_guard lock(mLock);
        CExplorableRepositoryNodeWithMidiQueue* bank = watchedBank(index);
        if (!bank || !bank->acceptsData())
            return;
        saveUndoState(); // as for a download: the undo reverts the sort alone
        const CBankChange change(mOpenChange);
        std::vector<std::pair<std::string, CSinglePatchNode*>> sorted;
        for (int program = 0; program < kPrograms; ++program) {
            auto* slot = dynamic_cast<CSinglePatchNode*>(bank->getChildWithKeyIndex(program));
            if (slot && slot->isInitialized())
                sorted.emplace_back(toLower(slot->getName()), slot);
        }
        // Names are compared in lower case, so "arp" comes before "Bass". The stable sort keeps
        // patches of equal name in the program order they were collected in.
        std::stable_sort(sorted.begin(), sorted.end(),
                         [](const auto& x, const auto& y) { return x.first < y.first; });
        CMidiMemoryQueue held;
        // Every dump is taken before the bank is written to. Writing row by row would overwrite
        // patches that have yet to be read.
        for (size_t i = 0; i < sorted.size(); ++i)
            sorted[i].second->sendToTargetQueue(&held, bank->getBankNum(), static_cast<int>(i), 2, false, false, false);
        // The refill has to stand between these two calls: the rows behind the last sorted patch
        // get no dump in it and are left to the deletion.
        bank->prepareForDeleteUninitializedPatches();
        held.SendItemsToMidiQueue(bank, -1);
        debugIfFailed(bank->DeleteUninitializedPatches(), "DeleteUninitializedPatches");
        bank->setNeedSaving();
    }
    // Saving waits until the block has ended, when this call has given up its lock and its
    // CBankChange is closed.
    debugIfFailed(SaveUnsavedPatches(), "SaveUnsavedPatches");
    resetRequestClockIfOut();
}

// `bank` and `targetProgram` are the address at the receiving end; the watched bank is the one
// `index` names. That bank is the source here, so it isn't asked whether it accepts data.
void CRepository::bankWatchSendPatchTo(int index, int program, int bank, int targetProgram, int part,
                                       CMidiQueue* target, bool upgrade, bool asProgramChange)
{
    std::lock_guard lock(mLock);
    if (CSinglePatchNode* slot = watchedSlot(index, program))
        slot->sendToTargetQueue(target, bank, targetProgram, part, upgrade, asProgramChange, true);
}

void CRepository::bankWatchCopyPatchFromPath(int index, int program, const std::string& keyPath)
{
    std::lock_guard lock(mLock);
    CExplorableRepositoryNodeWithMidiQueue* bank = watchedBank(index);
    CSinglePatchNode* found = getPatchByPath(keyPath);
    const CBankChange change(mOpenChange);
    // The dump is addressed to the watched row, whatever place the path names, and the source
    // keeps its patch. If the path finds no patch or the row has no slot, nothing is sent.
    if (bank && bank->acceptsData() && watchedSlot(index, program) && found)
        found->sendToTargetQueue(bank, bank->getBankNum(), program, 2, false, false, false);
}

void CRepository::bankWatchExchangePatchWithPath(int index, int program, const std::string& keyPath)
{
    std::lock_guard lock(mLock);
    CExplorableRepositoryNodeWithMidiQueue* bank = watchedBank(index);
    CSinglePatchNode* slot = watchedSlot(index, program);
    CSinglePatchNode* found = getPatchByPath(keyPath);
    // Both ends change: each must take data.
    const CRepositoryNode* source = found ? found->getParent() : nullptr;
    if (!bank || !bank->acceptsData() || !slot || !found || found == slot || !source || !source->acceptsData())
        return;
    const CBankChange change(mOpenChange);
    CMidiMemoryQueue held;
    // Held before the next step overwrites it, and addressed to the place the other patch comes
    // from. If row 4 holds X and the path names Y at row 9 of another bank, X waits for row 9, Y
    // goes to row 4, then X goes to row 9.
    if (slot->isInitialized())
        slot->sendToTargetQueue(&held, found->getBankNum(), found->getKeyIndex(), 2, false, false, false);
    found->sendToTargetQueue(bank, bank->getBankNum(), program, 2, false, false, false);
    if (held.size() > 0)
        held.SendItemsToMidiQueue(found, -1);
    else
        found->UnInitialize(); // dropped onto an empty slot: the patch moves
}

// Gives the member paths when the row is a search match; an ordinary patch, an empty row or a
// missing bank gives an empty string.
std::string CRepository::bankWatchGetClusterMembers(int index, int program)
{
    std::lock_guard lock(mLock);
    CRepositoryClientReference* ref = reference(index);
    CExplorableRepositoryNodeWithMidiQueue* bank = watchedBank(index);
    if (!ref || !bank)
        return {};
    auto* cluster = dynamic_cast<CRepositoryPatchCluster*>(bank->getChildWithKeyIndex(program));
    return cluster ? cluster->getMemberPaths() : std::string();
}

void CRepository::saveUndoState()
{
    std::lock_guard lock(mLock);
    // Closes a change still open first, so that its rows are recorded before the states below
    // begin anew.
    endChanges();
    // The change that begins: every row marked until it ends is one change,
    // saved whole (BankChange.h).
    mOpenChange = CBankChange::New();
    // Every reference takes part, not just the one being edited, because an exchange by path can
    // also change a bank that another reference shows.
    for (CRepositoryClientReference& ref : mBankWatchReferences) {
        if (!ref.undo)
            continue;
        // A reference that shows no writable bank drops its older state. Otherwise a later undo
        // could put back rows from before an earlier change.
        if (ref.view && ref.view->acceptsData())
            ref.undo->begin(*ref.view);
        else
            ref.undo->clear();
    }
}

// Records in each open undo state how the change left the rows, which the undo later compares
// with. Calling it again finds no open state and only sets mOpenChange to 0 once more.
void CRepository::endChanges()
{
    std::lock_guard lock(mLock);
    for (CRepositoryClientReference& ref : mBankWatchReferences)
        if (ref.undo && ref.undo->isOpen()) {
            if (ref.view && ref.view->acceptsData())
                ref.undo->end(*ref.view);
            else
                ref.undo->clear();
        }
    mOpenChange = 0;
}

void CRepository::undoBankChanges()
{
    // Outlives the locked block because tellUndoLeft reports through the static
    // CSaveProblems::Report, and what it reports is passed to the subscribers at the end, after
    // the save and without this call's lock.
    CSaveProblems problems;
    {
        std::lock_guard lock(mLock);
        // Must come before the undo, which needs the rows as the change left them to see which
        // have changed since.
        endChanges();
        const CBankChange change; // the undo is a change of its own
        for (CRepositoryClientReference& ref : mBankWatchReferences) {
            if (!ref.undo || !ref.view || !ref.view->acceptsData())
                continue;
            // If the change turned row 5 from A into B, A returns as long as the row still holds
            // B. If C has arrived there since, C stays and 5 is among the skipped rows.
            const CBankUndo::Outcome outcome = ref.undo->undo(*ref.view);
            if (!outcome.skipped.empty())
                tellUndoLeft(*ref.view, outcome.skipped);
        }
    }
    debugIfFailed(SaveUnsavedPatches(), "SaveUnsavedPatches");
    tellSaveProblems(problems);
}

void CRepository::tellUndoLeft(CRepositoryLocationViewBase& view, const std::vector<int>& rows)
{
    CRepositoryNode* bank = view.getShownNode();
    auto* file = dynamic_cast<CFileNode*>(bank);
    // A library is named by its file, another bank by its key path; without a shown node the name
    // stays empty.
    const std::string where = file ? file->getFileName() : bank ? bank->getKeyPath() : std::string();
    std::string programs;
    // The comma goes in front of each row but the first, so rows 3 and 17 read "3, 17".
    for (int row : rows)
        programs += (programs.empty() ? "" : ", ") + std::to_string(row);
    CSaveProblems::Report({CSaveProblem::Kind::kRefused, where, rows,
                           "Undo left rows of \"" + where + "\" that changed since.",
                           "Program " + programs +
                               " changed after the change being undone (another instance's patch, or one "
                               "received since): it keeps what it holds now."});
}

// Drops the saved rows but leaves mOpenChange as it is, so a change that is open still gathers the
// rows that follow.
void CRepository::clearUndoState()
{
    std::lock_guard lock(mLock);
    for (CRepositoryClientReference& ref : mBankWatchReferences)
        if (ref.undo)
            ref.undo->clear();
}

// One reference with saved patches is enough, as undoBankChanges goes through all of them.
bool CRepository::hasUndoState()
{
    std::lock_guard lock(mLock);
    for (const CRepositoryClientReference& ref : mBankWatchReferences)
        if (ref.undo && ref.undo->holdsPatches())
            return true;
    return false;
}
