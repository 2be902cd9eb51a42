#include "controlcenter/app/DeviceChooser.h"

#include "device/registry/TalvoDeviceDefinitions.h"

namespace chooser {

int RowStatus(const TalvoDeviceInstanceInfo& record, const TalvoZNFirmwares& firmwares)
{
    if (!record.mDefinition)
        return 0;
    // A synthesizer the registry could not open at its scan is not read:
    // its state 0 says nothing of it (it may well be ready), so "Needs
    // service" would be a wrong claim; it shows that it is not read yet
    // until a rebuild reads it (the row is filled again then).
    if (record.mScanPending)
        return 5;
    const uint32_t loader = record.mBIOSRevision;
    if ((loader > 0x210 && loader <= 0x303) || loader > 0x3FF)
        return 4;
    if (record.mState == 0)
        return 3;
    const int product = record.mDefinition->mProduct;
    if (product >= 0 && product < kNumProducts &&
        static_cast<int32_t>(record.mFirmwareBuild) != firmwares.mModels[product].mBuild)
        return 2;
    return 1;
}

int FamilyCode(const char* serial)
{
    if (!serial || !serial[0])
        return 0;
    const char first = serial[0];
    const char second = serial[1];
    if (first == 'D') {
        switch (second) {
        case 'D': return 1;
        case 'P': return 2;
        case 'K': return 3;
        case 'R': return 4;
        case 'S':
        case 'T': return 5;
        default: return 0;
        }
    }
    if (first == 'E') {
        switch (second) {
        case 'R': return 4;
        case 'D': return 6;
        case 'K': return 7;
        case 'P': return 8;
        default: return 0;
        }
    }
    return 0;
}

} // namespace chooser
