#pragma once
// What a firmware package must hold to install a whole system on a
// synthesizer: the update erases each bank pair it writes and writes the
// package's banks into it, and leaves a pair the package lacks as it is. A
// package that lacked a whole firmware pair below its last one (or held a
// pair's odd bank alone) left the synthesizer's old pair beside the new ones,
// a system of two versions, marked complete. Such a package is refused before
// anything is written; a package with every pair present installs as before.
//
// The banks of one product's image, per part of the flash the update writes:
//
//   banks                          | the package holds                          | otherwise
//   128                            | always (the firmware header: version and   | refused ("holds no image")
//                                  | build)                                     |
//   130, 132, ... up to the last   | each of them: every firmware pair up to    | refused: a pair missing whole,
//   firmware bank it holds (189 at | the system's last one has its even bank    | or its odd bank alone
//   most)                          |                                            |
//   129 and the odd firmware banks | either (one it lacks is written erased;    | -
//                                  | 129 then carries copy A alone)             |
//   ROM pairs 192/193 to 252/253   | both banks, the even one, or neither (a    | refused: the odd bank alone
//                                  | pair it lacks keeps the synthesizer's own) |
//   below 128, 190/191, 254/255    | anything: the update does not write them   | -
//
// Tests: FirmwareUpdateThreadTest.PackagesThatCannotBeWrittenWholeFailTheUpdate
// (each refused row, nothing erased), CFirmwareUpdateManagerTest.APackageNotRead-
// WholeEndsBeforeAnythingIsTouched (refused before any synthesizer is
// restarted), and every whole package of the other tests.
#include "device/firmware/TalvoFirmwarePack.h"

#include <optional>

namespace installer {

// The first bank the package lacks for the whole system it installs on a
// synthesizer of `product` (the rule above); none when it holds it whole.
[[nodiscard]] std::optional<unsigned> MissingSystemBank(const TalvoFirmwarePack& package, int product);

} // namespace installer
