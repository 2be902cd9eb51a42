/*
 * Builds the RAM and ROM banks of one synthesizer from its device URL as child nodes, then relays
 * incoming MIDI to each of them. A ROM bank receives its flash images and flags before it is
 * explored, which is why the constructor explores last. When a patch node changes, the views
 * attached to its parent bank report their slots again.
 */
#include "plugin/repository/TalvoBanksLocation.h"
#include "plugin/util/StepLog.h"

#include "device/firmware/TalvoFirmwarePack.h"
#include "plugin/repository/TalvoBank.h"
#include "plugin/repository/TalvoBankView.h"
#include "plugin/storage/LocationURL.h"

namespace {

// RAM banks count from 1, so the two number ranges stay apart only with at most four RAM banks.
constexpr int kFirstRomBankNumber = 5;
// Each ROM bank takes two consecutive flash banks: index 0 uses 192 and 193, index 1 uses 194 and
// 195.
constexpr int kFirstRomFlashBank = 192;

} // namespace

std::string CTalvoBanksLocation::BankName(const char* kind, int index, int product)
{
    // For index 1, product 1 gives "RAM 3+4" and the others give "RAM B".
    std::string name = std::string(kind) + " ";
    if (product == 1) {
        name += std::to_string(2 * index + 1) + "+" + std::to_string(2 * index + 2);
    } else {
        name += static_cast<char>('A' + index);
    }
    return name;
}

CTalvoBanksLocation::CTalvoBanksLocation(const std::string& key, CRepositorySearchInterface* search,
                                         const _TalvoDeviceURL& url, TalvoFirmwarePack* firmware)
    : CRepositoryLocation(key)
{
    setSearchInterface(search);
    setForkType(kForkDeviceBanks);
    const int product = url.Product();
    const int slice = product == 1 ? 64 : 128;
    const std::string cacheFolder = url.HasSafeSerial() ? url.serial : std::string();
    for (int i = 0; i < url.ramBanks; ++i)
        debugIfFailed(addChild(new CTalvoBank(BankName("RAM", i, product), cacheFolder, i + 1, true, slice)), "addChild");
    for (int i = 0; i < url.romBanks; ++i) {
        auto* bank = new CTalvoBank(BankName("ROM", i, product), cacheFolder, i + kFirstRomBankNumber, false, slice);
        if (firmware)
            bank->SetFirmwarePackBanks(firmware->GetBuffer(product, kFirstRomFlashBank + 2 * i),
                                       firmware->GetBuffer(product, kFirstRomFlashBank + 2 * i + 1));
        bank->SetUserBankFlag(url.IsUserFlashBank(i), url.sync);
        debugIfFailed(addChild(bank), "addChild");
    }
    // Inside a constructor this runs this class's explore(), even when the object is of a derived
    // class.
    explore();
}

CTalvoBanksLocation::~CTalvoBanksLocation()
{
    // Skipped when an earlier teardown has already emptied the children.
    if (!mChildren.empty())
        prepareDestruction();
}

std::vector<CTalvoBank*> CTalvoBanksLocation::getBanks()
{
    std::vector<CTalvoBank*> banks;
    for (auto& [key, child] : mChildren)
        if (auto* bank = dynamic_cast<CTalvoBank*>(child))
            banks.push_back(bank);
    return banks;
}

int CTalvoBanksLocation::explore()
{
    for (CTalvoBank* bank : getBanks())
        bank->explore();
    // Counts all children, including any that getBanks() would leave out for not being a
    // CTalvoBank.
    return static_cast<int>(mChildren.size());
}

void CTalvoBanksLocation::SendMidiEvent(const unsigned char* dump, unsigned long length, long time, int cable)
{
    for (CTalvoBank* bank : getBanks())
        bank->SendMidiEvent(dump, length, time, cable);
}

void CTalvoBanksLocation::updateClientsIfNeccessary(CRepositoryNode* node)
{
    if (!node)
        return;
    for (CRepositoryLocationViewBase* view : getViews()) {
        // The unchecked cast relies on createRepositoryViewObject below, which creates nothing but
        // CTalvoBankView.
        auto* bankView = static_cast<CTalvoBankView*>(view);
        // The null test matters: a disconnected view would otherwise match a node that has no
        // parent.
        if (bankView->getBank() && bankView->getBank() == node->getParent())
            bankView->updateEntries(bankView->mClient);
    }
}

CRepositoryLocationViewBase* CTalvoBanksLocation::createRepositoryViewObject(int list, int entry,
                                                                             CRepositoryBankWatchClient* client)
{
    return new CTalvoBankView(list, entry, client);
}
