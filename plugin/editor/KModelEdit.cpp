/*
 * Finds the gate of a model, or of the model behind a view, and enters it; without model or gate
 * the edit holds nothing.
 */
#include "plugin/editor/KModelEdit.h"

#include "plugin/editor/KEditorServices.h"
#include "plugin/editor/KRemoteModel.h"

namespace {
KRemoteModel* ModelOf(CView* view)
{
    KEditorServices* services = view ? EditorServicesOf(view) : nullptr;
    return services ? services->getRemoteModel() : nullptr;
}
} // namespace

KModelEdit::KModelEdit(KRemoteModel* model)
{
    if (CModelGate* gate = model ? model->getModelGate() : nullptr) {
        // Members are destroyed in reverse order, so the change ends while the hold still stands.
        mHold.emplace(*gate);
        mEdit.emplace(*gate);
    }
}

KModelEdit::KModelEdit(CView* view) : KModelEdit(ModelOf(view)) {}
