#pragma once
// What controls and view objects ask of the plug-in editor that owns their
// frame: the skin, the part the panel shows and a control's parameter
// instance. The plug-in editor implements it beside the kit's editor
// interface; views find it through their frame.
#include "plugin/editor/KBoundEdits.h"

#include <vector>

class CControlListener;
class CParameter;
class CParameterInstance;
class CView;
class KBitmapManager;
class KRemoteModel;

class KEditorServices {
public:
    virtual ~KEditorServices() = default;
    virtual KBitmapManager* getBitmapManager() = 0;
    // The plug-in's remote model; null before it is open.
    virtual KRemoteModel* getRemoteModel() = 0;
    // The listener of every control (the editor itself).
    virtual CControlListener* getControlListener() = 0;
    // The part shown by controls bound to part -1.
    virtual long getPanelPart() const = 0;
    // The instance of the view's parameter for its part, or null.
    virtual CParameterInstance* getParameterInstance(CView* view) = 0;
    // Brings the controls of the parameter for the part to its value (a
    // menu that rebuilt itself asks for its text again).
    virtual void updateParameterViews(CParameter* parameter, int part) { (void)parameter, (void)part; }
    // The parameter and targets an edit of the view would be bound to if it
    // began now (a text field opening for typing); false when the view edits
    // no parameter.
    [[nodiscard]] virtual bool editTargets(CView* view, CParameter*& parameter, std::vector<KEditTarget>& targets)
    {
        (void)view, (void)parameter, (void)targets;
        return false;
    }
    // The view leaves its editor: every edit open on it ends (the host's
    // gestures on their slots), and nothing more of them lands.
    virtual void endEdits(CView* view) { (void)view; }
};

class CView;
// The editor services of the view's frame, or null.
KEditorServices* EditorServicesOf(const CView* view);
