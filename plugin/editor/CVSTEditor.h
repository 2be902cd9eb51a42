#pragma once
// The plug-in's editor: the VST 2 editor the host opens in its window. On
// the first open it loads the layout from the plug-in's resources, makes the
// frame and lets the view manager build every control; later opens attach
// the same frame to the new parent. It is the listener of every control (a
// user's edit goes to the control's parameter and into host automation) and
// of every bound parameter and condition (a change reaches the controls); it
// keeps the panel part that controls of part -1 show; on its 20 ms timer it
// shows the host-setup and output-mapping warnings the plug-in posts; and it
// writes the layout back for the layout editor.
//
// Its listener lists in the model change inside the model's gate (binding,
// the panel-part parameter, its end), so they never change under a cast on
// the host's audio thread. A change that reaches it on the audio thread
// (inside the gate's visit) moves no view there: it is noted and the timer
// shows it on the main thread.
#include "plugin/editor/KEditBinder.h"
#include "plugin/editor/KEditorServices.h"
#include "plugin/editor/KPendingViewUpdates.h"
#include "plugin/model/NotificationCaster.h"
#include "platform/vstgui/AEffGUIEditor.h"
#include "platform/vstgui/CBaseObject.h"
#include "platform/vstgui/CControl.h"

#include <libxml/tree.h>

#include <atomic>
#include <cstdint>
#include <functional>
#include <string>

class CModelGate;
class CVSTGUITimer;
class KControlEx;
class KEditorPlugIn;
class KFrame;
class KPreferenceObject;
class KViewManager;

class CVSTEditor : public AEffGUIEditor,
                   public CControlListener,
                   public CNotificationCaster,
                   public CBaseObject,
                   public KEditorServices,
                   private KEditBinder::Editor {
public:
    // The changes noted on the audio thread between two timer ticks before
    // the editor refreshes every view instead.
    static constexpr size_t kPendingViewUpdates = 1024;

    // The effect is the plug-in object; it must offer KEditorPlugIn.
    explicit CVSTEditor(AudioEffect* effect);
    ~CVSTEditor() override;

    // Makes the frame in place of a plain KFrame on the first open: the one
    // hook by which tests and the demo put a layout editor (KEditFrame) over
    // the editor. The shipped plug-in never sets it.
    using FrameFactory = std::function<KFrame*(const CRect& size, void* parent, CVSTEditor& editor)>;
    void setFrameFactory(FrameFactory factory) { mFrameFactory = std::move(factory); }

    [[nodiscard]] bool open(void* parent) override;
    void close() override;
    // All periodic work runs on run-loop timers (the editor's own and the
    // plug-in's idle timer). The host's editor idle, made on its main
    // thread, serves what is due there: a Linux host's main thread drives
    // no run loop of its own.
    void idle() override;

    // The editor-layout file of the product variant ("editor.xml",
    // "editorMR.xml"), read from the resources and written back.
    virtual void setLayoutFileName(const std::string& name) { mLayoutFileName = name; }
    // The folder text, the layout file name appended (no separator added).
    virtual void setLayoutSavePath(const std::string& folder);
    const std::string& getLayoutSavePath() const { return mLayoutSavePath; }
    virtual void setPreferences(KPreferenceObject* preferences) { mPreferences = preferences; }
    virtual void onTimer();
    CMessageResult notify(CBaseObject* sender, const char* message) override;
    virtual KViewManager* getViewManager();

    // KEditorServices
    KBitmapManager* getBitmapManager() override;
    KRemoteModel* getRemoteModel() override;
    CControlListener* getControlListener() override { return this; }
    long getPanelPart() const override { return static_cast<long>(mPanelPart); }
    // The instance of the part the view's edit lands on (the part it began
    // on while one is open).
    CParameterInstance* getParameterInstance(CView* control) override;
    [[nodiscard]] bool editTargets(CView* view, CParameter*& parameter, std::vector<KEditTarget>& targets) override;
    void endEdits(CView* view) override;

    // CControlListener
    void controlBeginEdit(CControl* control) override;
    void controlEndEdit(CControl* control) override;
    void valueChanged(CControl* control) override;

    // Notifications of the bound parameters and conditions.
    using CNotificationCaster::CatchSignal;
    void CatchSignal(CNotificationCaster* sender, int part) override;
    void CatchSignal(CParameter* sender, int part, bool enabled) override;
    void CatchSignal(CParameter* sender, int part, int entryIndex) override;
    void CatchSignal(CParameterInstance* sender, bool enabled) override;
    void CatchSignal(CCondition* sender, int part, bool state) override;
    void CatchUpdate(CParameter* sender, int part) override;

    void updateParameterViews(CParameter* parameter, int part) override;
    virtual void updateConditionViews(CCondition* condition, int part, bool state);
    virtual void updateEnabledViews(CParameter* parameter, int part, bool enabled);
    virtual void refreshParameterViews(CParameter* parameter, int part);
    // Re-reads the panel part and brings every control to it.
    virtual void updatePanelPart();
    virtual void showDebugText(const char* format, ...);
    virtual void setFloatSetting(float value) { mFloatSetting = value; }
    virtual void setOffset(int offset);
    virtual void buildViews();
    virtual xmlNodePtr writeFrameXML(xmlNodePtr root);
    virtual xmlNodePtr readFrameXML(xmlNodePtr root);
    virtual void loadLayout();
    virtual void saveLayout();

    // Posted by the plug-in from its audio and idle code; read and cleared
    // on the timer.
    void postBufferWarning(int kind) { mPendingBufferWarning.store(kind); }
    void postOutputMapping(uint32_t mappedParts, bool surroundNeedsThirdOutput)
    {
        mOutputMappedParts.store(mappedParts);
        mSurroundNeedsThirdOutput.store(surroundNeedsThirdOutput);
    }
    int getPendingBufferWarning() const { return mPendingBufferWarning.load(); }
    KFrame* getKFrame() const;
    bool isBuilt() const { return mBuilt; }

    // The window rectangle the host asks for (getRect), from the origin.
    virtual void setWindowSize(int width, int height);
    // The layout's background bitmap, also shown by the frame.
    const std::string& getBackgroundName() const { return mBackgroundName; }
    virtual void setBackgroundName(const std::string& name);
    // The layout's "Frame" parameter: the panel part it selects. The editor
    // listens to it alone (null: none).
    CParameter* getPanelPartParameter() const { return mPanelPartParameter; }
    virtual void setPanelPartParameter(CParameter* parameter);

private:
    KEditorPlugIn* plugIn() const { return mPlugIn; }
    // KEditBinder::Editor: the part the control stands for (its own, or the
    // panel part for -1), the host's gestures, the control's values as its
    // part holds them (a refresh it missed while an edit was open on it).
    int partOf(const KControlEx& control) const override;
    // The part a control's changes come from: the part its open edit is
    // bound to (the editor leaves such a control as that part has it), else
    // partOf. Values, enabled states and conditions reach the control by it.
    int standsFor(const KControlEx& control) const;
    void beginHostEdit(int slot) override;
    void endHostEdit(int slot) override;
    void showItsPart(KControlEx& control) override;
    // Calls call(object, control, view) for every built view registered
    // under the parameter (null: the controls bound to several) that stands
    // for the given part (standsFor), or of any part (kEveryPart).
    static constexpr int kEveryPart = -1;
    template <class Call>
    void forEachViewOfPart(CParameter* parameter, int part, const Call& call);
    // The model's gate, if it has one.
    CModelGate* modelGate();
    // Shows a change now, or notes it when it reached the editor inside a
    // visit of the gate.
    void catchChange(const KPendingViewUpdates::Note& change);
    void showChange(const KPendingViewUpdates::Note& change);
    // Shows what was noted (inside the gate: the views read the model).
    void showPendingChanges();
    // Every view to its parameters and condition as they stand.
    void refreshEveryView();
    void showBufferWarning(int kind);
    void showOutputMapping();

    KEditorPlugIn* mPlugIn;
    std::atomic<uint32_t> mOutputMappedParts{0};
    std::atomic<bool> mSurroundNeedsThirdOutput{false};
    KPreferenceObject* mPreferences = nullptr;
    int mOffset = 0;
    std::string mLayoutFileName = "editor.xml";
    std::string mBackgroundName;
    std::string mLayoutSavePath;
    int64_t mPanelPart = 0;
    CParameter* mPanelPartParameter = nullptr;
    // The parameter the editor has added itself to as a listener (the layout
    // file can name another panel-part parameter later).
    CParameter* mListenedParameter = nullptr;
    bool mShowTooltips = false;
    bool mBuilt = false;
    bool mPopupShowing = false;
    std::atomic<int32_t> mPendingBufferWarning{0};
    CVSTGUITimer* mTimer;
    float mFloatSetting = 0.f;
    FrameFactory mFrameFactory;
    KPendingViewUpdates mPendingChanges {kPendingViewUpdates};
    // The edits that span time, bound at their start (the rule beside
    // KControlEx).
    KEditBinder mEdits {*this};
};
