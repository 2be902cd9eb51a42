#pragma once
// Scripted user input for a frame: presses, drags and releases of the
// mouse in window coordinates, as the window would deliver them.
#include "platform/vstgui/CGeometry.h"

#include <string>
#include <vector>

class CFrame;

namespace platform::vstgui {

// Press and release at one point.
CMouseEventResult Click(CFrame* frame, const CPoint& where, long buttons = kLButton);
// Press at from, move in steps to to, release there.
CMouseEventResult Drag(CFrame* frame, const CPoint& from, const CPoint& to, int steps = 4,
                       long buttons = kLButton);

// Answers for the next menu pop-ups, in order: the titles leading to the
// entry (submenus first), or an empty list for a pop-up the user dismisses.
// A pop-up without a queued answer is dismissed.
void ChooseMenuItem(const std::vector<std::string>& titles);
void DismissMenu();
// Drops the answers no pop-up took.
void ClearMenuChoices();

// What the user types into the next text fields that take the focus, in
// order; a cancelled edit changes nothing. A field without a queued answer
// is left as it was.
void TypeText(const std::string& text);
void CancelTextEdit();
// Used by the text fields: the next typing; false for a cancelled edit.
bool TakeTypedText(std::string& text);
// Used by the menus: the next answer; false for a dismissed pop-up.
bool TakeMenuChoice(std::vector<std::string>& titles);

} // namespace platform::vstgui
