#pragma once
// The demo's RTAS wrapper step: "Talvo Control RTAS" loaded by the RTAS test
// host from its plug-in folder below the sandbox, with the real plug-in core
// on the full-stack rig with a Mirel synthesizer: the effect types, one
// process's controls, notes played through the host's MIDI interface on the
// host's audio thread until the synthesizer hears them, the output level, the state chunk's size and the editor in a host window
// written as a PNG.
#include <cstdint>
#include <cstdio>
#include <string>

namespace demo {

struct RtasWrapperResult {
    bool ok = false;
    int effectTypes = 0;
    int controls = 0;
    int blocks = 0;
    bool notesHeard = false; // the synthesizer received a note-on and note-off
    bool outputFinite = false;
    double outputLevel = 0.0;
    int32_t chunkSize = 0;
    int editorWidth = 0;
    int editorHeight = 0;
    bool pngWritten = false;
};

// Prints lines starting "RTAS wrapper:"; the editor picture goes to
// `pngPath` (a macOS path below the root).
RtasWrapperResult ShowRtasWrapper(const std::string& pngPath, std::FILE* out = stdout);

} // namespace demo
