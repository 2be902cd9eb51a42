#pragma once
// Values of the synthesizer's MIDI protocol the remote device's files share,
// and the tests of its messages they share.
#include "device/sysex/SysExHeader.h"
#include "plugin/repository/PatchTemplates.h"

#include <cstring>

namespace remoteprotocol {

// The synthesizer's normal port: every message the plug-in sends.
constexpr int kControlCable = 2;
// The cable of what the synthesizer sends (its parameter messages are
// decoded as its own edits).
constexpr int kFromDeviceCable = 0;
// Bank 0 of a single dump addresses a part's edit buffer.
constexpr int kEditBufferBank = 0;
// A dump marked at this byte is shown as coming from the library and keeps
// the synthesizer's own patch location.
constexpr int kCopiedDumpMarkByte = 10;
constexpr unsigned char kCopiedDumpMark = 0x20;
// The multi dump: its length, its message type (byte 6) and the template
// that builds it from the model.
constexpr int kMultiDumpLength = 267;
constexpr unsigned char kMultiDumpType = 0x11;
constexpr const char* kMultiDumpTemplate = "TalvoZN_MultiDump";

// A single dump of either form (any maker's header).
inline bool IsSingleDump(const unsigned char* bytes, unsigned long length)
{
    return (length == unsigned(kShortDumpLength) || length == unsigned(kLongDumpLength)) &&
           bytes[6] == talvo::sysex::kSingleDump;
}

// A single dump for the edit buffer of a part the model has.
inline bool IsEditBufferDump(const unsigned char* bytes, unsigned long length, int parts)
{
    return IsSingleDump(bytes, length) && bytes[7] == kEditBufferBank && bytes[8] < parts;
}

// A message with the synthesizer's own SysEx header.
inline bool IsOurs(const unsigned char* bytes, unsigned long length)
{
    return length > sizeof talvo::sysex::kHeader &&
           std::memcmp(bytes, talvo::sysex::kHeader, sizeof talvo::sysex::kHeader) == 0;
}

inline bool IsOurSingleDump(const unsigned char* bytes, unsigned long length)
{
    return IsOurs(bytes, length) && IsSingleDump(bytes, length);
}

inline bool IsOurMultiDump(const unsigned char* bytes, unsigned long length)
{
    return IsOurs(bytes, length) && length == unsigned(kMultiDumpLength) && bytes[6] == kMultiDumpType;
}

// A controller message (the remote-state controllers a state carries:
// modulation wheel, breath, foot, expression): its channel and number as
// one key below kControllerKeys, or -1.
constexpr int kControllerKeys = 16 * 128;
inline int ControllerKey(const unsigned char* bytes, unsigned long length)
{
    return length == 3 && (bytes[0] & 0xF0) == 0xB0 ? (bytes[0] & 0x0F) * 128 + (bytes[1] & 0x7F) : -1;
}

} // namespace remoteprotocol
