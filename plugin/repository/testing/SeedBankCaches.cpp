/*
 * Fills the device banks of a temporary repository with answers built from the engine's patch
 * memory, then removes their location so that they write their caches. Each bank is checked for
 * completeness while it still exists, and each cache file after the removal. The first failure
 * decides the reason that is returned. The counterpart deletes the whole cache folder of one
 * serial.
 */
#include "plugin/repository/testing/SeedBankCaches.h"
#include "platform/system/testing/SetupStep.h"

#include "platform/system/FileRoot.h"
#include "plugin/repository/Repository.h"
#include "plugin/repository/SinglePatchNode.h"
#include "plugin/repository/TalvoBank.h"
#include "plugin/repository/TalvoBanksLocation.h"
#include "plugin/storage/LocationURL.h"
#include "plugin/storage/RepositoryFolders.h"
#include "plugin/storage/SpecialFolders.h"
#include "sim/talvo/SysExEngine.h"
#include "sim/talvo/SysExFormat.h"

#include <filesystem>
#include <system_error>
#include <vector>

namespace repositorytest {

namespace {

constexpr char kLocationKey[] = "seeded device banks";
constexpr int kDeviceBanksFork = 3; // as the remote model adds them

// The synthesizer's answers for one bank: a single dump per slot, then the
// bank's CRC reply (which checks the slots just filled). Empty when the
// engine holds no such bank.
std::vector<std::vector<uint8_t>> BankAnswers(sim::PatchMemory& memory, int bank)
{
    std::vector<std::vector<uint8_t>> answers;
    const auto crcs = memory.BankCrcs(bank);
    if (!crcs)
        return answers;
    // A slot without a record is skipped here and shows up later as unverified in BankComplete. A
    // full bank yields 129 answers: 128 dumps and the CRC reply.
    for (int program = 0; program < CTalvoBank::kSlots; ++program)
        if (const auto record = memory.Read(bank, program))
            answers.push_back(sim::sysex::SingleDump(*record, uint8_t(bank), uint8_t(program)));
    answers.push_back(sim::sysex::BankCrcReply(uint8_t(bank), *crcs));
    return answers;
}

// Every slot holds a verified patch; otherwise `why` names the first that
// does not.
bool BankComplete(CTalvoBank& bank, std::string& why)
{
    // A RAM bank still asking for its CRCs has not taken the reply, so looking at its slots would
    // tell less.
    if (bank.needsCRC()) {
        why = bank.getName() + ": no CRC reply taken";
        return false;
    }
    for (int program = 0; program < CTalvoBank::kSlots; ++program) {
        CSinglePatchNode* slot = bank.getSlot(program);
        if (!slot || !slot->isInitialized()) {
            why = bank.getName() + " program " + std::to_string(program) + ": no verified patch";
            return false;
        }
    }
    return true;
}

} // namespace

bool SeedBankCaches(const std::string& serial, int ramBanks, sim::SysExEngine& engine, std::string* why)
{
    std::string reason;
    _TalvoDeviceURL url;
    url.serial = serial;
    url.ramBanks = ramBanks;
    CRepository repository;
    if (!repository.addLocation(kLocationKey, url.Build(), kDeviceBanksFork) || !repository.getDeviceBanks()) {
        if (why)
            *why = "no device banks for " + url.Build();
        return false;
    }
    std::vector<CTalvoBank*> banks = repository.getDeviceBanks()->getBanks();
    // Collected while the banks exist, because the bank pointers must not be used once the
    // location is removed.
    std::vector<std::string> cachePaths;
    bool complete = !banks.empty();
    for (CTalvoBank* bank : banks) {
        // The answers are built inside the callback but sent after it returns, so the repository
        // never runs within the engine's memory access.
        const auto answers =
            engine.WithMemory([&](sim::PatchMemory& memory) { return BankAnswers(memory, bank->getBankNum()); });
        for (const auto& answer : answers)
            repository.SendMidiEvent(answer.data(), answer.size(), 0, 0);
        // After one incomplete bank the check is skipped for the others, so the first reason is
        // kept. They still receive their answers.
        complete = complete && BankComplete(*bank, reason);
        cachePaths.push_back(bank->getCachePath());
    }
    // The banks write their caches as they close, only when verified.
    platform::test::RequireStep(repository.removeLocation(kLocationKey), "removing the banks' location");
    for (const std::string& path : cachePaths) {
        std::error_code error;
        // For a missing file file_size sets the error and returns a huge value rather than 0, so
        // both are tested. An empty file counts as not written.
        if (complete && (path.empty() || std::filesystem::file_size(platform::fs::Host(path), error) == 0 || error)) {
            reason = "cache \"" + path + "\" not written";
            complete = false;
        }
    }
    if (why && !complete)
        *why = reason;
    return complete;
}

bool RemoveBankCaches(const std::string& serial)
{
    _TalvoDeviceURL url;
    url.serial = serial;
    // Tested before the path is built, since remove_all deletes whatever folder the serial leads
    // to.
    if (!url.HasSafeSerial())
        return true; // such a device keeps no cache
    const std::string folder = platform::fs::Host(expandSpecialFolders(RepositoryFolders::kBankCaches + serial));
    std::error_code error;
    std::filesystem::remove_all(folder, error);
    // The folder's absence decides, not the result of remove_all, so a folder that never existed
    // also counts as removed.
    return !std::filesystem::exists(folder, error);
}

} // namespace repositorytest
