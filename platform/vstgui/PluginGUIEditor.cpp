/*
 * Keeps the owner and window handles and passes idle calls on to the frame, if there is one.
 */
#include "platform/vstgui/PluginGUIEditor.h"

#include "platform/vstgui/CFrame.h"

PluginGUIEditor::PluginGUIEditor(void* effect) : mEffect(effect) {}

PluginGUIEditor::~PluginGUIEditor() = default;

void PluginGUIEditor::doIdleStuff() { idle(); }

bool PluginGUIEditor::open(void* systemWindow)
{
    mSystemWindow = systemWindow;
    return true;
}

void PluginGUIEditor::close() { mSystemWindow = nullptr; }

void PluginGUIEditor::idle()
{
    if (mInIdle || !mFrame)
        return;
    // Marks the pass as running, so an idle call made from within the frame's idle does not nest.
    mInIdle = true;
    mFrame->idle();
    mInIdle = false;
}

long PluginGUIEditor::setKnobMode(int mode)
{
    mKnobMode = mode;
    return 1;
}
