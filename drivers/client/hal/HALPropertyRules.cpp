/*
 * Decides, from a property's selector and the size of the caller's buffer, whether a read or a
 * change may go on, and holds the status to answer when it may not. A caller finds the row with
 * findRule, then passes that row's get rule to admitsRead or its change rule to admitsChange; a
 * false result means the rule's refusal is the answer. Where needsInfo is true for a get rule, the
 * size query's result has to be worked out first, because admitsRead compares against it. The rows
 * are compile-time constants, so lookups need no set-up and share no changing state.
 */
#include "drivers/client/hal/HALPropertyRules.h"

namespace halrules {

namespace {

// Which of the two statuses a row gives for a bad size is part of its visible answer: a wrong size
// for 'sfmt' answers 'who?', while a short one for 'nsrt' answers '!siz'. Swapping them changes
// what callers see.
constexpr OSStatus kWho = kAudioHardwareUnknownPropertyError; // 'who?'
constexpr OSStatus kSize = kAudioHardwareBadPropertySizeError; // '!siz'

// Both admit functions turn this kind away whatever the size, so the refusal here is what the
// caller gets.
constexpr SizeRule kNone{SizeKind::None, 0, kWho};
// Unlike kNone, admitsRead lets this kind through, even without a size, so the row itself gives
// the answer.
constexpr SizeRule kRefused{SizeKind::Refused, 0, kWho};
// The refusal is 0 because neither admit function ever turns this kind away.
constexpr SizeRule kAnything{SizeKind::Anything, 0, 0};
// Sets a lower bound only: with Value(4), sizes 4 and 8 pass and 3 is refused.
constexpr SizeRule Value(uint32_t bytes, OSStatus refusal = kSize)
{
    return {SizeKind::Value, bytes, refusal};
}
// Larger sizes are refused as well as smaller ones. The refusal may be 0, as for 'stm#': a read of
// 8 bytes there is turned away, yet the status is 0 (noErr).
constexpr SizeRule Exact(uint32_t bytes, OSStatus refusal = kSize)
{
    return {SizeKind::Exact, bytes, refusal};
}
// Passes the same size test as Value; the separate kind marks that the buffer also carries input,
// which the row reads before it answers in place.
constexpr SizeRule Record(uint32_t bytes)
{
    return {SizeKind::Record, bytes, kSize};
}
// The refusal has no default and applies only when a read gives no size at all, since every given
// size passes. With 16-byte entries, a 40-byte buffer takes two and leaves 8 bytes over; with
// 1-byte entries, as for 'name', it can be filled to any length.
constexpr SizeRule Entries(uint32_t entry, OSStatus refusal)
{
    return {SizeKind::Entries, entry, refusal};
}
// The zero byte count in this rule and the next two is not a bound: admitsRead uses its infoSize
// argument instead.
constexpr SizeRule kAsInfoOrWho{SizeKind::AsInfo, 0, kWho};
constexpr SizeRule kFromInfoOrWho{SizeKind::FromInfo, 0, kWho};
constexpr SizeRule kFromInfoOrSize{SizeKind::FromInfo, 0, kSize};
// Only the 12-byte head is tested here. A record that claims 3 streams needs 12 + 3 * 4 = 24
// bytes, yet 12 already passes, so the row must check the count against the size before it touches
// the words.
constexpr SizeRule kUsage{SizeKind::Usage, 12, kSize};
// The private values: one Core Foundation reference.
constexpr SizeRule kObject = Exact(8);

// A marker and not a size, so it must be tested for before infoSize is used as a length. Rows that
// carry it have writable set to false even where a change is admitted, as for 'mute' and 'volm',
// so the flag can't be relied on for them.
constexpr uint32_t kByDevice = kSizedByDevice;

// The tests of the rows' values.
constexpr const char* kIdentity = "HALQueries.IdentityAndState";
// The text must match a test's full name, since the generated test checks that each named test
// exists; renaming a test means changing its string here too.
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

// selector, size query (size, writable), read, change, whether the value
// is a Core Foundation reference, test
constexpr PropertyRule kRules[] = {
    // identity and state
    {CoreAudioFourCC("uid "), 8, false, Value(8), kNone, true, kIdentity},
    {CoreAudioFourCC("muid"), 8, false, Value(8), kNone, true, kIdentity},
    {CoreAudioFourCC("lnam"), 8, false, Value(8), kNone, true, kIdentity},
    {CoreAudioFourCC("lmak"), 8, false, Value(8), kNone, true, kIdentity},
    {CoreAudioFourCC("name"), kByDevice, false, Entries(1, kWho), kNone, false, kIdentity},
    {CoreAudioFourCC("makr"), kByDevice, false, kFromInfoOrWho, kNone, false, kIdentity},
    {CoreAudioFourCC("icon"), 8, false, Value(8), kNone, true, kIdentity},
    {CoreAudioFourCC("capp"), 8, false, Value(8), kNone, true, kIdentity},
    {CoreAudioFourCC("tran"), 4, false, Value(4), kNone, false, kIdentity},
    {CoreAudioFourCC("plug"), 4, false, Value(4), kNone, false, kIdentity},
    {CoreAudioFourCC("akin"), 4, false, Value(4), kNone, false, kIdentity},
    {CoreAudioFourCC("hidn"), 4, false, Value(4), kNone, false, kIdentity},
    {CoreAudioFourCC("dflt"), 4, false, Value(4), kNone, false, kNoInputs},
    {CoreAudioFourCC("sflt"), 4, false, Value(4), kNone, false, kNoInputs},
    {CoreAudioFourCC("livn"), 4, false, Value(4), kNone, false, kIdentity},
    {CoreAudioFourCC("goin"), 4, false, Value(4), kNone, false, kIdentity},
    {CoreAudioFourCC("gone"), 4, false, Value(4), kNone, false, kIdentity},
    {CoreAudioFourCC("over"), 4, false, Value(4), kNone, false, kIdentity},
    {CoreAudioFourCC("mix?"), 4, false, Value(4), kNone, false, kIdentity},
    {CoreAudioFourCC("clkd"), 4, false, Value(4), kNone, false, kIdentity},
    {CoreAudioFourCC("jack"), kByDevice, false, Value(4), kNone, false, kIdentity},
    {CoreAudioFourCC("oink"), 4, true, Value(4), Exact(4), false, kHog},
    {CoreAudioFourCC("ownd"), 4, false, kNone, kNone, false, kIdentity},
    {CoreAudioFourCC("lisa"), 12, false, kNone, kAnything, false, kSets},
    {CoreAudioFourCC("lisr"), 12, false, kNone, kAnything, false, kIdentity},
    {CoreAudioFourCC("vfsz"), kByDevice, false, kRefused, kNone, false, kIdentity},
    {CoreAudioFourCC("isub"), kByDevice, false, kRefused, kNone, false, kSweep},
    {CoreAudioFourCC("smut"), kByDevice, false, kRefused, kNone, false, kSweep},
    {CoreAudioFourCC("svld"), kByDevice, false, kRefused, kNone, false, kSweep},
    {CoreAudioFourCC("svlm"), kByDevice, false, kRefused, kNone, false, kIdentity},
    {CoreAudioFourCC("MOTU"), kByDevice, false, kNone, kNone, false, kIdentity},
    {CoreAudioFourCC("Mhta"), kByDevice, false, kNone, kNone, false, kSweep},
    // rates, buffers and timing
    {CoreAudioFourCC("nsrt"), 8, true, Value(8), Value(8), false, kSets},
    {CoreAudioFourCC("asrt"), 8, false, Value(8), kNone, false, kTiming},
    {CoreAudioFourCC("nsr#"), kByDevice, false, Entries(16, kWho), kNone, false, kTiming},
    {CoreAudioFourCC("fsiz"), 4, true, Value(4), Value(4), false, kSets},
    {CoreAudioFourCC("fsz#"), 16, false, Value(16), kNone, false, kTiming},
    {CoreAudioFourCC("bsiz"), 4, false, Value(4), kNone, false, kTiming},
    {CoreAudioFourCC("bsz#"), 16, false, Value(16), kNone, false, kTiming},
    {CoreAudioFourCC("ltnc"), 4, false, Value(4), kNone, false, kTiming},
    {CoreAudioFourCC("saft"), 4, false, Value(4), kNone, false, kTiming},
    // streams and formats
    {CoreAudioFourCC("stm#"), kByDevice, false, Exact(4, 0), kNone, false, kStreams},
    {CoreAudioFourCC("slay"), kByDevice, false, kFromInfoOrSize, kNone, false, kNoInputs},
    {CoreAudioFourCC("suse"), 16, true, Record(16), kUsage, false, kUsageTest},
    {CoreAudioFourCC("srnd"), kByDevice, false, kFromInfoOrSize, kNone, false, kStreams},
    {CoreAudioFourCC("dch2"), 8, false, Value(8), kNone, false, kStreams},
    {CoreAudioFourCC("sfmt"), 40, true, Exact(40, kWho), Exact(40, kWho), false, kStreams},
    {CoreAudioFourCC("sfm#"), kByDevice, false, Entries(40, kSize), kNone, false, kSweep},
    {CoreAudioFourCC("sfma"), kByDevice, false, Entries(56, kSize), kNone, false, kSweep},
    {CoreAudioFourCC("sfm?"), 40, false, Record(40), kNone, false, kStreams},
    {CoreAudioFourCC("sfmm"), 40, false, Record(40), kNone, false, kStreams},
    {CoreAudioFourCC("pft "), kByDevice, false, Exact(40, kWho), Exact(40, kWho), false, kStreams},
    {CoreAudioFourCC("pft#"), kByDevice, false, Entries(40, kSize), kNone, false, kSweep},
    {CoreAudioFourCC("pfta"), kByDevice, false, Entries(56, kSize), kNone, false, kSweep},
    {CoreAudioFourCC("sdir"), 4, false, Value(4), kNone, false, kStreams},
    {CoreAudioFourCC("schn"), 4, false, Value(4), kNone, false, kStreams},
    {CoreAudioFourCC("term"), 4, false, Value(4), kNone, false, kStreams},
    // controls, data and clock sources
    {CoreAudioFourCC("mute"), kByDevice, false, Value(4), Value(4), false, kSets},
    {CoreAudioFourCC("vold"), kByDevice, false, Value(4), kNone, false, kLayout},
    {CoreAudioFourCC("volm"), kByDevice, false, Value(4), Value(4), false, kLayout},
    {CoreAudioFourCC("db2v"), 4, false, Record(4), kNone, false, kControls},
    {CoreAudioFourCC("thru"), kByDevice, false, Value(4), Value(4), false, kSets},
    {CoreAudioFourCC("lchn"), 8, false, Value(8), kNone, true, kControls},
    {CoreAudioFourCC("ssrc"), kByDevice, false, Value(4), Exact(4, kWho), false, kControls},
    {CoreAudioFourCC("ssc#"), kByDevice, false, kAsInfoOrWho, kNone, false, kLayout},
    {CoreAudioFourCC("sscn"), 32, false, Record(32), kNone, false, kLayout},
    {CoreAudioFourCC("lscn"), 32, false, Record(32), kNone, true, kLayout},
    {CoreAudioFourCC("csrc"), 4, true, Value(4), Value(4), false, kSets},
    {CoreAudioFourCC("csc#"), kByDevice, false, Value(4, kWho), kNone, false, kControls},
    {CoreAudioFourCC("cscn"), 32, false, Record(32), kNone, false, kControls},
    {CoreAudioFourCC("lcsn"), 32, false, Record(32), kNone, true, kControls},
    // the private properties: one object by reference, and the routing entry
    {CoreAudioFourCC("JvTy"), 8, false, kObject, kNone, true, kPrivate},
    {CoreAudioFourCC("JvVD"), 8, false, kObject, kNone, true, kPrivate},
    {CoreAudioFourCC("JvPD"), 8, false, kObject, kNone, true, kSweep},
    {CoreAudioFourCC("JvSN"), 8, false, kObject, kNone, true, kSweep},
    {CoreAudioFourCC("JvDV"), 8, false, kObject, kNone, true, kSweep},
    {CoreAudioFourCC("JvFV"), 8, false, kObject, kNone, true, kSweep},
    {CoreAudioFourCC("JvIL"), 8, false, kObject, kNone, true, kSweep},
    {CoreAudioFourCC("JvOL"), 8, false, kObject, kNone, true, kSweep},
    {CoreAudioFourCC("JvPC"), 8, false, kObject, kNone, true, kSweep},
    {CoreAudioFourCC("JvIO"), 8, false, kObject, kNone, true, kSweep},
    {CoreAudioFourCC("JvDS"), 8, false, kObject, kNone, true, kSweep},
    {CoreAudioFourCC("JvSW"), 8, false, kObject, kNone, true, kSweep},
    {CoreAudioFourCC("JvCS"), 8, true, kObject, kObject, true, kPrivate},
    {CoreAudioFourCC("JvDM"), 8, true, kObject, kObject, true, kSweep},
    {CoreAudioFourCC("JvOS"), 8, true, kObject, kObject, true, kSweep},
    {CoreAudioFourCC("JvU1"), 8, true, kObject, kObject, true, kSweep},
    {CoreAudioFourCC("JvMM"), 8, true, kObject, kObject, true, kPrivate},
    {CoreAudioFourCC("JvSV"), 8, true, kObject, kObject, true, kPrivate},
    {CoreAudioFourCC("JvRM"), 8, true, kObject, kObject, true, kSweep},
    {CoreAudioFourCC("JvMF"), 8, true, kObject, kObject, true, kPrivate},
    {CoreAudioFourCC("JvMB"), 8, true, kObject, kObject, true, kPrivate},
    {CoreAudioFourCC("JvRB"), 8, true, kObject, kObject, true, kPrivate},
    {CoreAudioFourCC("JvFM"), 8, true, kObject, kObject, true, kPrivate},
    {CoreAudioFourCC("JvFP"), 8, true, kObject, kObject, true, kPrivate},
    {CoreAudioFourCC("JvSt"), 8, true, kObject, kObject, true, kStreaming},
    {CoreAudioFourCC("JvRo"), 8, true, kRefused, kObject, true, kRouting},
    {CoreAudioFourCC("JvFW"), 8, true, kNone, kObject, true, kFirmware},
    {CoreAudioFourCC("JVrt"), 12, true, {SizeKind::ExactRecord, 12, kSize}, Exact(12), false, kRouting},
};

} // namespace

// Gives a pointer into the constant table, valid for the life of the program and not to be freed,
// or null for a selector without a row.
const PropertyRule* findRule(uint32_t selector)
{
    // The scan stops at the first match, so selectors must stay unique: a second row for the same
    // one would never be reached.
    for (const PropertyRule& rule : kRules)
        if (rule.selector == selector)
            return &rule;
    return nullptr;
}

const PropertyRule* rulesBegin()
{
    return kRules;
}

// One past the last row, so it bounds a loop and must not be dereferenced. The division counts
// rows only because kRules is visible here as an array, not as a pointer.
const PropertyRule* rulesEnd()
{
    return kRules + sizeof kRules / sizeof kRules[0];
}

// Looks at sizes alone and never sees the buffer, so a read with null data has to be handled by
// the caller. infoSize matters only for AsInfo and FromInfo; for other kinds any value will do.
bool admitsRead(const SizeRule& rule, const uint32_t* ioSize, uint32_t infoSize)
{
    // Kinds that don't depend on the size are settled before the null test below; the other way
    // round, Refused and Anything would be turned away when no size is given.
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
        // A larger buffer is fine, as only the lower bound counts: for Usage, 12 passes and 11
        // does not.
        return size >= rule.bytes;
    case SizeKind::Exact:
    case SizeKind::ExactRecord:
        return size == rule.bytes;
    case SizeKind::AsInfo:
        // If the size query reports 12, only 12 passes here, while FromInfo below also takes 16.
        return size == infoSize;
    case SizeKind::FromInfo:
        return size >= infoSize;
    // Size 0 passes too and simply has room for no entry. A kind added to SizeKind without its own
    // case would also land here and be admitted at any size.
    default: // Entries
        return true;
    }
}

bool admitsChange(const SizeRule& rule, uint32_t size, const void* data)
{
    // Has to come before the null test, so that a change which reads nothing is admitted without
    // data.
    if (rule.kind == SizeKind::Anything)
        return true;
    if (rule.kind == SizeKind::None || !data)
        return false;
    const uint32_t given = size;
    // The size pointer is never null here, so the rule's own bound decides. The 0 stands in for
    // the size query's answer, so AsInfo and FromInfo don't belong in the change column: FromInfo
    // would admit every size and AsInfo only 0.
    return admitsRead(rule, &given, 0);
}

} // namespace halrules
