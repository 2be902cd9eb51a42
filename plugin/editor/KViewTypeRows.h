#pragma once
// The per-type rows of the view objects and the view manager: how a layout
// type becomes a control (creation, by type value), how the control is
// configured (by kit class name, first match), how a control bound to
// several parameters is bound (by type value) and how controls are brought
// to their parameters' state (by kit class name). The generic steps live in
// KViewObject and KViewManager; each control family adds its rows here. A
// type without a creation row is read, registered and written back, and
// gets no view.
#include "platform/vstgui/CGeometry.h"

#include <cstdint>
#include <functional>
#include <map>
#include <string>
#include <vector>

class CBitmap;
class CControl;
class CControlListener;
class CFrame;
class CNotificationListener;
class CParameter;
class CView;
class KBitmapManager;
class KControlEx;
class KRemoteModel;
class KViewObject;
class KFrame;

// The view's answer to isTypeOf (the kit header stays out of this one).
bool viewIsTypeOf(const CView& view, const std::string& className);

// What a creation row builds a control from.
struct KViewBuild {
    const KViewObject& object;
    CRect rect;
    long tag;
    long style;
    CBitmap* bitmap;       // the "NormalBack" skin image, or null
    int frames;            // film-strip frames of the bitmap
    CCoord frameHeight;    // the view's height
    CFrame* frame;         // the editor's frame, for containers
    CControlListener* listener;
};

// What a configuration row works on; style may be widened by the row.
struct KViewConfiguration {
    KViewObject& object;
    CView& view;
    KBitmapManager* skin;
    long& style;
    CColor fore;
    CColor back;
};

// What a binding row of a control bound to several parameters works on.
struct KViewBinding {
    KViewObject& object;
    KControlEx& control;
    KRemoteModel& remote;
    CNotificationListener& listener;
    CParameter* parameter; // of the "Parameter" path itself, or null
    std::string prefix;    // the path up to and including its last "/"
    std::string leaf;      // what follows that "/", the whole path without one
    // The parameter named prefix + name, or null.
    CParameter* named(const std::string& name) const;
};

// What a refresh row works on: the control, shown for part `part`.
struct KViewRefresh {
    KViewObject& object;
    KControlEx& control;
    CView& view;
    int part;
};

// Rows chosen by kit class name: the first row whose name the view answers
// to (isTypeOf), in the order the rows were added.
template <class Row>
class KClassRows {
public:
    void add(const std::string& className, Row row) { mRows.emplace_back(className, std::move(row)); }
    const Row* find(const CView& view) const;

private:
    std::vector<std::pair<std::string, Row>> mRows;
};

class KViewTypeRows {
public:
    using Create = std::function<CView*(const KViewBuild&)>;
    using Configure = std::function<void(KViewConfiguration&)>;
    using Bind = std::function<void(KViewBinding&)>;
    using Refresh = std::function<void(KViewRefresh&)>;
    // What the editor tells a view about one of its parameters for a part:
    // a changed value or enabled state (flag) of a control bound to several
    // parameters, or a general update (a menu rebuilds, a table reloads).
    using Notify = std::function<void(KViewObject& object, CView& view, CParameter* parameter, int part, bool flag)>;
    // The road from a user's edit of a control to its parameter.
    using ValueChange = std::function<void(CControl& control, KControlEx& bound, CParameter& parameter, int part)>;
    // Pops up the context menu of a parameter for a part at a point of the
    // frame, aiming the frame's context-menu parameter at it; true when a
    // menu was shown. Installed by the menu controls.
    using ContextMenu = std::function<bool(KFrame& frame, const CPoint& point, CParameter* parameter, int part)>;

    // The rows every editor uses.
    static KViewTypeRows& shared();

    void setCreate(int64_t type, Create create) { mCreate[type] = std::move(create); }
    const Create* create(int64_t type) const;
    void setBind(int64_t type, Bind bind) { mBind[type] = std::move(bind); }
    const Bind* bind(int64_t type) const;
    void setContextMenu(ContextMenu menu) { mContextMenu = std::move(menu); }
    const ContextMenu* contextMenu() const { return mContextMenu ? &mContextMenu : nullptr; }

    KClassRows<Configure> configure;
    // Setting a bound control's value from its parameter (a menu selects
    // its text, a radio button takes the list index); without a row the
    // control takes the normalised value.
    KClassRows<Refresh> valueRefresh;
    // Refreshing every parameter of a control bound to several of them.
    KClassRows<Refresh> multiRefresh;
    // A changed value for a control bound to several parameters; without a
    // row a KMultiControl takes the normalised value.
    KClassRows<Notify> multiValue;
    KClassRows<Notify> update;
    // Without a row the control's value goes to the parameter as its
    // normalised value.
    KClassRows<ValueChange> valueChange;

private:
    std::map<int64_t, Create> mCreate;
    std::map<int64_t, Bind> mBind;
    ContextMenu mContextMenu;
};

template <class Row>
const Row* KClassRows<Row>::find(const CView& view) const
{
    for (const auto& entry : mRows)
        if (viewIsTypeOf(view, entry.first))
            return &entry.second;
    return nullptr;
}

// Splits a parameter path at its last "/": the prefix keeps the "/".
void SplitParameterPath(const std::string& path, std::string& prefix, std::string& leaf);

// The parameter names of controls bound to several parameters, relative to
// the prefix of their "Parameter" path; an empty name binds nothing. Empty
// when the leaf is not the one the type is bound by (the control then keeps
// what it had).
struct KParameterSlot {
    int index; // stage or step
    std::string names[4];
};
// "ADSTREnvelope" by its "Attack" leaf: stages 1 to 5; a filter response
// ("LP4Response", ...) by "Cutoff" or "Offset for FilterLink": stages 1 to
// stageCount - 1, each the leaf with "Resonance".
std::vector<KParameterSlot> EnvelopeStageNames(const std::string& type, const std::string& leaf, int stageCount);
// "ArpEdit" by "Step 1 Length", "Step 1 Velocity" or "Step 1 Bitfield": each
// step's bitfield, length and velocity.
std::vector<KParameterSlot> StepSequencerNames(const std::string& leaf, int stepCount);
