#pragma once
// Normalised host values as MIDI data: a 7-bit byte, truncate((v + 1/254) *
// 127), and a 14-bit pitch bend, truncate((v + 1/32766) * 16383); values
// outside 0..1 are held at the ends so a data byte never reaches 0x80.
#include <cstdint>

namespace vst3wrapper {

inline uint8_t midiData7(double value)
{
    const double scaled = (value + 1.0 / 254.0) * 127.0;
    return uint8_t(scaled <= 0.0 ? 0 : scaled >= 127.0 ? 127 : int(scaled));
}

// Event velocities and pressures are converted in single precision.
inline uint8_t midiData7(float value)
{
    const float scaled = (value + 1.0f / 254.0f) * 127.0f;
    return uint8_t(scaled <= 0.0f ? 0 : scaled >= 127.0f ? 127 : int(scaled));
}

inline int32_t pitchBend14(double value)
{
    const double scaled = (value + 1.0 / 32766.0) * 16383.0;
    return scaled <= 0.0 ? 0 : scaled >= 16383.0 ? 16383 : int32_t(scaled);
}

} // namespace vst3wrapper
