/*
 * Finds a view's editor services by cast; null without view, editor or services.
 */
#include "plugin/editor/KEditorServices.h"

#include "platform/vstgui/CView.h"
#include "platform/vstgui/VSTGUIEditorInterface.h"

KEditorServices* EditorServicesOf(const CView* view)
{
    return view ? dynamic_cast<KEditorServices*>(view->getEditor()) : nullptr;
}
