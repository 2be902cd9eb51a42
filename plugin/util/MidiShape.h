#pragma once
// Whether bytes are MIDI the synthesizer takes as they were sent: whole
// messages back to back, each a channel message (a status 0x80-0xEF and the
// one or two data bytes it takes) or a SysEx (F0, data bytes, F7). Data bytes
// are below 0x80. Running status, system common and real-time bytes are no
// such message: the core sends its own clock, and a status byte where a data
// byte belongs would start another message than the one sent.

namespace midishape {

// The data bytes a channel status takes (1 or 2); 0 for a byte that is no
// channel status.
int ChannelDataBytes(unsigned char status);
// Exactly one channel message of `length` bytes.
bool IsChannelMessage(const unsigned char* bytes, unsigned long length);
// Exactly one SysEx of `length` bytes.
bool IsSysEx(const unsigned char* bytes, unsigned long length);
// One or more whole messages back to back.
bool IsWholeMidi(const unsigned char* bytes, unsigned long length);

} // namespace midishape
