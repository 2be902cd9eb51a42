#pragma once
// The core parameter each MIDI controller number drives: a path of the
// core's remote model, or empty for no mapping.
namespace vst3wrapper {
extern const char* const gMidiControllerParameterPaths[128];

// The path the core's definition documents give the parameter that row
// `controller` of the table names: the definitions call some groups and
// parameters otherwise ("Osc 1" for "Oscillator 1", "Common" for "Patch
// Common", the performance controllers for "Internal MIDI Standard
// Parameters"), so those rows are translated here, in one place; other rows
// keep their own path. "" for an empty row or a number outside 0-127.
const char* definitionPathForController(int controller);
}
