#pragma once
// Values of the synthesizer's MIDI protocol the remote device's files share.
namespace remoteprotocol {

// The synthesizer's normal port: every message the plug-in sends.
constexpr int kControlCable = 2;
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

} // namespace remoteprotocol
