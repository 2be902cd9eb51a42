#include "drivers/client/hal/HALPropertyRules.h"

namespace halrules {

namespace {

constexpr OSStatus kWho = kAudioHardwareUnknownPropertyError; // 'who?'
constexpr OSStatus kSize = kAudioHardwareBadPropertySizeError; // '!siz'

constexpr SizeRule kNone{SizeKind::None, 0, kWho};
constexpr SizeRule kRefused{SizeKind::Refused, 0, kWho};
constexpr SizeRule kAnything{SizeKind::Anything, 0, 0};
constexpr SizeRule Value(uint32_t bytes, OSStatus refusal = kSize)
{
    return {SizeKind::Value, bytes, refusal};
}
constexpr SizeRule Exact(uint32_t bytes, OSStatus refusal = kSize)
{
    return {SizeKind::Exact, bytes, refusal};
}
constexpr SizeRule Record(uint32_t bytes)
{
    return {SizeKind::Record, bytes, kSize};
}
constexpr SizeRule Entries(uint32_t entry, OSStatus refusal)
{
    return {SizeKind::Entries, entry, refusal};
}
constexpr SizeRule kAsInfoOrWho{SizeKind::AsInfo, 0, kWho};
constexpr SizeRule kFromInfoOrWho{SizeKind::FromInfo, 0, kWho};
constexpr SizeRule kFromInfoOrSize{SizeKind::FromInfo, 0, kSize};
constexpr SizeRule kUsage{SizeKind::Usage, 12, kSize};
// The private values: one Core Foundation reference.
constexpr SizeRule kObject = Exact(8);

constexpr uint32_t kByDevice = kSizedByDevice;

// The tests of the rows' values.
constexpr const char* kIdentity = "HALQueries.IdentityAndState";
constexpr const char* kTiming = "HALQueries.RatesBuffersAndTiming";
constexpr const char* kStreams = "HALQueries.StreamsAndFormats";
constexpr const char* kControls = "HALQueries.ControlsDataAndClockSources";
constexpr const char* kLayout = "HALLayoutDeviceQueries.DataSourcesWithTheirNames";
constexpr const char* kNoInputs = "HALNoInputDeviceQueries.TheInputSideIsEmpty";
constexpr const char* kRecords = "HALRecordSizes.ARecordOneByteShortIsRefusedUntouched";
constexpr const char* kSets = "HALChanges.PublishedSets";
constexpr const char* kUsageTest = "HALChanges.AStreamUsageIsReadOnlyAsFarAsItWasOffered";
constexpr const char* kHog = "HALChanges.HogModeIsTakenGivenBackAndLeftToAnotherOwner";
constexpr const char* kPrivate = "HALChanges.PrivateValues";
constexpr const char* kStreaming = "HALChanges.StreamingIsSuspendedAndResumedAndSizesAreChecked";
constexpr const char* kRouting = "HALChanges.TheRoutingEntryIsSetStoredAndReadBack";
constexpr const char* kFirmware = "HALChanges.FirmwareUpdateModeIsEnteredOnlyForOne";
// Values shown only by the generated test: each answers at every admitted
// size as at its size query's size.
constexpr const char* kSweep = "HALPropertySizes.EverySizeOfEveryPropertyOfEveryObject";

// selector, size query (size, writable), read, change, test
constexpr PropertyRule kRules[] = {
    // identity and state
    {CoreAudioFourCC("uid "), 8, false, Value(8), kNone, kIdentity},
    {CoreAudioFourCC("muid"), 8, false, Value(8), kNone, kIdentity},
    {CoreAudioFourCC("lnam"), 8, false, Value(8), kNone, kIdentity},
    {CoreAudioFourCC("lmak"), 8, false, Value(8), kNone, kIdentity},
    {CoreAudioFourCC("name"), kByDevice, false, Entries(1, kWho), kNone, kIdentity},
    {CoreAudioFourCC("makr"), kByDevice, false, kFromInfoOrWho, kNone, kIdentity},
    {CoreAudioFourCC("icon"), 8, false, Value(8), kNone, kIdentity},
    {CoreAudioFourCC("capp"), 8, false, Value(8), kNone, kIdentity},
    {CoreAudioFourCC("tran"), 4, false, Value(4), kNone, kIdentity},
    {CoreAudioFourCC("plug"), 4, false, Value(4), kNone, kIdentity},
    {CoreAudioFourCC("akin"), 4, false, Value(4), kNone, kIdentity},
    {CoreAudioFourCC("hidn"), 4, false, Value(4), kNone, kIdentity},
    {CoreAudioFourCC("dflt"), 4, false, Value(4), kNone, kNoInputs},
    {CoreAudioFourCC("sflt"), 4, false, Value(4), kNone, kNoInputs},
    {CoreAudioFourCC("livn"), 4, false, Value(4), kNone, kIdentity},
    {CoreAudioFourCC("goin"), 4, false, Value(4), kNone, kIdentity},
    {CoreAudioFourCC("gone"), 4, false, Value(4), kNone, kIdentity},
    {CoreAudioFourCC("over"), 4, false, Value(4), kNone, kIdentity},
    {CoreAudioFourCC("mix?"), 4, false, Value(4), kNone, kIdentity},
    {CoreAudioFourCC("clkd"), 4, false, Value(4), kNone, kIdentity},
    {CoreAudioFourCC("jack"), kByDevice, false, Value(4), kNone, kIdentity},
    {CoreAudioFourCC("oink"), 4, true, Value(4), Exact(4), kHog},
    {CoreAudioFourCC("ownd"), 4, false, kNone, kNone, kIdentity},
    {CoreAudioFourCC("lisa"), 12, false, kNone, kAnything, kSets},
    {CoreAudioFourCC("lisr"), 12, false, kNone, kAnything, kIdentity},
    {CoreAudioFourCC("vfsz"), kByDevice, false, kRefused, kNone, kIdentity},
    {CoreAudioFourCC("isub"), kByDevice, false, kRefused, kNone, kSweep},
    {CoreAudioFourCC("smut"), kByDevice, false, kRefused, kNone, kSweep},
    {CoreAudioFourCC("svld"), kByDevice, false, kRefused, kNone, kSweep},
    {CoreAudioFourCC("svlm"), kByDevice, false, kRefused, kNone, kIdentity},
    {CoreAudioFourCC("MOTU"), kByDevice, false, kNone, kNone, kIdentity},
    {CoreAudioFourCC("Mhta"), kByDevice, false, kNone, kNone, kSweep},
    // rates, buffers and timing
    {CoreAudioFourCC("nsrt"), 8, true, Value(8), Value(8), kSets},
    {CoreAudioFourCC("asrt"), 8, false, Value(8), kNone, kTiming},
    {CoreAudioFourCC("nsr#"), kByDevice, false, Entries(16, kWho), kNone, kTiming},
    {CoreAudioFourCC("fsiz"), 4, true, Value(4), Value(4), kSets},
    {CoreAudioFourCC("fsz#"), 16, false, Value(16), kNone, kTiming},
    {CoreAudioFourCC("bsiz"), 4, false, Value(4), kNone, kTiming},
    {CoreAudioFourCC("bsz#"), 16, false, Value(16), kNone, kTiming},
    {CoreAudioFourCC("ltnc"), 4, false, Value(4), kNone, kTiming},
    {CoreAudioFourCC("saft"), 4, false, Value(4), kNone, kTiming},
    // streams and formats
    {CoreAudioFourCC("stm#"), kByDevice, false, Exact(4, 0), kNone, kStreams},
    {CoreAudioFourCC("slay"), kByDevice, false, kFromInfoOrSize, kNone, kNoInputs},
    {CoreAudioFourCC("suse"), 16, true, Record(16), kUsage, kUsageTest},
    {CoreAudioFourCC("srnd"), kByDevice, false, kFromInfoOrSize, kNone, kStreams},
    {CoreAudioFourCC("dch2"), 8, false, Value(8), kNone, kStreams},
    {CoreAudioFourCC("sfmt"), 40, true, Exact(40, kWho), Exact(40, kWho), kStreams},
    {CoreAudioFourCC("sfm#"), kByDevice, false, Entries(40, kSize), kNone, kSweep},
    {CoreAudioFourCC("sfma"), kByDevice, false, Entries(56, kSize), kNone, kSweep},
    {CoreAudioFourCC("sfm?"), 40, false, Record(40), kNone, kStreams},
    {CoreAudioFourCC("sfmm"), 40, false, Record(40), kNone, kStreams},
    {CoreAudioFourCC("pft "), kByDevice, false, Exact(40, kWho), Exact(40, kWho), kStreams},
    {CoreAudioFourCC("pft#"), kByDevice, false, Entries(40, kSize), kNone, kSweep},
    {CoreAudioFourCC("pfta"), kByDevice, false, Entries(56, kSize), kNone, kSweep},
    {CoreAudioFourCC("sdir"), 4, false, Value(4), kNone, kStreams},
    {CoreAudioFourCC("schn"), 4, false, Value(4), kNone, kStreams},
    {CoreAudioFourCC("term"), 4, false, Value(4), kNone, kStreams},
    // controls, data and clock sources
    {CoreAudioFourCC("mute"), kByDevice, false, Value(4), Value(4), kSets},
    {CoreAudioFourCC("vold"), kByDevice, false, Value(4), kNone, kLayout},
    {CoreAudioFourCC("volm"), kByDevice, false, Value(4), Value(4), kLayout},
    {CoreAudioFourCC("db2v"), 4, false, Record(4), kNone, kControls},
    {CoreAudioFourCC("thru"), kByDevice, false, Value(4), Value(4), kSets},
    {CoreAudioFourCC("lchn"), 8, false, Value(8), kNone, kControls},
    {CoreAudioFourCC("ssrc"), kByDevice, false, Value(4), Exact(4, kWho), kControls},
    {CoreAudioFourCC("ssc#"), kByDevice, false, kAsInfoOrWho, kNone, kLayout},
    {CoreAudioFourCC("sscn"), 32, false, Record(32), kNone, kLayout},
    {CoreAudioFourCC("lscn"), 32, false, Record(32), kNone, kLayout},
    {CoreAudioFourCC("csrc"), 4, true, Value(4), Value(4), kSets},
    {CoreAudioFourCC("csc#"), kByDevice, false, Value(4, kWho), kNone, kControls},
    {CoreAudioFourCC("cscn"), 32, false, Record(32), kNone, kControls},
    {CoreAudioFourCC("lcsn"), 32, false, Record(32), kNone, kControls},
    // the private properties: one object by reference, and the routing entry
    {CoreAudioFourCC("JvTy"), 8, false, kObject, kNone, kPrivate},
    {CoreAudioFourCC("JvVD"), 8, false, kObject, kNone, kPrivate},
    {CoreAudioFourCC("JvPD"), 8, false, kObject, kNone, kSweep},
    {CoreAudioFourCC("JvSN"), 8, false, kObject, kNone, kSweep},
    {CoreAudioFourCC("JvDV"), 8, false, kObject, kNone, kSweep},
    {CoreAudioFourCC("JvFV"), 8, false, kObject, kNone, kSweep},
    {CoreAudioFourCC("JvIL"), 8, false, kObject, kNone, kSweep},
    {CoreAudioFourCC("JvOL"), 8, false, kObject, kNone, kSweep},
    {CoreAudioFourCC("JvPC"), 8, false, kObject, kNone, kSweep},
    {CoreAudioFourCC("JvIO"), 8, false, kObject, kNone, kSweep},
    {CoreAudioFourCC("JvDS"), 8, false, kObject, kNone, kSweep},
    {CoreAudioFourCC("JvSW"), 8, false, kObject, kNone, kSweep},
    {CoreAudioFourCC("JvCS"), 8, true, kObject, kObject, kPrivate},
    {CoreAudioFourCC("JvDM"), 8, true, kObject, kObject, kSweep},
    {CoreAudioFourCC("JvOS"), 8, true, kObject, kObject, kSweep},
    {CoreAudioFourCC("JvU1"), 8, true, kObject, kObject, kSweep},
    {CoreAudioFourCC("JvMM"), 8, true, kObject, kObject, kPrivate},
    {CoreAudioFourCC("JvSV"), 8, true, kObject, kObject, kPrivate},
    {CoreAudioFourCC("JvRM"), 8, true, kObject, kObject, kSweep},
    {CoreAudioFourCC("JvMF"), 8, true, kObject, kObject, kPrivate},
    {CoreAudioFourCC("JvMB"), 8, true, kObject, kObject, kPrivate},
    {CoreAudioFourCC("JvRB"), 8, true, kObject, kObject, kPrivate},
    {CoreAudioFourCC("JvFM"), 8, true, kObject, kObject, kPrivate},
    {CoreAudioFourCC("JvFP"), 8, true, kObject, kObject, kPrivate},
    {CoreAudioFourCC("JvSt"), 8, true, kObject, kObject, kStreaming},
    {CoreAudioFourCC("JvRo"), 8, true, kRefused, kObject, kRouting},
    {CoreAudioFourCC("JvFW"), 8, true, kNone, kObject, kFirmware},
    {CoreAudioFourCC("JVrt"), 12, true, {SizeKind::ExactRecord, 12, kSize}, Exact(12), kRouting},
};

} // namespace

const PropertyRule* findRule(uint32_t selector)
{
    for (const PropertyRule& rule : kRules)
        if (rule.selector == selector)
            return &rule;
    return nullptr;
}

const PropertyRule* rulesBegin()
{
    return kRules;
}

const PropertyRule* rulesEnd()
{
    return kRules + sizeof kRules / sizeof kRules[0];
}

bool admitsRead(const SizeRule& rule, const uint32_t* ioSize, uint32_t infoSize)
{
    switch (rule.kind) {
    case SizeKind::None:
        return false;
    case SizeKind::Refused:
    case SizeKind::Anything:
        return true;
    default:
        break;
    }
    if (!ioSize)
        return false;
    const uint32_t size = *ioSize;
    switch (rule.kind) {
    case SizeKind::Value:
    case SizeKind::Record:
    case SizeKind::Usage:
        return size >= rule.bytes;
    case SizeKind::Exact:
    case SizeKind::ExactRecord:
        return size == rule.bytes;
    case SizeKind::AsInfo:
        return size == infoSize;
    case SizeKind::FromInfo:
        return size >= infoSize;
    default: // Entries
        return true;
    }
}

bool admitsChange(const SizeRule& rule, uint32_t size, const void* data)
{
    if (rule.kind == SizeKind::Anything)
        return true;
    if (rule.kind == SizeKind::None || !data)
        return false;
    const uint32_t given = size;
    return admitsRead(rule, &given, 0);
}

} // namespace halrules
