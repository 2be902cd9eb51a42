#pragma once
// The rule of the HAL plug-in's property switch on sizes, and the table of
// every property it answers.
//
// Rule: a read or a change goes to its selector's row only when the
// caller's size is one the row's size rule admits; any other size answers
// the row's refusal status before a byte of the caller's buffer is read or
// written. A selector without a row is not answered ('who?'), so the table
// is the whole list of what the plug-in answers, and the size query
// answers the table's size for every row whose size does not depend on
// the device. A read with no buffer (null data) goes to its row, which
// writes nothing; a read with a buffer and no size is refused, as its room
// is unknown. The caller's buffer need not be aligned for the value: rows
// copy values in and out byte by byte.
//
// Each row names the test of its value; the generated test
// (HALPropertySizes) asks every row of every object with every size from 0
// to past the right one, in buffers that end at a page nothing may touch,
// and checks the table against the switch: every admitted size answers the
// value, every refused size the refusal with the buffer untouched, every
// fixed size as the size query reports, and every named test exists.
#include "platform/coreaudio/AudioHardwarePlugIn.h"

#include <cstddef>
#include <cstdint>

namespace halrules {

enum class SizeKind : uint8_t {
    None,     // not answered this way: an unknown selector
    Refused,  // known and never answered: 'who?', nothing touched, any size
    Anything, // nothing is read: any size, also none
    Value,    // at least `bytes`; the value fills `bytes`
    Exact,    // exactly `bytes`; the value fills them
    Record,   // at least `bytes`, read and answered in place
    ExactRecord, // exactly `bytes`, read and answered in place
    AsInfo,   // exactly the size the size query reports for the call
    FromInfo, // at least the size the size query reports for the call
    Entries,  // any size: as many whole entries of `bytes` as fit
    Usage,    // a stream-usage record: its head (`bytes`), then one word
              // per stream its count claims (the row checks those)
};

struct SizeRule {
    SizeKind kind;
    uint32_t bytes;
    OSStatus refusal; // what a size the rule refuses answers
};

// The size query's answer is reckoned by the row from the device.
constexpr uint32_t kSizedByDevice = 0xFFFFFFFFu;

struct PropertyRule {
    uint32_t selector;
    uint32_t infoSize; // or kSizedByDevice
    bool writable;     // where the size is fixed
    SizeRule get;
    SizeRule change;
    // The value is a Core Foundation reference (or null): a read hands the
    // caller a new one to release (in its record's output for 'lscn' and
    // 'lcsn'), a change names the caller's.
    bool reference;
    const char* test; // the test that shows the row's value
};

const PropertyRule* findRule(uint32_t selector);
const PropertyRule* rulesBegin();
const PropertyRule* rulesEnd();

// Whether a read with this size may go on: `ioSize` is the caller's size
// (null when none was given), `infoSize` what the size query answers for
// the call (used by AsInfo and FromInfo).
bool admitsRead(const SizeRule& rule, const uint32_t* ioSize, uint32_t infoSize);
// Whether a change of `size` bytes at `data` may go on.
bool admitsChange(const SizeRule& rule, uint32_t size, const void* data);
// Whether the rule needs the size query's answer.
inline bool needsInfo(const SizeRule& rule)
{
    return rule.kind == SizeKind::AsInfo || rule.kind == SizeKind::FromInfo;
}

} // namespace halrules
