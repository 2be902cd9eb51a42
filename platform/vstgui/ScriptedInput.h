#pragma once
// Scripted user input for a frame: presses, drags and releases of the
// mouse in window coordinates, as the window would deliver them.
#include "platform/vstgui/CGeometry.h"

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

class CDropSource;
class CFrame;
class CTextEdit;
class CNewFileSelector;

namespace platform::vstgui {

// Press and release at one point.
CMouseEventResult Click(CFrame* frame, const CPoint& where, long buttons = kLButton);
// Press at from, move in steps to to, release there.
CMouseEventResult Drag(CFrame* frame, const CPoint& from, const CPoint& to, int steps = 4,
                       long buttons = kLButton);

// The user's hand on the mouse over a frame, for a press, its moves and its
// release made in separate steps: the press at a point, moves by offsets
// with the buttons held, the release where the hand is (frame
// coordinates, delivered as the window would).
class Hand {
public:
    void press(CFrame* frame, const CPoint& where, long buttons = kLButton);
    void moveBy(CFrame* frame, CCoord dx, CCoord dy, long buttons = kLButton);
    void release(CFrame* frame, long buttons = kLButton);

private:
    CPoint mAt;
};

// The pointer a frame polls at each idle pass while no window tracks a real
// one (image parents, Carbon content windows, frames without a window): each
// pass takes the next state (frame coordinates and buttons); an exhausted
// script reads as all buttons released at the last position, so a loop that
// waits for the release always ends.
struct PolledMouseState {
    CPoint where;
    long buttons = 0;
};
void ScriptPolledMouse(const std::vector<PolledMouseState>& states);
void ClearPolledMouse();
// Used by the frame: the next state; false when the script is exhausted.
[[nodiscard]] bool TakePolledMouse(PolledMouseState& state);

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
// The user is still typing in the next text field that takes the focus: it
// stays open until FinishTyping gives what was typed (the user's return).
void TypeLater();
// Ends the typing TypeLater held: the field takes the text and tells its
// listener; false when no field waits, or it left its window meanwhile
// (nothing is told then).
[[nodiscard]] bool FinishTyping(const std::string& text);
// Used by a frame that leaves its window: a typing held for a field of
// that frame ends with nothing told (the platform's field went with the
// window); FinishTyping then finds no field.
void EndTypingIn(const CFrame* frame);
// Used by the text fields: the next typing; false for a cancelled edit or
// one held for later (the field is kept for FinishTyping).
[[nodiscard]] bool TakeTypedText(std::string& text, CTextEdit* field = nullptr);
// Told by a text field when it opens, with its rectangle then; tests read
// how many opened and the last one's rectangle.
void NoteTextFieldOpened(const CRect& field);
int TextFieldsOpened();
CRect LastTextField();

// Where the user drops the next drag that starts (frame coordinates); a
// drag without a queued point is dropped nowhere.
void DropNextDragAt(const CPoint& where);
// Used by the frame: the point for a drag that starts; false for none.
[[nodiscard]] bool TakeDropPoint(CPoint& where);
// Told by the frame when a drag starts; tests read the items of the last
// one (type and data) and how many started.
void NoteDragStarted(const CDropSource& source);
std::vector<std::pair<int32_t, std::string>> LastDragItems();
int DragsStarted();
// A text dragged in from another application and dropped at a point of
// frame coordinates; true when a view took it.
[[nodiscard]] bool DropText(CFrame* frame, const CPoint& where, const std::string& text);
// Used by the menus: the next answer; false for a dismissed pop-up.
// `current` is the popped-up menu's current entry, which tests read back
// (LastMenuCurrent).
[[nodiscard]] bool TakeMenuChoice(std::vector<std::string>& titles, long current = -1);
long LastMenuCurrent();
// Told by a menu when it pops up: the titles of its entries (separators
// empty), which tests read back.
void NoteMenuPopup(const std::vector<std::string>& entries);
std::vector<std::string> LastMenuEntries();

// What the user chooses in the next file dialogs, in order: the paths
// (macOS paths; none for a cancelled dialog). A dialog without a queued
// answer is cancelled.
void ChooseFiles(const std::vector<std::string>& paths);
// Used by the file selector: the next answer (empty for a cancel).
void TakeFileChoice(std::vector<std::string>& paths);
// Told by a file selector when it starts; tests read how many started and
// the last one's settings.
struct FileSelectorRun {
    int style = 0;
    std::string title;
    std::string initialDirectory;
    std::string defaultSaveName;
    std::vector<std::pair<std::string, std::string>> extensions; // description, extension
    std::string defaultExtension;
};
void NoteFileSelectorRun(const CNewFileSelector& selector);
int FileSelectorsRun();
FileSelectorRun LastFileSelector();

} // namespace platform::vstgui
