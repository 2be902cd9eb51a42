/*
 * Turns the identified host into decisions: stereo compatibility, automation mode, claim name and
 * the records for Ableton Live. The deciding functions work from their arguments alone, and the
 * two that talk to Live build a record first and then pass it through the vendor-specific call.
 * How strictly names are compared differs from rule to rule, so a host can meet one rule for a
 * product and miss another.
 */
#include "plugin/shell/HostRules.h"

#include "platform/vst2/AudioEffectX.h"
#include "plugin/util/DebugLog.h"
#include "plugin/util/TextUtils.h"

#include <strings.h>

#include <cstdio>
#include <cstring>

namespace {
bool beginsWithAnyCase(const std::string& text, const char* prefix)
{
    return beginsWith(text.c_str(), prefix, true);
}

bool beginsWithExactly(const std::string& text, const char* prefix)
{
    return beginsWith(text.c_str(), prefix, false);
}
} // namespace

bool usesOldLogicStereo(const HostIdentity& host)
{
    return host.product == "Logic" && host.vendor == "Emagic" && host.version <= 5000;
}

bool asksFlStudioStereo(const HostIdentity& host)
{
    // The empty vendor needs its own flag because the vendor text then still reads "no vendor name
    // given".
    return host.product == "Fruity Wrapper" && (host.vendor == "Image-Line" || host.vendorLeftEmpty) &&
           (host.version > 9999 || host.version == 0);
}

// The rules run in order and later ones add to earlier ones. With mapping preferred, "Cubase"
// keeps it and gets 125 parameters; "Live" by "Ableton" at version 8001 loses it and gets 10372,
// but at 8000 it keeps 125.
AutomationMode decideAutomationMode(const HostIdentity& host, bool preferParameterMapping, bool checkBufferTiming,
                                    bool vst3WrapperAnswered)
{
    AutomationMode mode;
    mode.useParameterMapping = preferParameterMapping;
    mode.checkBufferTiming = checkBufferTiming;
    if (beginsWithAnyCase(host.product, "Garage")) {
        mode.useParameterMapping = false;
        mode.fullAutomationHost = true;
        mode.checkBufferTiming = false;
    } else if (beginsWithAnyCase(host.product, "Logic") || beginsWithAnyCase(host.product, "32-Bit Audio Unit Bridge")) {
        mode.useParameterMapping = false;
        mode.fullAutomationHost = true;
    } else {
        // Outside the Logic and bridge products the timing check is disarmed, whatever the caller
        // passed in.
        mode.checkBufferTiming = false;
    }
    if (vst3WrapperAnswered) {
        mode.useParameterMapping = false;
        mode.fullAutomationHost = true;
    }
    if (strcasecmp(host.vendor.c_str(), "Ableton") == 0 && strcasecmp(host.product.c_str(), "Live") == 0 &&
        host.version >= 8001) {
        mode.useParameterMapping = false;
        mode.fullAutomationHost = true;
    }
    if (beginsWithExactly(host.vendor, "Quillon/Brosk Digital GmbH") && beginsWithExactly(host.product, "RTAS Wrapper")) {
        mode.useParameterMapping = false;
        mode.rtasHost = true;
    }
    // Has to come last, since each rule above may still switch the mapping off.
    mode.parameterCount = mode.useParameterMapping ? kMappedParameterCount : kFullAutomationParameterCount;
    return mode;
}

std::string deviceClaimName(const HostIdentity& host)
{
    std::string name = "Talvo Control in " + host.vendor + " " + host.product + " (" + std::to_string(host.version) + ")";
    // The cut takes the end of the name, so with long host names the version goes first.
    if (name.size() > 127) {
        name.resize(127);
    }
    return name;
}

AbletonLiveRecord liveRealtimeFlagsRecord()
{
    return AbletonLiveRecord{kAbletonLiveTag, 5, sizeof(AbletonLiveRecord), 3, 0};
}

AbletonLiveRecord liveLatencyRecord(int32_t delay, int32_t blockSize)
{
    // The size field holds 24, the packed record's length. A block size of 512 goes out as 1024.
    return AbletonLiveRecord{kAbletonLiveTag, 6, sizeof(AbletonLiveRecord), delay, 2 * blockSize};
}

bool isAbletonLive(const HostIdentity& host)
{
    return host.product == "Live";
}

void tellLiveRealtimeFlags(AudioEffectX& effect)
{
    AbletonLiveRecord record = liveRealtimeFlagsRecord();
    // Just -1 is logged as a refusal; the latency call below instead takes nothing but 1 as
    // acceptance.
    if (effect.hostVendorSpecific(0, 0, &record, 0.0f) == -1) {
        debug("Live did not accept realtime flags - older than 8.0.5?\n");
    }
}

bool tellLiveLatencies(AudioEffectX& effect, int32_t delay, int32_t blockSize)
{
    AbletonLiveRecord record = liveLatencyRecord(delay, blockSize);
    if (effect.hostVendorSpecific(0, 0, &record, 0.0f) != 1) {
        return false;
    }
    debug("Ableton Live accepted the two latencies\n");
    return true;
}
