/*
 * Judges whether a synthesizer is present by walking the global registry's records. Both presence
 * checks share one locked scan and differ in the test they hand it: a record's identity, or
 * SameSynthesizer, which also matches a device that came back under another identity. The identity
 * listing leaves locking to its caller.
 */
#include "controlcenter/app/RegistryRecords.h"

#include "controlcenter/app/DeviceManager.h"

#include <cstring>

namespace registryrecords {

namespace {

// The first listed record (not marked gone) that `matches`, under the
// registry's lock.
template <typename Match>
bool AnyListed(Match matches)
{
    gTalvoDeviceManager.Lock();
    bool found = false;
    // The scan stops at the first match and passes over an index that gives null.
    for (unsigned long i = 0; i < gTalvoDeviceManager.GetNumDevices() && !found; ++i)
        if (const TalvoDeviceInstanceInfo* record = gTalvoDeviceManager.GetInstance(i))
            found = record->mState != kDeviceGone && matches(*record);
    gTalvoDeviceManager.UnLock();
    return found;
}

} // namespace

bool SameSynthesizer(const TalvoDeviceInstanceInfo& known, const TalvoDeviceInstanceInfo& record)
{
    // A known serial number decides alone: "A1" against "A2", or against an empty one, is false
    // even when model and name agree.
    if (known.mSerialNumber[0] != 0)
        return std::strcmp(known.mSerialNumber, record.mSerialNumber) == 0;
    return known.mDefinition == record.mDefinition && std::strcmp(known.mDeviceName, record.mDeviceName) == 0;
}

bool Listed(const Morvex::System::Guid& id)
{
    return AnyListed([&](const TalvoDeviceInstanceInfo& record) { return record.mID == id; });
}

bool SynthesizerListed(const TalvoDeviceInstanceInfo& synthesizer)
{
    return AnyListed([&](const TalvoDeviceInstanceInfo& record) { return SameSynthesizer(synthesizer, record); });
}

std::vector<Morvex::System::Guid> IdentitiesLocked()
{
    std::vector<Morvex::System::Guid> ids;
    for (unsigned long i = 0; i < gTalvoDeviceManager.GetNumDevices(); ++i)
        if (const TalvoDeviceInstanceInfo* record = gTalvoDeviceManager.GetInstance(i))
            ids.push_back(record->mID);
    return ids;
}

} // namespace registryrecords
