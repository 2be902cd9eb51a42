#pragma once
// The MIDI driver's write ring as the device link's sender sees it.

class CMidiDriverOutput {
public:
    // Bytes waiting in and free in the driver's ring.
    virtual void getMIDIBufferStatus(unsigned long& used, unsigned long& free) = 0;
    // Writes all of `bytes` (whole packets) or nothing.
    [[nodiscard]] virtual bool WriteMIDI(unsigned char* bytes, unsigned long length) = 0;

protected:
    ~CMidiDriverOutput() = default;
};
