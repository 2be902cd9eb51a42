/*
 * Forwards a bank-watch client's calls to the device bank that Connect attached. With no bank
 * attached, the queries fall back to fixed answers: slice size 128, bank number 1, no data
 * accepted, no valid patch, and both transfers return false.
 */
#include "plugin/repository/TalvoBankView.h"

#include "plugin/repository/SinglePatchNode.h"
#include "plugin/repository/TalvoBank.h"


// A node of any other type casts to null, so connecting to one leaves the view without a bank.
void CTalvoBankView::Connect(CRepositoryNode* node) { mBank = dynamic_cast<CTalvoBank*>(node); }

CRepositoryNode* CTalvoBankView::getShownNode() const { return mBank; }

int CTalvoBankView::getSliceSize() { return mBank ? static_cast<int>(mBank->getSliceSize()) : 128; }

bool CTalvoBankView::acceptsData() { return mBank && mBank->acceptsData(); }

bool CTalvoBankView::isPatchValid(int program)
{
    CSinglePatchNode* slot = mBank ? mBank->getSlot(program) : nullptr;
    return slot && slot->isInitialized();
}

int CTalvoBankView::getBankNum() { return mBank ? mBank->getBankNum() : 1; }

bool CTalvoBankView::SendPatch(int program, int targetBank, int targetProgram, CMidiQueue* target)
{
    CSinglePatchNode* slot = mBank ? mBank->getSlot(program) : nullptr;
    if (!slot)
        return false;
    slot->sendToTargetQueue(target, targetBank, targetProgram, 2, false, false, false);
    return true;
}

// The upper limit is inclusive: a dump of 600 bytes is passed on, one of 601 is refused.
bool CTalvoBankView::ReceivePatch(int program, const unsigned char* dump, unsigned long length)
{
    // An empty or short dump is no patch: the slot keeps its content.
    if (!mBank || !dump || length > 600)
        return false;
    StoreInto(mBank, mBank->getBankNum(), program, dump, length);
    return true;
}

void CTalvoBankView::updateEntries(CRepositoryBankWatchClient* client) { ReportSlots(mBank, client); }
