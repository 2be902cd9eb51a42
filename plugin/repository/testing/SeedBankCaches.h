#pragma once
// Test, demo and benchmark support: the bank caches a synchronisation with
// the simulated synthesizer leaves behind, so that a connection starts as
// the plug-in's second opening does (each RAM bank's CRCs match its cache,
// nothing is fetched) instead of reading every slot.
//
// The caches are the repository's own: its device banks for the serial take
// the synthesizer's answers (a single dump per slot, built from the engine's
// patch memory as the engine answers a patch request, then the bank's CRC
// reply, which verifies them) and write their cache files when they close.
// Only the RAM banks are seeded: the ROM banks come from the installed
// firmware package on every connection; a ROM bank's cache is read only when
// the device's flash signature preference matches, and otherwise makes the
// connection fetch that bank from the synthesizer.
//
// RemoveBankCaches gives the opposite start: the first connection, with the
// full initial synchronisation. Call under the temporary root whose user application-support folder the
// plug-in reads.
#include <string>

namespace sim {
class SysExEngine;
}

namespace repositorytest {

// Writes the caches of RAM banks 1..ramBanks of the synthesizer with
// `serial` from `engine`'s patch memory. False (with the reason in `why`,
// when given) when a slot is empty, a slot's CRC does not match, or a cache
// file was not written.
bool SeedBankCaches(const std::string& serial, int ramBanks, sim::SysExEngine& engine, std::string* why = nullptr);

// Removes every bank cache of the synthesizer with `serial` (its cache
// folder), so that its next connection is a first one whatever ran before
// under the same root. False when the folder stays.
bool RemoveBankCaches(const std::string& serial);

} // namespace repositorytest
