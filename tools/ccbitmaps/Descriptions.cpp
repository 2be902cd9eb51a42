/*
 * Works out how many frames each picture strip needs, from the engine's parameter ranges and the
 * editor's controls. Load fills the engine first, since its walk over the controls looks
 * parameters up there, then files one frame count per control under the picture's name. Frames
 * reads that table afterwards and answers only when the counts agree. A failure leaves its reason
 * in mError.
 */
#include "Descriptions.h"

#include "controlcenter/engine/Parameter.h"
#include "controlcenter/engine/XMLParser.h"

#include <cstring>
#include <fstream>
#include <set>
#include <sstream>

namespace ccbitmaps {

namespace {

bool ReadFile(const std::string& path, std::string& text)
{
    // A file that cannot be opened leaves the stream failed and gives false; an empty one gives
    // true with empty text, which Load rejects itself.
    std::ifstream in(path, std::ios::binary);
    std::stringstream bytes;
    bytes << in.rdbuf();
    text = bytes.str();
    return in.good() || in.eof();
}

// The controls of the editor description: each one's attributes.
class ControlList : public Morvex::XML::EventSink {
public:
    std::vector<std::map<std::string, std::string>> controls;
    std::string error;

    void OnXMLInit(const char*) override {}
    void OnXMLError(long, const char* message) override { error = message; }
    void OnXMLEOF() override {}
    void OnXMLTag(const char* name, long) override
    {
        mInControl = std::strcmp(name, "control") == 0;
        if (mInControl)
            controls.emplace_back();
    }
    // A nested tag's end clears the flag too, so attributes count only while the control's own tag
    // is the latest opened.
    void OnXMLTagClosed(const char*, long) override { mInControl = false; }
    void OnXMLAttribute(const char* attribute, const char* value, const char*) override
    {
        if (mInControl)
            controls.back()[attribute] = value;
    }

private:
    bool mInControl = false;
};

// "PNG/Knob.png" -> "Knob.png".
std::string File(const std::string& resource)
{
    const size_t slash = resource.find('/');
    return slash == std::string::npos ? resource : resource.substr(slash + 1);
}

} // namespace

bool Descriptions::Load(const std::string& folder)
{
    std::string engine, editor;
    if (!ReadFile(folder + "/Engine.xml", engine) || !ReadFile(folder + "/Editor.xml", editor) || engine.empty() ||
        editor.empty()) {
        mError = "cannot read Engine.xml and Editor.xml in " + folder;
        return false;
    }
    mEngine.Init(65536);
    if (!mEngine.LoadFromText(engine.data(), engine.size())) {
        mError = "cannot load Engine.xml";
        return false;
    }
    ControlList list;
    Morvex::XML::Parser parser(&list);
    if (!parser.ParseMemory(editor.data(), editor.size()) || !list.error.empty()) {
        mError = "Editor.xml: " + list.error;
        return false;
    }
    for (auto& control : list.controls) {
        // operator[] adds a missing attribute as an empty string; the reference stays valid
        // through later lookups, as map insertions do not move elements.
        const std::string& type = control["type"];
        const bool strip = type == "knob" || type == "animation" || type == "animbutton";
        if (!strip && type != "button" && type != "radio")
            continue;
        if (type == "button" || type == "radio" || type == "animbutton") {
            // An animated button has two pictures: its background gets two states here, its bitmap
            // the parameter's count below.
            const std::string& twoStates = type == "animbutton" ? control["background"] : control["bitmap"];
            mFrames[File(twoStates)].push_back(2);
        }
        if (!strip)
            continue;
        const Morvex::LogicEngine::Parameter* parameter = mEngine.GetParameter(control["parameter"].c_str());
        if (!parameter) {
            mError = "Editor.xml names the parameter '" + control["parameter"] + "', which Engine.xml lacks";
            return false;
        }
        // For a range of -1 to 25 a knob needs 25 + 1 + 1 = 27 frames, an animation 26, as its
        // frames start at value 0.
        const int frames = type == "knob" ? parameter->GetMaximum() - parameter->GetMinimum() + 1
                                          : parameter->GetMaximum() + 1;
        mFrames[File(control["bitmap"])].push_back(frames);
    }
    return true;
}

int Descriptions::Frames(const std::string& picture)
{
    const auto found = mFrames.find(picture);
    if (found == mFrames.end()) {
        mError = "no control of Editor.xml shows " + picture;
        return -1;
    }
    // Equal counts collapse: 27 and 27 leave one entry, while 2 and 6 leave two and fail.
    const std::set<int> counts(found->second.begin(), found->second.end());
    if (counts.size() != 1) {
        mError = "the controls showing " + picture + " ask for different frame counts";
        return -1;
    }
    return *counts.begin();
}

} // namespace ccbitmaps
