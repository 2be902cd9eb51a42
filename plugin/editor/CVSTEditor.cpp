/*
 * Connects the plug-in's model to the window that shows it. The first open reads the XML layout,
 * builds the frame and binds the views; later opens attach the same frame again. Control edits go
 * through mEdits to a parameter and part. Model changes come back as notes, shown at once or, on a
 * thread where the model gate defers, kept in mPendingChanges until a timer tick replays them.
 * Views are picked by the part they stand for, which follows mPanelPart when the control has no
 * part of its own.
 */
#include "plugin/editor/CVSTEditor.h"
#include "plugin/util/StepLog.h"
#include "plugin/editor/KModelEdit.h"

#include "framework/resources/Resource.h"
#include "platform/corefoundation/CFRunLoop.h"
#include "plugin/editor/KBitmapManager.h"
#include "plugin/editor/KControlEx.h"
#include "plugin/editor/KEditorPlugIn.h"
#include "plugin/editor/KFrame.h"
#include "plugin/editor/KMultiControl.h"
#include "plugin/editor/KPreferenceObject.h"
#include "plugin/editor/KRemoteModel.h"
#include "plugin/editor/KViewManager.h"
#include "plugin/editor/KViewTypeRows.h"
#include "plugin/model/Condition.h"
#include "plugin/model/Parameter.h"
#include "plugin/model/ParameterInstance.h"
#include "plugin/model/ValueList.h"
#include "plugin/shell/MsgBox.h"
#include "plugin/storage/FileSave.h"
#include "plugin/util/DebugLog.h"
#include "plugin/xmlprops/XmlProps.h"
#include "plugin/editor/KBitmap.h"
#include "platform/vst2/AudioEffect.h"
#include "platform/system/FileRoot.h"
#include "platform/vstgui/CDrawContext.h"
#include "platform/vstgui/CVSTGUITimer.h"

#include <libxml/parser.h>

#include <cstdio>
#include <cstring>
#include <utility>
#include <vector>

namespace {

// The size that holds until a layout's Frame element or setWindowSize gives another, so it also
// stays when the layout resource is missing.
constexpr int kDefaultWidth = 907;
constexpr int kDefaultHeight = 513;

// The key is the name of the boolean preference that allows the warning. The table below is
// indexed by kind - 1, so its order has to match the kinds 1 to 3 stored in mPendingBufferWarning.
struct BufferWarning {
    const char* key;
    const char* text;
};

const BufferWarning kBufferWarnings[] = {
    {"ShowLogicBufferWarning",
     "Talvo ZN has discovered a setup problem. Please change the following preference in Logic to SMALL\n\n"
     "Preference > Audio > Device > Process Buffer Range"},
    {"ShowLargeBufferWarning",
     "Talvo ZN has discovered a setup problem. The audio interface buffer size is too large. Please lower it to "
     "512 samples or less."},
    {"ShowOddBufferWarning",
     "Talvo ZN has discovered a setup problem. The host is using an odd audio interface buffer size which causes "
     "communication problems. Please adjust the buffer size to any of the following sample values instead:\n"
     "64, 128, 256, 512."},
};

struct DocFree {
    void operator()(xmlDoc* doc) const { xmlFreeDoc(doc); }
};
using Document = std::unique_ptr<xmlDoc, DocFree>;

// The part numbers 1-16 of the set bits, ", "-separated.
std::string PartList(uint32_t parts)
{
    // The bits are walked upwards, so the list is ascending: a mask of 0x5 has bits 0 and 2 set
    // and gives "1, 3". An empty mask gives an empty string.
    std::string list;
    for (int part = 0; part < CParameter::kParts; ++part) {
        if (!(parts & (1u << part)))
            continue;
        if (!list.empty())
            list += ", ";
        list += std::to_string(part + 1);
    }
    return list;
}

} // namespace

// An effect that is not a KEditorPlugIn leaves mPlugIn null. The getters for views, bitmaps and
// model then answer null, which is why their callers test the result. The timer is created here
// but does not run until open starts it.
CVSTEditor::CVSTEditor(AudioEffect* effect)
    : AEffGUIEditor(effect), mPlugIn(dynamic_cast<KEditorPlugIn*>(effect)), mTimer(new CVSTGUITimer(this, 20))
{
    // ERect lists top, left, bottom, right, so the height comes before the width.
    rect = ERect{0, 0, kDefaultHeight, kDefaultWidth};
}

CVSTEditor::~CVSTEditor()
{
    debug("%s called\n", "virtual void CVSTEditor::close()");
    // The ticks end first, so that no onTimer runs on views and listener lists that are being
    // taken apart below.
    debugIfFailed(mTimer->stop(), "stop");
    {
        // The model's parameters and conditions outlive the editor: it stops
        // listening to every one its views bound it to before it goes. Inside
        // the gate: a cast on the audio thread ends before, and none begins
        // until the editor is off every list.
        KRemoteModel* remote = getRemoteModel();
        KModelEdit edit(remote);
        if (mListenedParameter)
            mListenedParameter->removeListener(this);
        if (remote) {
            // Goes through every path and name of the model instead of a record of what was bound.
            // removeListener is therefore also called where the editor may not be on the list, and
            // a second time for mListenedParameter when the model lists it.
            for (const std::string& path : remote->getParameterPaths())
                if (CParameter* parameter = remote->getParameter(path))
                    parameter->removeListener(this);
            for (const std::string& name : remote->getConditionNames())
                if (CCondition* condition = remote->getCondition(name))
                    condition->removeListener(this);
        }
        // The views' own subscriptions (menus of repository lists) go with them.
        if (KViewManager* views = getViewManager())
            views->destroyViews();
    }
    // The frame is released after destroyViews, so the views are taken down while the frame they
    // were created in still exists.
    if (mFrame) {
        mFrame->forget();
        mFrame = nullptr;
    }
    mTimer->forget();
}

KViewManager* CVSTEditor::getViewManager()
{
    return mPlugIn ? mPlugIn->getViewManager() : nullptr;
}

KBitmapManager* CVSTEditor::getBitmapManager()
{
    return mPlugIn ? mPlugIn->getBitmapManager() : nullptr;
}

KRemoteModel* CVSTEditor::getRemoteModel()
{
    return mPlugIn ? mPlugIn->getRemoteDevice() : nullptr;
}

KFrame* CVSTEditor::getKFrame() const
{
    // Null both before the first open and when mFrame is some other kind of frame.
    return dynamic_cast<KFrame*>(mFrame);
}

void CVSTEditor::setLayoutSavePath(const std::string& folder)
{
    // The two strings are simply joined, so the folder has to end with its separator. saveLayout
    // writes to this path.
    mLayoutSavePath = folder + mLayoutFileName;
}

// The layout is loaded before the frame is made because it sets the window size and the background
// name that the frame is built with. Once mBuilt is set, reopening skips both steps and only
// attaches the kept frame to the new parent.
bool CVSTEditor::open(void* parent)
{
    debug("%s called\n", "virtual bool CVSTEditor::open(void*)");
    if (!mBuilt)
        loadLayout();
    debugIfFailed(AEffGUIEditor::open(parent), "open");
    if (mBuilt) {
        if (KFrame* frame = getKFrame())
            debugIfFailed(frame->open(parent), "open");
    } else {
        const CRect size(rect.left, rect.top, rect.right, rect.bottom);
        KFrame* frame = mFrameFactory ? mFrameFactory(size, parent, *this) : new KFrame(size, parent, this);
        mFrame = frame;
        frame->setBackgroundColor(CColor{182, 200, 228, 255});
        KBitmapManager* skin = getBitmapManager();
        frame->setBackground(skin && !mBackgroundName.empty() ? skin->getBitmap(mBackgroundName) : nullptr);
        auto* offscreen = new COffscreenContext(frame->getWidth(), frame->getHeight());
        frame->setOffscreen(offscreen);
        // setOffset may have been called before there was a frame; the number it stored is applied
        // here.
        if (mOffset != 0)
            frame->setOffset(mOffset);
        // Drops the reference held by this function. The context lives on only through the
        // reference the frame took in setOffscreen.
        offscreen->forget();
        buildViews();
        mBuilt = true;
    }
    // Done on every open, also for a kept frame, so the views catch up with what changed while the
    // window was closed. The timer starts after it and finds a complete frame.
    updatePanelPart();
    debugIfFailed(mTimer->start(), "start");
    return true;
}

void CVSTEditor::close()
{
    debug("%s called\n", "virtual void CVSTEditor::close()");
    // With the timer stopped, notes left by other threads stay in mPendingChanges until open
    // starts the ticks again.
    debugIfFailed(mTimer->stop(), "stop");
    // The host's window goes away: the frame leaves it and is kept.
    if (mFrame)
        mFrame->close();
    AEffGUIEditor::close();
}

CMessageResult CVSTEditor::notify(CBaseObject*, const char* message)
{
    // Messages are compared by content, not by pointer. Anything but the timer's message is
    // reported as unknown.
    if (!message || std::strcmp(message, CVSTGUITimer::kMsgTimer) != 0)
        return kMessageUnknown;
    onTimer();
    return kMessageNotified;
}

// The host's idle call serves only the run loop work that is due. The base class's idle is driven
// by onTimer instead, so it runs at the timer's pace.
void CVSTEditor::idle()
{
    platform::cf::ServeDueRunLoopWork();
}

// Model changes are drawn first, then the message boxes, then the base class's idle work. A modal
// box can let further ticks in while it is open: mPopupShowing keeps such a tick from opening a
// second box, but it still draws pending changes. Both boxes can follow one another within a
// single tick.
void CVSTEditor::onTimer()
{
    showPendingChanges();
    if (!mPopupShowing) {
        if (const int kind = mPendingBufferWarning.load(); kind != 0) {
            mPopupShowing = true;
            showBufferWarning(kind);
            mPopupShowing = false;
        }
        if (mOutputMappedParts.load() != 0 || mSurroundNeedsThirdOutput.load()) {
            mPopupShowing = true;
            showOutputMapping();
            mPopupShowing = false;
        }
    }
    AEffGUIEditor::idle();
}

void CVSTEditor::showBufferWarning(int kind)
{
    // An unknown kind is cleared, otherwise each tick would come back here with it. Kind 2, for
    // example, passes and picks kBufferWarnings[1], the large buffer text.
    if (kind < 1 || kind > 3) {
        mPendingBufferWarning.store(0);
        return;
    }
    const BufferWarning& warning = kBufferWarnings[kind - 1];
    // Another instance's "Don't show again" counts from the moment it is
    // stored.
    if (mPreferences)
        debugIfFailed(mPreferences->readPreference(warning.key), "readPreference");
    // Since the kind is kept, later ticks read the preference again, and the warning appears once
    // it is switched back on. Without a preference object the warning is shown regardless.
    if (mPreferences && !mPreferences->getBoolProperty(warning.key))
        return; // stays pending
    Morvex::MsgBox box("Talvo ZN setup diagnostics", warning.text, nullptr, 2, Morvex::kMsgBoxOk, true, nullptr,
                       nullptr, nullptr, nullptr, mPlugIn ? mPlugIn->getHelpCallback() : nullptr);
    const int result = box.RunModal();
    if ((result & 1024) && mPreferences)
        debugIfFailed(mPreferences->storeBoolProperty(warning.key, false), "storeBoolProperty"); // at once, for every instance
    mPendingBufferWarning.store(0);
}

void CVSTEditor::showOutputMapping()
{
    const uint32_t parts = mOutputMappedParts.load();
    const std::string list = PartList(parts);
    std::string partsLine;
    // parts & (parts - 1) clears the lowest set bit, so it is non-zero only for two or more parts.
    // 0x6 & 0x5 leaves 0x4 and gives "Parts 2, 3"; 0x4 & 0x3 leaves 0 and gives "Part 3". With no
    // part set the line stays empty and only the surround line is shown.
    if (parts & (parts - 1))
        partsLine = "- Parts " + list + " are mapped to the 3rd USB output.\n";
    else if (parts)
        partsLine = "- Part " + list + " is mapped to the 3rd USB output.\n";
    const std::string surroundLine =
        mSurroundNeedsThirdOutput.load() ? "- The global surround requires the 3rd USB output.\n" : "";
    // A named string, because the box is given a bare pointer to its characters, which must stay
    // valid until RunModal returns.
    const std::string hint = "This project makes use of the optional third USB output which is currently configured "
                             "to be disabled. You might enable the third output in the Utility/Config Tab within "
                             "Talvo Control.\n\nDetails:\n" +
                             partsLine + surroundLine;
    Morvex::MsgBox box("Invalid Output Mapping", "An output configuration problem in Talvo Control occurred.",
                       hint.c_str(), 3, Morvex::kMsgBoxOk, false);
    box.RunModal();
    mOutputMappedParts.store(0);
    mSurroundNeedsThirdOutput.store(false);
}

// A control whose part is -1 follows the panel: with mPanelPart at 4 it answers 4, while a control
// fixed to part 2 answers 2 whatever the panel shows.
int CVSTEditor::partOf(const KControlEx& control) const
{
    return control.getPart() == -1 ? static_cast<int>(mPanelPart) : control.getPart();
}

// Lets the control's own edits decide, with the part from partOf as their input. View updates
// match on this answer and not on partOf, so a control in the middle of an edit need not move when
// the panel part changes.
int CVSTEditor::standsFor(const KControlEx& control) const
{
    return control.boundEdits().part(partOf(control));
}

// Null when the view is not a KControlEx or is bound to no single parameter. The part comes from
// the edit state for that very parameter, as the value written by the control would.
CParameterInstance* CVSTEditor::getParameterInstance(CView* control)
{
    auto* bound = dynamic_cast<KControlEx*>(control);
    CParameter* parameter = bound ? bound->getParameter() : nullptr;
    return parameter ? parameter->getInstance(bound->boundEdits().partOf(parameter, partOf(*bound))) : nullptr;
}

// On false the parameter is null and the targets keep their old content, so callers must test the
// answer before using them.
bool CVSTEditor::editTargets(CView* view, CParameter*& parameter, std::vector<KEditTarget>& targets)
{
    auto* bound = dynamic_cast<KControlEx*>(view);
    parameter = bound ? bound->getParameter() : nullptr;
    if (!parameter)
        return false;
    targets = mEdits.targetsNow(*bound, parameter);
    return true;
}

void CVSTEditor::controlBeginEdit(CControl* control)
{
    auto* bound = dynamic_cast<KControlEx*>(control);
    CParameter* parameter = bound ? bound->getParameter() : nullptr;
    if (!parameter)
        return;
    const KBoundEdit& edit = mEdits.begin(*bound, parameter);
    if (CParameterInstance* instance = parameter->getInstance(edit.part())) {
        // One wheel step moves the value by one unit of the parameter's range: a range of 127
        // gives 1/127 of the normalized scale. A range of zero or less would divide by zero or
        // turn the wheel round, so the step becomes 1.
        const float range = instance->getRange();
        control->setWheelInc(range > 0 ? 1.f / range : 1.f);
    }
}

// Runs without the parameter test of controlBeginEdit: a control that has no single parameter
// passes null, and the last argument says whether it is a multi control.
void CVSTEditor::controlEndEdit(CControl* control)
{
    if (auto* bound = dynamic_cast<KControlEx*>(control))
        mEdits.end(*bound, bound->getParameter(), dynamic_cast<KMultiControl*>(control) != nullptr);
}

void CVSTEditor::endEdits(CView* view)
{
    if (auto* bound = dynamic_cast<KControlEx*>(view))
        mEdits.endAll(*bound);
}

void CVSTEditor::beginHostEdit(int slot)
{
    beginEdit(slot);
}

void CVSTEditor::endHostEdit(int slot)
{
    endEdit(slot);
}

// Brings just this control's view up to date for the current panel part, where updatePanelPart
// would go through them all. Nothing happens when the view manager does not know the view.
void CVSTEditor::showItsPart(KControlEx& control)
{
    KViewManager* views = getViewManager();
    if (KViewObject* object = views ? views->findViewObject(control.getView()) : nullptr)
        views->updateView(*object, static_cast<int>(mPanelPart));
}

void CVSTEditor::valueChanged(CControl* control)
{
    auto* bound = dynamic_cast<KControlEx*>(control);
    if (!bound)
        return;
    // Every control's edit (its row's writes, the displays) is one edit of
    // the model.
    KModelEdit edit(getRemoteModel());
    if (CParameter* parameter = bound->getParameter()) {
        // An edit that spans time lands on the part it began on, or nowhere
        // once its target went away; a change without one (a menu's choice)
        // lands on the part the control stands for now.
        int part = 0;
        if (mEdits.landing(*bound, parameter, dynamic_cast<KMultiControl*>(control) != nullptr, part)) {
            // A control type with a row of its own writes the parameter its own way. Other types
            // hand over their normalized value as it stands.
            if (const KViewTypeRows::ValueChange* row = KViewTypeRows::shared().valueChange.find(*control))
                (*row)(*control, *bound, *parameter, part);
            else
                parameter->automateNormalizedValue(part, control->getValue());
        }
    }
    // Reached also when the edit landed nowhere or the control has no single parameter, so the
    // info display follows the control in those cases too.
    if (KFrame* frame = getKFrame())
        frame->showControlInfo(control);
}

// Null without a remote model. catchChange then shows changes at once instead of noting them.
CModelGate* CVSTEditor::modelGate()
{
    KRemoteModel* remote = getRemoteModel();
    return remote ? remote->getModelGate() : nullptr;
}

void CVSTEditor::catchChange(const KPendingViewUpdates::Note& change)
{
    // The audio thread, or a host's call on any thread, neither waits nor
    // moves views the main thread draws (or destroys): the note waits for
    // the timer.
    if (CModelGate* gate = modelGate(); gate && gate->deferringHere())
        mPendingChanges.note(change);
    else
        showChange(change);
}

// The flag means enabled for kEnabled and visible for kCondition; the other kinds do not read it.
// This draws directly, so it must not be called where the gate defers.
void CVSTEditor::showChange(const KPendingViewUpdates::Note& change)
{
    using Kind = KPendingViewUpdates::Kind;
    switch (change.kind) {
    case Kind::kValue:
        updateParameterViews(change.parameter, change.part);
        break;
    case Kind::kEnabled:
        updateEnabledViews(change.parameter, change.part, change.flag);
        break;
    case Kind::kRefresh:
        refreshParameterViews(change.parameter, change.part);
        break;
    case Kind::kCondition:
        updateConditionViews(change.condition, change.part, change.flag);
        break;
    }
}

void CVSTEditor::showPendingChanges()
{
    // Leaves before the model is held, so a tick with nothing to show never waits for the gate.
    if (!mPendingChanges.waiting())
        return;
    KModelEdit edit(getRemoteModel());
    // The notes are replayed through the same showChange that direct changes use. A true answer
    // from take means that replaying notes is not enough, and the whole editor is refreshed under
    // the same hold.
    if (mPendingChanges.take([this](const KPendingViewUpdates::Note& change) { showChange(change); }))
        refreshEveryView();
}

void CVSTEditor::refreshEveryView()
{
    updatePanelPart(); // values, enabled states and conditions
    KViewManager* views = getViewManager();
    if (!views)
        return;
    const KViewTypeRows& rows = KViewTypeRows::shared();
    // The registry holds each view under its parameter, or under null for controls without a
    // single one, so this loop reaches both. The row is looked up by view type and called for the
    // control's current part; views without a row are only redrawn.
    for (const auto& [parameter, object] : views->parameterRegistry()) {
        KControlEx* control = object->getControl();
        CView* view = object->getView();
        if (!control || !view)
            continue;
        if (const KViewTypeRows::Notify* row = rows.update.find(*view))
            (*row)(*object, *view, control->getParameter(), partOf(*control), false);
        view->setDirty(true);
    }
}

// The note's fields are kind, parameter, condition, part and flag. A sender that is not a
// CParameter gives a null parameter, which updateParameterViews ignores.
void CVSTEditor::CatchSignal(CNotificationCaster* sender, int part)
{
    catchChange({KPendingViewUpdates::Kind::kValue, dynamic_cast<CParameter*>(sender), nullptr, part, false});
}

void CVSTEditor::CatchSignal(CParameter* sender, int part, bool enabled)
{
    catchChange({KPendingViewUpdates::Kind::kEnabled, sender, nullptr, part, enabled});
}

void CVSTEditor::CatchSignal(CParameter* sender, int part, int)
{
    catchChange({KPendingViewUpdates::Kind::kRefresh, sender, nullptr, part, false});
}

// Whether or not the message is logged, the change is passed on under the instance's own parameter
// and part, exactly as the overload for CParameter does it.
void CVSTEditor::CatchSignal(CParameterInstance* sender, bool enabled)
{
    if (CModelGate* gate = modelGate(); !gate || !gate->deferringHere())
        debug("WARNING: CatchSignal(CParameterInstance*, bool) should never be called!\n");
    if (!sender)
        return;
    catchChange({KPendingViewUpdates::Kind::kEnabled, sender->getParameter(), nullptr, sender->getPart(), enabled});
}

void CVSTEditor::CatchSignal(CCondition* sender, int part, bool state)
{
    catchChange({KPendingViewUpdates::Kind::kCondition, nullptr, sender, part, state});
}

void CVSTEditor::CatchUpdate(CParameter* sender, int part)
{
    catchChange({KPendingViewUpdates::Kind::kRefresh, sender, nullptr, part, false});
}

// Calls back for the views registered under the parameter that stand for the part, or for all of
// them with kEveryPart. A null parameter selects the controls without a single parameter, which is
// how the multi controls are reached. The callback must not remove entries from the registry while
// it is being walked.
template <class Call>
void CVSTEditor::forEachViewOfPart(CParameter* parameter, int part, const Call& call)
{
    KViewManager* views = getViewManager();
    if (!views)
        return;
    auto range = views->findByParameter(parameter);
    for (auto it = range.first; it != range.second; ++it) {
        KViewObject* object = it->second;
        KControlEx* control = object->getControl();
        CView* view = object->getView();
        if (control && view && (part == kEveryPart || standsFor(*control) == part))
            call(*object, *control, *view);
    }
}

void CVSTEditor::updateParameterViews(CParameter* parameter, int part)
{
    if (!parameter)
        return;
    const float normalized = parameter->getNormalizedValue(part);
    const int listIndex = parameter->getListIndex(part);
    // The panel part is switched before single views are updated, because the matching below
    // depends on it. If the parameter goes from index 0 to 3, updatePanelPart first moves the
    // controls that follow the panel to part 3. An unchanged index skips that full update.
    if (parameter == mPanelPartParameter && part == 0 && parameter->getListIndex(0) != mPanelPart) {
        mPanelPart = listIndex;
        updatePanelPart();
    }
    const KViewTypeRows& rows = KViewTypeRows::shared();
    // A control with an edit open keeps the edit's values (a drag goes on
    // from them); the edit's end shows what it missed.
    auto editing = [](KControlEx& control) {
        if (control.boundEdits().empty())
            return false;
        control.boundEdits().missRefresh();
        return true;
    };
    // First pass: controls bound to this one parameter. A row for the view type may turn the value
    // into something else; otherwise the control takes the normalized value directly.
    forEachViewOfPart(parameter, part, [&](KViewObject& object, KControlEx& control, CView& view) {
        auto* kitControl = dynamic_cast<CControl*>(&view);
        if (!kitControl || !view.isTypeOf("CControl") || editing(control))
            return;
        KViewRefresh refresh{object, control, view, part};
        if (const KViewTypeRows::Refresh* row = rows.valueRefresh.find(view))
            (*row)(refresh);
        else
            kitControl->setValue(normalized);
    });
    // Second pass: controls registered without a single parameter. All of them that stand for the
    // part are told, so each has to find out for itself whether the parameter concerns it.
    forEachViewOfPart(nullptr, part, [&](KViewObject& object, KControlEx& control, CView& view) {
        if (editing(control))
            return;
        if (const KViewTypeRows::Notify* row = rows.multiValue.find(view))
            (*row)(object, view, parameter, part, false); // a table takes the list index
        else if (auto* multi = dynamic_cast<KMultiControl*>(&view))
            multi->setParameterValue(parameter, normalized);
    });
}

void CVSTEditor::updateEnabledViews(CParameter* parameter, int part, bool enabled)
{
    if (!parameter)
        return;
    // A parameter of the whole synthesizer has one instance for every part
    // and tells its enabled state for part 0 only: the controls of every
    // part show it.
    const int parts = parameter->isPerPart() ? part : kEveryPart;
    forEachViewOfPart(parameter, parts, [&](KViewObject& object, KControlEx& control, CView& view) {
        // A view already in the wanted state is left alone and not redrawn.
        if (view.getMouseEnabled() == enabled)
            return;
        // The view's own "Enabled" property has the last word: a view with that property off stays
        // disabled even when its parameter becomes enabled.
        const bool state = enabled && object.getBoolProperty("Enabled");
        view.setMouseEnabled(state);
        control.setEnabled(state);
        view.setDirty(true);
    });
    // A multi control is told about the one parameter only and is not disabled as a whole, since
    // its other parameters may still be usable.
    forEachViewOfPart(nullptr, parts, [&](KViewObject& object, KControlEx&, CView& view) {
        if (auto* multi = dynamic_cast<KMultiControl*>(&view))
            multi->setParameterEnabled(parameter, enabled && object.getBoolProperty("Enabled"));
    });
}

// The part has to match exactly: unlike in forEachViewOfPart, kEveryPart has no special meaning
// here. A part that is too large is logged, and the loop still runs.
void CVSTEditor::updateConditionViews(CCondition* condition, int part, bool state)
{
    KViewManager* views = getViewManager();
    if (!condition || !views)
        return;
    if (part >= CParameter::kParts)
        debug("Part exceeds MAX_MIDI_PARTS\n");
    auto bound = views->findByCondition(condition);
    for (auto it = bound.first; it != bound.second; ++it)
        if (KControlEx* control = it->second->getControl(); control && standsFor(*control) == part)
            control->setVisible(state);
}

// For changes in what a parameter offers or how it reads, not in its value: no value is set, the
// row for the view type is notified and the view redrawn.
void CVSTEditor::refreshParameterViews(CParameter* parameter, int part)
{
    if (!parameter)
        return;
    const KViewTypeRows& rows = KViewTypeRows::shared();
    auto refresh = [&](KViewObject& object, CView& view) {
        if (const KViewTypeRows::Notify* row = rows.update.find(view))
            (*row)(object, view, parameter, part, false);
        view.setDirty(true);
    };
    forEachViewOfPart(parameter, part, [&](KViewObject& object, KControlEx&, CView& view) {
        if (view.isTypeOf("CControl"))
            refresh(object, view);
    });
    forEachViewOfPart(nullptr, part, [&](KViewObject& object, KControlEx& control, CView& view) {
        // Here the controls without a single parameter are filtered, so those that do not use this
        // parameter are not redrawn.
        if (control.hasParameter(parameter))
            refresh(object, view);
    });
}

// Without a panel part parameter the last part stays in force. The part is stored before
// updateViews, since partOf and standsFor read it.
void CVSTEditor::updatePanelPart()
{
    if (mPanelPartParameter)
        mPanelPart = mPanelPartParameter->getListIndex(0);
    if (KViewManager* views = getViewManager())
        views->updateViews(static_cast<int>(mPanelPart));
    if (mFrame)
        mFrame->setDirty(true);
}

void CVSTEditor::showDebugText(const char*, ...)
{
    KRemoteModel* remote = getRemoteModel();
    CParameter* debugString = remote ? remote->getParameter("Internal Debug/Debug String") : nullptr;
    CValueListInstance* list = debugString ? debugString->getValueList(0) : nullptr;
    if (!list)
        return;
    KModelEdit edit(remote);
    list->setEntry(0, "", -1);
    refreshParameterViews(debugString, 0);
}

// Changes the editor's rectangle only; a frame that already exists keeps its size. The edges are
// 16-bit, so the sums must fit that range.
void CVSTEditor::setWindowSize(int width, int height)
{
    rect.right = static_cast<VstInt16>(rect.left + width);
    rect.bottom = static_cast<VstInt16>(rect.top + height);
}

// Before the first open only the name is kept, and open looks up the bitmap. An empty name removes
// the background.
void CVSTEditor::setBackgroundName(const std::string& name)
{
    mBackgroundName = name;
    KBitmapManager* skin = getBitmapManager();
    if (mFrame) {
        mFrame->setBackground(skin && !name.empty() ? skin->getBitmap(name) : nullptr);
        mFrame->setDirty(true);
    }
}

void CVSTEditor::setPanelPartParameter(CParameter* parameter)
{
    // Setting the same parameter again must not add the editor to its listener list twice.
    if (parameter == mPanelPartParameter)
        return;
    {
        KModelEdit edit(getRemoteModel()); // the listener lists
        // Leaving the old list and joining the new one happen under one hold, so no cast sees the
        // editor halfway between them. mListenedParameter remembers whom to leave, also for the
        // destructor. A null parameter ends the listening.
        if (mListenedParameter)
            mListenedParameter->removeListener(this);
        mPanelPartParameter = parameter;
        mListenedParameter = parameter;
        if (parameter)
            parameter->addListener(this);
    }
    updatePanelPart();
}

void CVSTEditor::setOffset(int offset)
{
    // Stored before the frame is looked up, because open applies it when the frame is built later.
    mOffset = offset;
    KFrame* frame = getKFrame();
    if (!frame) {
        // 25 is the length of the text without its terminating zero.
        std::fwrite("NO FRAME to set offset to", 1, 25, stderr);
        return;
    }
    frame->setOffset(offset);
    frame->setDirty(true);
    updatePanelPart();
}

void CVSTEditor::buildViews()
{
    KViewManager* views = getViewManager();
    if (!views)
        return;
    // Binding adds the editor to listener lists: one hold for the build.
    KModelEdit edit(getRemoteModel());
    views->createViews(mFrame, this, getRemoteModel(), this);
}

xmlNodePtr CVSTEditor::readFrameXML(xmlNodePtr root)
{
    xmlNodePtr frame = findXMLChild(root, "Frame");
    if (!frame)
        return nullptr;
    // The window's rectangle is 16-bit: a side beyond 1..32767 would wrap to
    // no size or a negative one, so the layout's number is refused (logged)
    // and the editor's size kept.
    for (auto [name, edge] : {std::pair<const char*, VstInt16*>{"width", &rect.right}, {"height", &rect.bottom}}) {
        // An absent attribute keeps the present edge. The top left corner is at 0, so the edges
        // equal width and height: 1200 is stored as it is, while 40000 would become -25536 in 16
        // bits.
        long value = 0;
        if (!getXMLPropLong(frame, name, value))
            continue;
        if (value < 1 || value > 32767)
            debug("ERROR: the layout's frame %s %ld is no window size: it stays %d\n", name, value, *edge);
        else
            *edge = static_cast<VstInt16>(value);
    }
    // Absent attributes keep the editor's background and tooltip choice and
    // leave the panel without a part parameter.
    (void)getXMLPropString(frame, "background", mBackgroundName);
    std::string path;
    (void)getXMLPropString(frame, "parameter", path);
    // Through the setter: the editor listens to it, so the panel part
    // follows the parameter also where no control of the layout shows it.
    KRemoteModel* remote = getRemoteModel();
    setPanelPartParameter(remote && !path.empty() ? remote->getParameter(path) : nullptr);
    (void)getXMLPropBool(frame, "ShowTooltips", mShowTooltips);
    return frame;
}

// The counterpart of readFrameXML, with the same attribute names; a name changed in one must be
// changed in the other. Without a panel part parameter the attribute is left out, which reads back
// as none.
xmlNodePtr CVSTEditor::writeFrameXML(xmlNodePtr root)
{
    xmlNodePtr frame = findOrAddXMLChild(root, "Frame");
    setXMLPropLong(frame, "width", rect.right);
    setXMLPropLong(frame, "height", rect.bottom);
    setXMLPropString(frame, "background", mBackgroundName);
    setXMLPropBool(frame, "ShowTooltips", mShowTooltips);
    if (mPanelPartParameter)
        setXMLPropString(frame, "parameter", mPanelPartParameter->getPath());
    return frame;
}

void CVSTEditor::loadLayout()
{
    LIBXML_TEST_VERSION
    Morvex::IO::Resource resource("XML", mLayoutFileName.c_str());
    // Without a layout resource the default size stays and no views are read; open still builds a
    // frame.
    if (!resource.GetMemory() || resource.GetMemorySize() == 0)
        return;
    std::vector<char> bytes(resource.GetMemory(), resource.GetMemory() + resource.GetMemorySize());
    bytes.push_back('\0');
    bytes.push_back('\0');
    // The parser is given the size without the two zeros appended above. NOBLANKS drops nodes of
    // pure white space, and NONET keeps the parser from fetching anything over the network.
    Document document(xmlReadMemory(bytes.data(), static_cast<int>(resource.GetMemorySize()), mLayoutFileName.c_str(),
                                    nullptr, XML_PARSE_NOBLANKS | XML_PARSE_NONET));
    xmlNodePtr root = document ? xmlDocGetRootElement(document.get()) : nullptr;
    if (!root) {
        debug("CVSTEditor: layout '%s' does not parse\n", mLayoutFileName.c_str());
        return;
    }
    if (KBitmapManager* skin = getBitmapManager())
        skin->readFromXML(root);
    xmlNodePtr frame = readFrameXML(root);
    KViewManager* views = getViewManager();
    if (views) {
        // The prototypes are read even when the layout has no Frame element; the views are read
        // only from a frame, and after the prototypes.
        views->getPrototypeManager()->readFromXML(root);
        if (frame)
            views->readViewsOnce(frame);
    }
}

void CVSTEditor::saveLayout()
{
    LIBXML_TEST_VERSION
    Document document(xmlNewDoc(reinterpret_cast<const xmlChar*>("1.0")));
    xmlNodePtr root = xmlNewNode(nullptr, reinterpret_cast<const xmlChar*>("Editor"));
    // From here on the document owns the root and what is added beneath it, so freeing the
    // document frees the whole tree.
    xmlDocSetRootElement(document.get(), root);
    KViewManager* views = getViewManager();
    if (views)
        views->getPrototypeManager()->writeToXML(root);
    if (KBitmapManager* skin = getBitmapManager())
        skin->writeToXML(root);
    xmlNodePtr frame = writeFrameXML(root);
    if (views)
        views->writeToXML(frame);
    // The parser's process-wide state stays: other code of the process parses too.
    // The document goes to the file through the one safe save (whole or
    // not at all), never through the writer's own file output, which
    // empties the file first and leaves half a layout on a full disk.
    xmlChar* text = nullptr;
    int size = 0;
    xmlDocDumpFormatMemoryEnc(document.get(), &text, &size, "UTF-8", 1);
    // libxml2 allocated the buffer, so it has to be released with xmlFree. If the dump failed the
    // pointer is null and nothing is released.
    const std::unique_ptr<xmlChar, decltype(xmlFree)> owned(text, xmlFree);
    CFileSave save(mLayoutSavePath);
    // Tested before replace is called, so an empty or failed dump never reaches the file.
    if (!text || size <= 0)
        debug("ERROR: the layout could not be written as a document; '%s' keeps its previous content\n",
              mLayoutSavePath.c_str());
    else if (!save.replace(text, static_cast<size_t>(size)))
        debug("ERROR: the layout could not be saved to '%s': %s; the file keeps its previous content\n",
              mLayoutSavePath.c_str(), save.errorText().c_str());
}
