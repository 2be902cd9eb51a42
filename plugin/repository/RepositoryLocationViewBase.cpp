/*
 * Gives bank views two shared helpers, one that feeds a readdressed dump to a bank's MIDI queue
 * and one that reports the slots of a bank to its client.
 */
#include "plugin/repository/RepositoryLocationViewBase.h"
#include "plugin/util/StepLog.h"

#include "plugin/model/MidiMessage.h"
#include "plugin/model/MidiQueue.h"
#include "plugin/repository/RepositoryNode.h"

#include <vector>

void CRepositoryLocationViewBase::StoreInto(CMidiQueue* bank, int bankNum, int program, const unsigned char* dump,
                                            unsigned long length)
{
    // changeTarget writes the new address into the bytes, so it needs a copy; the caller's dump
    // stays as it was.
    std::vector<unsigned char> copy(dump, dump + length);
    debugIfFailed(CMidiMessage::changeTarget(copy.data(), copy.size(), bankNum, program), "changeTarget");
    bank->SendMidiEvent(copy.data(), copy.size(), 0, 2);
}

void CRepositoryLocationViewBase::ReportSlots(CRepositoryNode* bank, CRepositoryBankWatchClient* client)
{
    // A disconnected view may pass no bank or no client; then nothing is reported.
    if (!bank || !client)
        return;
    for (auto it = bank->getChildIterator(); it != bank->getChildEndIterator(); ++it)
        client->entryChanged(it->second->getKeyIndex(), it->second->getRowName().c_str());
}
