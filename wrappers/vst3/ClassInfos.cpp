/*
 * Builds the factory and class records that describe the module to a VST3 host. SetupClassInfos
 * must run before classInfo is used, since the records are zero until then, and classInfosReady
 * tells whether it has finished. One preference, read once per setup, decides both the ID byte
 * order and the name suffix of every record.
 */
#include "wrappers/vst3/ClassInfos.h"

#include "platform/vst3/VstStrings.h"
#include "wrappers/vst3/SimplePrefs.h"

#include <atomic>
#include <cstring>
#include <string>

namespace vst3wrapper {

using namespace Steinberg;

namespace {
PClassInfo2 gClassInfos[kClassCount];
std::atomic<bool> gReady{false};
}

bool classInfosReady()
{
    return gReady.load();
}

void crossPlatformId(const uint8_t (&id)[16], TUID out)
{
    // out[i] takes id[order[i]], so 00 01 02 03 becomes 03 02 01 00; applying it twice restores
    // the ID.
    const int order[16] = {3, 2, 1, 0, 5, 4, 7, 6, 8, 9, 10, 11, 12, 13, 14, 15};
    for (int i = 0; i < 16; ++i)
        out[i] = char8(id[order[i]]);
}

void SetupClassInfos()
{
    bool crossPlatform = false;
    {
        SimplePrefs prefs(kTalvoPlugInPreferenceDomain);
        crossPlatform = prefs.getBool(kCrossPlatformKey);
    }
    for (int i = 0; i < kClassCount; ++i) {
        PClassInfo2& info = gClassInfos[i];
        // Clearing first leaves zeros in every field not set below.
        std::memset(&info, 0, sizeof info);
        if (crossPlatform)
            crossPlatformId(kClassIds[i], info.cid);
        else
            std::memcpy(info.cid, kClassIds[i], 16);
        info.cardinality = PClassInfo::kManyInstances;
        Vst::copyText(kVstAudioEffectClass, info.category, sizeof info.category);
        const std::string name = std::string(kClassNames[i]) + (crossPlatform ? kCrossPlatformSuffix : "");
        Vst::copyText(name, info.name, sizeof info.name);
        info.classFlags = 0;
        Vst::copyText(kSubCategories, info.subCategories, sizeof info.subCategories);
        Vst::copyText(kVendor, info.vendor, sizeof info.vendor);
        Vst::copyText(kClassVersion, info.version, sizeof info.version);
        Vst::copyText(kSdkVersion, info.sdkVersion, sizeof info.sdkVersion);
    }
    // Set last, so a thread that reads true also sees the filled records.
    gReady = true;
}

// The index is used unchecked and must lie in 0 to kClassCount - 1.
const PClassInfo2& classInfo(int index)
{
    return gClassInfos[index];
}

PFactoryInfo factoryInfo()
{
    PFactoryInfo info{};
    Vst::copyText(kVendor, info.vendor, sizeof info.vendor);
    Vst::copyText(kVendorUrl, info.url, sizeof info.url);
    Vst::copyText(kVendorEmail, info.email, sizeof info.email);
    info.flags = PFactoryInfo::kClassesDiscardable | PFactoryInfo::kUnicode;
    return info;
}

} // namespace vst3wrapper
