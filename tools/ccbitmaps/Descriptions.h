#pragma once
// What the window's descriptions say about its pictures: the frames of each
// picture a control shows, one per value of the control's parameter, read
// from the engine description (the parameter's range) and the editor
// description (which control shows which picture) in the resources folder.
#include "controlcenter/engine/Core.h"

#include <map>
#include <string>
#include <vector>

namespace ccbitmaps {

class Descriptions {
public:
    // Loads "<folder>/Engine.xml" and "<folder>/Editor.xml"; false, with
    // the reason in Error(), when one cannot be read or names a parameter
    // the engine lacks.
    [[nodiscard]] bool Load(const std::string& folder);
    // The frames of the picture file (e.g. "Knob.png") as its controls
    // show it: a knob one per value of its parameter (maximum - minimum +
    // 1), an animation or animated button one per value from 0 (maximum +
    // 1), a button's or radio's strip two states. -1, with the reason in
    // Error(), when no control shows it or its controls disagree.
    int Frames(const std::string& picture);
    const std::string& Error() const { return mError; }

private:
    Morvex::LogicEngine::Core mEngine;
    std::map<std::string, std::vector<int>> mFrames; // picture file -> frames each control asks for
    std::string mError;
};

} // namespace ccbitmaps
