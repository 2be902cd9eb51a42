#pragma once
// The module's two class records and its factory information, filled once
// at module load from the cross-platform preference.
#include "platform/vst3/FUnknown.h"
#include "wrappers/vst3/VST3Identity.h"

namespace vst3wrapper {

// The ID in the other platform's byte order: bytes 0-3 reversed, 4-5 and
// 6-7 swapped, 8-15 unchanged.
void crossPlatformId(const uint8_t (&id)[16], Steinberg::TUID out);

// Reads the preference and fills both class records (creators included).
void SetupClassInfos();
bool classInfosReady();
const Steinberg::PClassInfo2& classInfo(int index);
Steinberg::PFactoryInfo factoryInfo();

} // namespace vst3wrapper
