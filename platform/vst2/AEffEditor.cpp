/*
 * Supplies an editor's default behaviour, which declines sizes, knob modes, keys and wheel moves,
 * and ties the editor to its effect on construction.
 */
#include "platform/vst2/AEffEditor.h"

#include "platform/vst2/AudioEffect.h"

AEffEditor::AEffEditor(AudioEffect* effect) : effect(effect), systemWindow(nullptr) {
    if (effect != nullptr) {
        effect->setEditor(this);
    }
}

AEffEditor::~AEffEditor() {
    // Skips deregistering when the effect holds another editor, or has already dropped this one in
    // its own destructor.
    if (effect != nullptr && effect->getEditor() == this) {
        effect->setEditor(nullptr);
    }
}

bool AEffEditor::getRect(ERect** rect) {
    if (rect != nullptr) {
        *rect = nullptr;
    }
    return false;
}

bool AEffEditor::open(void* ptr) {
    systemWindow = ptr;
    return false;
}

void AEffEditor::close() { systemWindow = nullptr; }

bool AEffEditor::setKnobMode(VstInt32) { return false; }

bool AEffEditor::onKeyDown(VstKeyCode&) { return false; }

bool AEffEditor::onKeyUp(VstKeyCode&) { return false; }

bool AEffEditor::onWheel(float) { return false; }
