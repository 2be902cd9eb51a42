#pragma once
// The device chooser's two lookups: the status a row shows for a listed
// synthesizer and the family code the info box shows for a serial number.
#include "controlcenter/device/Firmwares.h"
#include "device/registry/TalvoDeviceInstanceInfo.h"

namespace chooser {

constexpr int kNumRows = 7;

// 0 unknown model, 5 not read yet (the registry could not open it at its
// scan), 4 a boot loader that needs service, 3 unsupported or in need of
// service, 2 firmware differs from the package's, 1 ready.
int RowStatus(const TalvoDeviceInstanceInfo& record, const TalvoZNFirmwares& firmwares);

// The family code of the first two characters of a serial number; 0 for
// none.
int FamilyCode(const char* serial);

} // namespace chooser
