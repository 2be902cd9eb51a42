#pragma once
// The 64 classic waves at 64 points each, as the oscillator display draws
// them: computed with CTalvoCWaves at build time
// (resources/ClassicWaveDisplayGenerator.cpp) and kept constant.
constexpr int kClassicDisplayWaves = 64;
constexpr int kClassicDisplayPoints = 64;
extern const float kClassicWaveDisplay[kClassicDisplayWaves][kClassicDisplayPoints];
