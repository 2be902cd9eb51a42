/*
 * Fills the source list by asking the bridge for each bank's name.
 */
#include "controlcenter/rombridge/SourceBankList.h"

#include "controlcenter/rombridge/RepositoryROMBridge.h"
#include "plugin/util/StepLog.h"

void SourceBankList::Build(RepositoryROMBridge& bridge, int count, uint64_t counter)
{
    // Sized once before the first AddEntry: growing mNames later would move the buffers the list
    // points at.
    mNames.assign(size_t(count), {});
    mList.Initialize(count, count);
    debugIfFailed(mList.AddEntry("Select Source Bank", 0, 0), "AddEntry");
    for (int i = 0; i < count; ++i) {
        debugIfFailed(bridge.getBankName(i, counter, mNames[size_t(i)].data(), kNameBytes), "getBankName");
        debugIfFailed(mList.AddEntry(mNames[size_t(i)].data(), i + 1, i + 1), "AddEntry");
    }
}
