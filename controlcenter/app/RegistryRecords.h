#pragma once
// What the device layer knows now of a synthesizer, by the records of the
// application's registry: the questions' answers are judged by it. A pull is
// known there as soon as the registry's IO thread marks the record gone,
// before the idle tick's rescan drops it.
#include "device/registry/TalvoDeviceInstanceInfo.h"

#include <vector>

namespace registryrecords {

// `record` is of the synthesizer the application knows as `known` (the
// registry gives every record an identity of its own, also to a synthesizer
// plugged in again or restarted): the same serial number, or when `known`
// has none the same model and device name.
bool SameSynthesizer(const TalvoDeviceInstanceInfo& known, const TalvoDeviceInstanceInfo& record);

// The registry lists the record and has not marked it gone.
bool Listed(const Morvex::System::Guid& id);

// The registry lists a record of the synthesizer that it has not marked gone.
bool SynthesizerListed(const TalvoDeviceInstanceInfo& synthesizer);

// The identities of every record the registry lists (marked gone or not);
// the caller holds the registry's lock.
std::vector<Morvex::System::Guid> IdentitiesLocked();

} // namespace registryrecords
