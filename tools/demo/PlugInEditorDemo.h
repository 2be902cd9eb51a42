#pragma once
// The demo's plug-in editor steps: "Talvo Control.bundle" loaded by the
// VST 2 test host on the full-stack rig, its editor opened on an image
// parent as a host opens it, and used:
//   editor:          the opened editor's picture, written where asked;
//   editor controls: a knob dragged, what the host and the synthesizer got;
//   editor displays: a patch chosen in the browser, an envelope handle
//                    dragged, pictures of the displays.
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

namespace demo {

struct PlugInEditorResult {
    bool ok = false;
    // editor
    int width = 0;
    int height = 0;
    std::string picture;   // host path of the editor's picture
    // editor controls
    std::string knob;
    float sent = -1;       // the normalized value the host was sent
    std::vector<uint8_t> received; // the parameter message the synthesizer received
    int synthValue = -1;   // the value the synthesizer holds
    // editor displays
    std::string chosenPatch;   // the browser's patch
    std::string editBuffer;    // the name in the synthesizer's edit buffer then
    int attack = -1;           // the envelope's attack after the drag
    int synthAttack = -1;
    std::vector<std::string> displayPictures; // root paths
};

// Prints lines starting "editor:", "editor controls:" and "editor
// displays:". `picturePath` is a host path; empty: the picture stays below
// the root ("/Users/demo/talvo-editor.png").
PlugInEditorResult ShowPlugInEditor(const std::string& picturePath, std::FILE* out = stdout);

} // namespace demo
