#pragma once
// The core parameter each MIDI controller number drives: a path of the
// core's remote model, or empty for no mapping.
namespace vst3wrapper {
extern const char* const gMidiControllerParameterPaths[128];
}
