/*
 * Looks for the first gap in what the package holds for one product, firmware banks before ROM
 * pairs, by lookup alone.
 */
#include "installer/update/WholeSystem.h"

#include "installer/update/FirmwareUpdateThread.h"

namespace installer {

std::optional<unsigned> MissingSystemBank(const TalvoFirmwarePack& package, int product)
{
    const auto holds = [&](unsigned bank) { return package.GetBuffer(product, int(bank)) != nullptr; };
    // Odd banks count too: with 128 and 131 held it becomes 131, so the even-bank loop reaches 130
    // and reports it.
    unsigned last = 0; // the system's last firmware bank
    for (unsigned bank = FirmwareUpdateThread::kFirstFirmwareBank; bank <= FirmwareUpdateThread::kLastFirmwareBank;
         ++bank)
        if (holds(bank))
            last = bank;
    // With no firmware bank held, last stays 0 and the next loop would check nothing.
    if (!holds(FirmwareUpdateThread::kFirstFirmwareBank))
        return FirmwareUpdateThread::kFirstFirmwareBank;
    for (unsigned bank = FirmwareUpdateThread::kFirstFirmwareBank; bank <= last; bank += 2)
        if (!holds(bank))
            return bank;
    for (int pair = 0; pair < FirmwareUpdateThread::kROMPairs; ++pair) {
        const unsigned bank = FirmwareUpdateThread::kFirstROMBank + 2 * unsigned(pair);
        if (holds(bank + 1) && !holds(bank))
            return bank;
    }
    return std::nullopt;
}

} // namespace installer
