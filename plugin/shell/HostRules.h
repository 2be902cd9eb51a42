#pragma once
// The host-specific rules the plug-in object applies after it has
// identified its host: the stereo compatibility modes of old Logic and of FL
// Studio, the host automation mode and parameter count, the name under which
// the synthesizer is claimed, and the records the plug-in hands to Ableton
// Live through the vendor-specific call.
#include <cstddef>
#include <cstdint>
#include <string>

struct HostIdentity {
    // The host as the plug-in records and shows it; what the host leaves out
    // keeps its text.
    std::string vendor = "no vendor name given";
    std::string product = "no product name given";
    int64_t version = 0;
    // The host answered an empty vendor (the FL Studio rule names that case).
    bool vendorLeftEmpty = false;
};

// Stereo modes of the plug-in's IO configuration.
enum PlugInStereoMode : int32_t {
    kStereoModeNormal = 0,
    kStereoModeOldLogic = 1,  // 0 inputs, 2 outputs
    kStereoModeFlStudio = 2,  // 2 inputs, 2 outputs
};

// "Logic" by "Emagic" up to version 5000 (exact case).
bool usesOldLogicStereo(const HostIdentity& host);
// "Fruity Wrapper" by "Image-Line" or by an empty vendor, with version 0 or above
// 9999: the host where the plug-in asks whether to switch to stereo
// (FlStudioStereoQuestion.h).
bool asksFlStudioStereo(const HostIdentity& host);

constexpr int32_t kMappedParameterCount = 125;
constexpr int32_t kFullAutomationParameterCount = 10372;

struct AutomationMode {
    bool useParameterMapping = true;
    bool rtasHost = false;
    bool fullAutomationHost = false;
    bool checkBufferTiming = true;  // the buffer-timing check stays armed
    int32_t parameterCount = kMappedParameterCount;
};

// Decides the automation mode from the preference UseParameterMapping, the
// buffer-timing check's armed state, the product and vendor, and whether the
// host answered 1 to the vendor-specific 'mrvx' 'VST3' request.
AutomationMode decideAutomationMode(const HostIdentity& host, bool preferParameterMapping, bool checkBufferTiming,
                                    bool vst3WrapperAnswered);

// "Talvo Control in <vendor> <product> (<version>)", at most 127 characters:
// the name the plug-in registers as the synthesizer's owner under.
std::string deviceClaimName(const HostIdentity& host);

// The record passed with the vendor-specific call to Ableton Live (index 0,
// value 0): 'AbLi', a kind, the record's size, two values.
struct __attribute__((packed)) AbletonLiveRecord {
    uint32_t tag;
    uint32_t kind;
    uint64_t size;
    int32_t first;
    int32_t second;
};
static_assert(sizeof(AbletonLiveRecord) == 24);
static_assert(offsetof(AbletonLiveRecord, kind) == 4 && offsetof(AbletonLiveRecord, size) == 8 &&
              offsetof(AbletonLiveRecord, first) == 16 && offsetof(AbletonLiveRecord, second) == 20);

constexpr uint32_t kAbletonLiveTag = 0x41624C69;  // 'AbLi'

// Kind 5: the realtime flags (3); the second value is not used and stays 0.
AbletonLiveRecord liveRealtimeFlagsRecord();
// Kind 6: the two latencies, the device delay and twice the block size
// (`blockSize` is the block size itself).
AbletonLiveRecord liveLatencyRecord(int32_t delay, int32_t blockSize);
// Exactly "Live": the product that gets these records.
bool isAbletonLive(const HostIdentity& host);

class AudioEffectX;
// Hands Live the realtime flags (after the preferences are forced at
// start); a refusal (-1: Live older than 8.0.5) is only logged.
void tellLiveRealtimeFlags(AudioEffectX& effect);
// Hands Live the device delay and twice the block size (at resume; the
// record doubles `blockSize`); true when Live accepted them (answered 1).
[[nodiscard]] bool tellLiveLatencies(AudioEffectX& effect, int32_t delay, int32_t blockSize);
