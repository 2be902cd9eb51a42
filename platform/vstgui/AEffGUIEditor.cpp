/*
 * Connects a VST 2 editor to a kit frame. Host calls are passed to the frame if there is one, and
 * key and wheel calls report false without it. Parameter gestures go the other way, from the
 * editor to the effect.
 */
#include "platform/vstgui/AEffGUIEditor.h"
#include "platform/system/Log.h"

#include "platform/vst2/AudioEffectX.h"
#include "platform/vstgui/CFrame.h"

VstInt32 AEffGUIEditor::sKnobMode = AEffGUIEditor::kCircularMode;

// The untyped pointer must hold the address of an AudioEffect, since a cast from void* cannot
// adjust it.
AEffGUIEditor::AEffGUIEditor(void* effect) : AEffEditor(static_cast<AudioEffect*>(effect)) {}

AEffGUIEditor::~AEffGUIEditor() = default;

bool AEffGUIEditor::getRect(ERect** out)
{
    if (!out)
        return false;
    *out = &rect;
    return true;
}

bool AEffGUIEditor::open(void* ptr)
{
    // A failure of the base class is only logged; the host is told true either way.
    platform::log::LogIfFailed(AEffEditor::open(ptr), "open");
    return true;
}

void AEffGUIEditor::close()
{
    AEffEditor::close();
}

void AEffGUIEditor::idle()
{
    if (mInIdle)
        return;
    mInIdle = true;
    AEffEditor::idle();
    if (mFrame)
        mFrame->idle();
    mInIdle = false;
}

bool AEffGUIEditor::setKnobMode(VstInt32 mode)
{
    sKnobMode = mode;
    return true;
}

namespace {
CKeyCode KitKey(const VstKeyCode& key)
{
    return CKeyCode{key.character, key.virt, key.modifier};
}
} // namespace

bool AEffGUIEditor::onKeyDown(VstKeyCode& key)
{
    CKeyCode kitKey = KitKey(key);
    // Only a result of exactly 1 counts as taken.
    return mFrame && mFrame->onKeyDown(kitKey) == 1;
}

bool AEffGUIEditor::onKeyUp(VstKeyCode& key)
{
    CKeyCode kitKey = KitKey(key);
    return mFrame && mFrame->onKeyUp(kitKey) == 1;
}

bool AEffGUIEditor::onWheel(float distance)
{
    if (!mFrame)
        return false;
    CPoint where;
    mFrame->getCurrentMouseLocation(where);
    return mFrame->onWheel(where, distance, mFrame->getCurrentMouseButtons());
}

void AEffGUIEditor::beginEdit(VstInt32 index)
{
    // An effect that is not an AudioEffectX gets no gesture, silently.
    if (auto* effectX = dynamic_cast<AudioEffectX*>(effect))
        effectX->beginEdit(index);
}

void AEffGUIEditor::endEdit(VstInt32 index)
{
    if (auto* effectX = dynamic_cast<AudioEffectX*>(effect))
        effectX->endEdit(index);
}
