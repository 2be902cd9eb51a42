#pragma once
// An edit the editor makes to the remote model on the main thread: holds
// the model's gate for its lifetime (when the model has one), so the host's
// audio thread meets the model before or after the edit, never during it.
// The main thread may wait here for the audio thread to leave the gate; the
// audio thread never waits for the edit (its host values wait in the gate's
// deferred work; its patches meet the lock state published at the edit's
// start or end). Edits nest on one thread. Each value an edit sets takes an
// arrival number when it is set and sent: newer than every message that
// reached the model before.
#include "plugin/model/ModelGate.h"

#include <optional>

class CView;
class KRemoteModel;

class KModelEdit {
public:
    explicit KModelEdit(KRemoteModel* model);
    // The remote model of the editor that owns the view's frame.
    explicit KModelEdit(CView* view);
    KModelEdit(const KModelEdit&) = delete;
    KModelEdit& operator=(const KModelEdit&) = delete;

private:
    std::optional<CModelGate::Hold> mHold;
    std::optional<CModelGate::Change> mEdit;
};
