#pragma once
// What the plug-in editor asks of the plug-in object that owns it: the view
// manager, the skin and the remote model it keeps for its whole life, and
// the help interface of its message boxes. The plug-in object implements
// it beside its VST 2 base.
class KBitmapManager;
class KRemoteModel;
class KViewManager;

namespace Morvex {
class HelpCallback;
}

class KEditorPlugIn {
public:
    virtual ~KEditorPlugIn() = default;
    virtual KViewManager* getViewManager() = 0;
    virtual KBitmapManager* getBitmapManager() = 0;
    // Null before the plug-in has opened its remote model.
    virtual KRemoteModel* getRemoteDevice() = 0;
    virtual Morvex::HelpCallback* getHelpCallback() = 0;
};
