/*
 * Answers a bank-watch client's calls from the slots of the connected library node. Patch calls
 * look up the slot by program number; with no node, the queries fall back to the base class or to
 * an empty answer. Connect must come first for a dump to be stored.
 */
#include "plugin/repository/FileBankView.h"

#include "plugin/repository/SinglePatchNode.h"


namespace {

// Null for no node, no child at that index, or a child that is not a patch slot.
CSinglePatchNode* slotOf(CRepositoryNode* node, int program)
{
    return node ? dynamic_cast<CSinglePatchNode*>(node->getChildWithKeyIndex(program)) : nullptr;
}

} // namespace

void CFileBankView::Connect(CRepositoryNode* node) { mNode = dynamic_cast<CExplorableRepositoryNodeWithMidiQueue*>(node); }

void CFileBankView::Disconnect()
{
    mNode = nullptr;
    mClient = nullptr;
}

CRepositoryNode* CFileBankView::getShownNode() const { return mNode; }

int CFileBankView::getSliceSize() { return mNode ? static_cast<int>(mNode->getSliceSize()) : 0; }

bool CFileBankView::acceptsData() { return mNode ? mNode->acceptsData() : CRepositoryLocationViewBase::acceptsData(); }

bool CFileBankView::isPatchValid(int program)
{
    CSinglePatchNode* slot = slotOf(mNode, program);
    return slot ? slot->isInitialized() : CRepositoryLocationViewBase::isPatchValid(program);
}

bool CFileBankView::canErasePatches()
{
    return mNode ? mNode->acceptsData() : CRepositoryLocationViewBase::canErasePatches();
}

bool CFileBankView::SendPatch(int program, int targetBank, int targetProgram, CMidiQueue* target)
{
    CSinglePatchNode* slot = slotOf(mNode, program);
    if (!slot)
        return false;
    slot->sendToTargetQueue(target, targetBank, targetProgram, 2, false, false, false);
    return true;
}

bool CFileBankView::ReceivePatch(int program, const unsigned char* dump, unsigned long length)
{
    if (!mNode || length > 600)
        return false;
    // A null or empty dump clears the slot, which is how CBankUndo puts back an empty row. A
    // program without a slot still counts as done.
    if (!dump || length == 0) {
        if (CSinglePatchNode* slot = slotOf(mNode, program))
            slot->UnInitialize();
        return true;
    }
    StoreInto(mNode, getBankNum(), program, dump, length);
    return true;
}

void CFileBankView::updateEntries(CRepositoryBankWatchClient* client) { ReportSlots(mNode, client); }
