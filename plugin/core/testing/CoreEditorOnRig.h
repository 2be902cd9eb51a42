#pragma once
// Test and demo support: the editor of the loaded "Talvo Control.bundle",
// opened by the VST 2 test host on an image parent while the plug-in meets
// the synthesizer on the full-stack rig. The editor's classes live hidden
// in the bundle, so this reaches them only through the kit (a shared
// stand-in, one copy per process) and virtual operations; views are found
// by their "Name" in the bundle's installed layout.
#include "plugin/core/testing/PlugInCoreRig.h"
#include "platform/vstgui/CGeometry.h"
#include "platform/vstgui/CImageParent.h"

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

class CFrame;
class CView;
class KRemoteModel;

namespace talvo::test {

// One view of a layout file: its "Name", its rectangle in frame
// coordinates (its own "Size" moved by those of its containers) and the
// rectangle of its container (a view at the top level: the frame's).
struct LayoutView {
    std::string name;
    CRect rect;
    CRect parentRect;
};

// What a layout file holds: the frame's size, its views, every "Parameter"
// and "Condition" it names and the bitmaps of its "Bitmaps" element. Empty
// when the file does not parse.
struct LayoutFile {
    bool parsed = false;
    int width = 0;
    int height = 0;
    std::vector<LayoutView> views;
    std::vector<std::string> parameters;
    std::vector<std::string> conditions;
    std::vector<std::string> bitmaps;

    const LayoutView* find(const std::string& name) const;
};
LayoutFile ReadLayoutFile(const std::string& path);

class CoreEditorOnRig {
public:
    // The layout the bundle's editor loads (the 16-part model's), below the
    // current root.
    static std::string InstalledLayoutPath();
    static std::string InstalledResource(const std::string& name);

    CoreEditorOnRig(PlugInCoreRig& rig, vst2test::VstTestHost& host);
    ~CoreEditorOnRig(); // closes an open editor
    CoreEditorOnRig(const CoreEditorOnRig&) = delete;
    CoreEditorOnRig& operator=(const CoreEditorOnRig&) = delete;

    // effEditOpen on the image parent, then rig time for the editor's timer
    // to present the frame; false when the plug-in refuses or no frame
    // comes.
    bool open();
    void close();
    // Rig time passes with the run loop pumped (the editor's 20 ms and the
    // plug-in's 10 ms timers fire) and the frame presented.
    void tick(uint32_t ms = 100);
    bool tickUntil(const std::function<bool()>& done, uint32_t timeoutMs);

    CFrame* frame() const;
    CImageParent& window() { return mWindow; }
    const LayoutFile& layout() const { return mLayout; }
    // The remote model of the loaded core, as the editor asks it.
    KRemoteModel* model() const;

    // A named layout view: its rectangle and centre in frame coordinates,
    // and the kit view there.
    CRect rectOf(const std::string& name) const;
    CPoint centreOf(const std::string& name) const;
    CView* viewOf(const std::string& name) const;

    // The centre of a cell of a patch browser (128 cells, 8 columns of 16,
    // numbered down the columns).
    CPoint patchCellCentre(const std::string& browser, int cell) const;
    // A point of an envelope display that drags the X value of a stage;
    // none when the display or such a point is missing.
    std::optional<CPoint> envelopeHandle(const std::string& display, int stage) const;

    // The presented picture's pixels inside a rectangle, row by row.
    std::vector<uint32_t> pixels(const CRect& rect) const;

private:
    PlugInCoreRig& mRig;
    vst2test::VstTestHost& mHost;
    CImageParent mWindow;
    LayoutFile mLayout;
    bool mOpen = false;
};

// The synthesizer's side of a parameter change: a "Page A" parameter
// message its sound engine sends to the host (on its engine MIDI port's
// cable, where the plug-in talks to it).
constexpr uint8_t kSoundEngineCable = 2;
std::vector<uint8_t> PageAParameterMessage(int part, int number, int value);

} // namespace talvo::test
