#pragma once
// The windowed-sinc table the sample-rate converters interpolate with: 513
// rows for the fractional positions r / 512 (r = 0..512), each holding the 8
// tap weights of a Hamming-windowed sinc centred 3 + f samples after the
// first tap, plus a ninth entry repeating the first. Process-wide, computed
// once on first use (thread-safe), never freed.
namespace InterpolationFilter {

inline constexpr int kTaps = 8;
inline constexpr int kPhases = 512;
inline constexpr int kRows = kPhases + 1;
inline constexpr int kRowLength = kTaps + 1;

using Row = float[kRowLength];

// The whole table (kRows rows).
const Row* Table();

// Tap weight j of fractional position f computed directly (no table), in the
// table's arithmetic.
float Tap(int j, double f);

} // namespace InterpolationFilter
