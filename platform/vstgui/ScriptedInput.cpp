/*
 * Plays the user's part from a script. Presses, moves and text drops go straight to a frame, while
 * polled mouse states, menu choices, typing, drop points and file choices wait in queues, first in
 * first out, until the code that would ask the user takes them. The Note functions record what was
 * opened or run, and the Last functions and counters report it. All this state is shared by the
 * whole process and has no lock, so it belongs to the main thread.
 */
#include "platform/vstgui/ScriptedInput.h"

#include "platform/vstgui/CDragContainer.h"
#include "platform/vstgui/CFrame.h"
#include "platform/vstgui/CNewFileSelector.h"
#include "platform/vstgui/CTextEdit.h"

#include <deque>
#include <optional>

namespace platform::vstgui {

CMouseEventResult Click(CFrame* frame, const CPoint& where, long buttons)
{
    // With zero steps no move is sent: the frame gets a press and a release at the same point.
    return Drag(frame, where, where, 0, buttons);
}

CMouseEventResult Drag(CFrame* frame, const CPoint& from, const CPoint& to, int steps, long buttons)
{
    if (!frame)
        return kMouseEventNotHandled;
    CPoint point = from;
    const CMouseEventResult result = frame->onMouseDown(point, buttons);
    for (int i = 1; i <= steps; ++i) {
        // Evenly spaced points, the last one exactly at the end: from x 10 to 50 in 4 steps the
        // moves are at 20, 30, 40 and 50.
        point = CPoint(from.x + (to.x - from.x) * i / steps, from.y + (to.y - from.y) * i / steps);
        frame->onMouseMoved(point, buttons);
    }
    // Set afresh because handlers take the point by reference and may have changed it, and because
    // with zero steps no move has set it.
    point = to;
    frame->onMouseUp(point, buttons);
    // The answer is that of the press; the results of the moves and the release are dropped.
    return result;
}

void Hand::press(CFrame* frame, const CPoint& where, long buttons)
{
    mAt = where;
    CPoint point = mAt;
    if (frame)
        frame->onMouseDown(point, buttons);
}

void Hand::moveBy(CFrame* frame, CCoord dx, CCoord dy, long buttons)
{
    // The position is kept between calls, so moves add up from the last press, and it advances
    // even when the frame is null.
    mAt.offset(dx, dy);
    CPoint point = mAt;
    if (frame)
        frame->onMouseMoved(point, buttons);
}

void Hand::release(CFrame* frame, long buttons)
{
    CPoint point = mAt;
    if (frame)
        frame->onMouseUp(point, buttons);
}

namespace {
// The pointer is polled on the main thread only.
std::deque<PolledMouseState>& PolledMouse()
{
    static std::deque<PolledMouseState> states;
    return states;
}
} // namespace

void ScriptPolledMouse(const std::vector<PolledMouseState>& states)
{
    PolledMouse().insert(PolledMouse().end(), states.begin(), states.end());
}

void ClearPolledMouse()
{
    PolledMouse().clear();
}

bool TakePolledMouse(PolledMouseState& state)
{
    if (PolledMouse().empty())
        return false;
    state = PolledMouse().front();
    PolledMouse().pop_front();
    return true;
}

namespace {
// Menus pop up on the main thread only.
std::deque<std::vector<std::string>>& MenuChoices()
{
    static std::deque<std::vector<std::string>> choices;
    return choices;
}
} // namespace

void ChooseMenuItem(const std::vector<std::string>& titles)
{
    MenuChoices().push_back(titles);
}

void DismissMenu()
{
    // An empty list stands for a dismissed menu; TakeMenuChoice consumes it and returns false.
    MenuChoices().emplace_back();
}

void ClearMenuChoices()
{
    MenuChoices().clear();
}

namespace {
long gLastMenuCurrent = -1;
} // namespace

long LastMenuCurrent()
{
    return gLastMenuCurrent;
}

namespace {
std::vector<std::string>& LastEntries()
{
    static std::vector<std::string> entries;
    return entries;
}
} // namespace

void NoteMenuPopup(const std::vector<std::string>& entries)
{
    LastEntries() = entries;
}

std::vector<std::string> LastMenuEntries()
{
    return LastEntries();
}

bool TakeMenuChoice(std::vector<std::string>& titles, long current)
{
    // Recorded before the queue is looked at, so LastMenuCurrent is right even when no choice was
    // scripted.
    gLastMenuCurrent = current;
    if (MenuChoices().empty())
        return false;
    titles = std::move(MenuChoices().front());
    MenuChoices().pop_front();
    // False means either nothing was queued or a dismissal was; only the dismissal uses up an
    // entry.
    return !titles.empty();
}

namespace {
// Typing into fields happens on the main thread only.
struct Typed {
    enum Kind { kText, kCancel, kLater } kind;
    std::string text;
};
std::deque<Typed>& Typing()
{
    static std::deque<Typed> typing;
    return typing;
}
// The field whose typing waits for FinishTyping (one reference held).
CTextEdit* gTypingField = nullptr;
} // namespace

void TypeText(const std::string& text)
{
    Typing().push_back({Typed::kText, text});
}

void CancelTextEdit()
{
    Typing().push_back({Typed::kCancel, {}});
}

void TypeLater()
{
    Typing().push_back({Typed::kLater, {}});
}

bool FinishTyping(const std::string& text)
{
    CTextEdit* field = gTypingField;
    // Cleared before the text is delivered: if the delivery leads to another field being held for
    // later, that newer one is not overwritten.
    gTypingField = nullptr;
    if (!field)
        return false;
    // A field no longer in a container gets no text, and the result is false. The held reference
    // keeps the object alive for this check and throughout takeTypedText.
    const bool open = field->getParentView() != nullptr;
    if (open)
        field->takeTypedText(text);
    field->forget();
    return open;
}

void EndTypingIn(const CFrame* frame)
{
    CTextEdit* field = gTypingField;
    // Only typing held in the given frame ends, and without any text delivered; a field in another
    // frame goes on waiting.
    if (!field || !frame || field->getFrame() != frame)
        return;
    gTypingField = nullptr;
    field->forget();
}

namespace {
int gFieldsOpened = 0;
CRect gLastField;
std::deque<CPoint> gDropPoints;
std::vector<std::pair<int32_t, std::string>> gLastDrag;
int gDragsStarted = 0;
} // namespace

void DropNextDragAt(const CPoint& where)
{
    gDropPoints.push_back(where);
}

bool TakeDropPoint(CPoint& where)
{
    if (gDropPoints.empty())
        return false;
    where = gDropPoints.front();
    gDropPoints.pop_front();
    return true;
}

void NoteDragStarted(const CDropSource& source)
{
    ++gDragsStarted;
    gLastDrag = source.items();
}

std::vector<std::pair<int32_t, std::string>> LastDragItems()
{
    return gLastDrag;
}

int DragsStarted()
{
    return gDragsStarted;
}

bool DropText(CFrame* frame, const CPoint& where, const std::string& text)
{
    if (!frame)
        return false;
    // The drag is a local object holding a single text item, so it lasts only for this delivery.
    CDragContainer drag({{CDragContainer::kUnicodeText, text}});
    return frame->deliverDrop(drag, where);
}

void NoteTextFieldOpened(const CRect& field)
{
    ++gFieldsOpened;
    gLastField = field;
}

int TextFieldsOpened()
{
    return gFieldsOpened;
}

CRect LastTextField()
{
    return gLastField;
}

bool TakeTypedText(std::string& text, CTextEdit* field)
{
    if (Typing().empty())
        return false;
    Typed next = std::move(Typing().front());
    Typing().pop_front();
    // Without a field, typing meant for later is used up and ends like a cancelled edit. Only one
    // field can wait, so a newer one releases the one held before.
    if (next.kind == Typed::kLater && field) {
        if (gTypingField)
            gTypingField->forget();
        field->remember();
        gTypingField = field;
    }
    // A cancel and a text for later both return false and leave the caller's text untouched.
    if (next.kind != Typed::kText)
        return false;
    text = std::move(next.text);
    return true;
}

namespace {
// File dialogs run on the main thread only.
std::deque<std::vector<std::string>> gFileChoices;
int gFileSelectorsRun = 0;
FileSelectorRun gLastFileSelector;
} // namespace

void ChooseFiles(const std::vector<std::string>& paths)
{
    gFileChoices.push_back(paths);
}

void TakeFileChoice(std::vector<std::string>& paths)
{
    // Emptied first, so with nothing scripted the caller sees no paths, the same as after a queued
    // empty choice.
    paths.clear();
    if (gFileChoices.empty())
        return;
    paths = std::move(gFileChoices.front());
    gFileChoices.pop_front();
}

void NoteFileSelectorRun(const CNewFileSelector& selector)
{
    ++gFileSelectorsRun;
    // Starts from a blank record, because the extensions are appended below and would otherwise
    // pile up from one run to the next.
    gLastFileSelector = FileSelectorRun{};
    gLastFileSelector.style = selector.getStyle();
    gLastFileSelector.title = selector.getTitle();
    gLastFileSelector.initialDirectory = selector.getInitialDirectory();
    gLastFileSelector.defaultSaveName = selector.getDefaultSaveName();
    for (const CFileExtension& extension : selector.getExtensions())
        gLastFileSelector.extensions.emplace_back(extension.getDescription(), extension.getExtension());
    gLastFileSelector.defaultExtension = selector.getDefaultExtension().getExtension();
}

int FileSelectorsRun()
{
    return gFileSelectorsRun;
}

FileSelectorRun LastFileSelector()
{
    return gLastFileSelector;
}

} // namespace platform::vstgui
