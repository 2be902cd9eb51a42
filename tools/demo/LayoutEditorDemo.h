#pragma once
// The demo's layout-editor step: the plug-in editor with the shipped layout
// over the remote device of the first model on the rig, made with a layout
// editor (KEditFrame) through the editor's frame factory. A knob is moved on
// a 10-pixel grid, the frame is written as a PNG picture and closed, which
// saves the layout; the knob's "Size" is read back from the layout files.
#include <cstdio>
#include <string>

namespace demo {

struct LayoutEditorResult {
    bool ok = false;
    std::string knob;
    double before[4] = {}; // left, top, width, height in the shipped layout
    double after[4] = {};  // in the saved layout
    std::string picture;   // the PNG of the edit frame with its panel (below the file root)
    int pictureWidth = 0, pictureHeight = 0;
};

// Prints lines starting "layout editor:".
LayoutEditorResult ShowLayoutEditor(std::FILE* out = stdout);

} // namespace demo
