#pragma once
// The banks of one synthesizer inside the repository: its RAM banks, which
// the user can write, and its ROM banks, which come with the firmware.
#include "plugin/repository/RepositoryLocation.h"

#include <vector>

class CTalvoBank;
class TalvoFirmwarePack;
struct _TalvoDeviceURL;

class CTalvoBanksLocation : public CRepositoryLocation {
public:
    // Creates the banks the device URL names and explores them.
    CTalvoBanksLocation(const std::string& key, CRepositorySearchInterface* search, const _TalvoDeviceURL& url,
                        TalvoFirmwarePack* firmware);
    ~CTalvoBanksLocation() override;

    void setNeedSaving() override { mNeedsSaving = true; }
    int explore() override;
    // Passes a dump from the synthesizer to every bank.
    void SendMidiEvent(const unsigned char* dump, unsigned long length, long time, int cable) override;
    [[nodiscard]] CRepositoryLocationViewBase* createRepositoryViewObject(int list, int entry, CRepositoryBankWatchClient* client) override;

    // The banks in key order.
    std::vector<CTalvoBank*> getBanks();
    // Lets the clients watching the node's bank see its slots again.
    void updateClientsIfNeccessary(CRepositoryNode* node);

    // Bank names: "RAM 1+2".. for product 1, "RAM A".. otherwise.
    static std::string BankName(const char* kind, int index, int product);

protected:
    void loadablePatchChanged(CRepositoryNode* node) override { updateClientsIfNeccessary(node); }
};
