#include "platform/vstgui/ScriptedInput.h"

#include "platform/vstgui/CFrame.h"

#include <deque>
#include <optional>

namespace platform::vstgui {

CMouseEventResult Click(CFrame* frame, const CPoint& where, long buttons)
{
    return Drag(frame, where, where, 0, buttons);
}

CMouseEventResult Drag(CFrame* frame, const CPoint& from, const CPoint& to, int steps, long buttons)
{
    if (!frame)
        return kMouseEventNotHandled;
    CPoint point = from;
    const CMouseEventResult result = frame->onMouseDown(point, buttons);
    for (int i = 1; i <= steps; ++i) {
        point = CPoint(from.x + (to.x - from.x) * i / steps, from.y + (to.y - from.y) * i / steps);
        frame->onMouseMoved(point, buttons);
    }
    point = to;
    frame->onMouseUp(point, buttons);
    return result;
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
    MenuChoices().emplace_back();
}

void ClearMenuChoices()
{
    MenuChoices().clear();
}

bool TakeMenuChoice(std::vector<std::string>& titles)
{
    if (MenuChoices().empty())
        return false;
    titles = std::move(MenuChoices().front());
    MenuChoices().pop_front();
    return !titles.empty();
}

namespace {
// Typing into fields happens on the main thread only; nullopt: cancelled.
std::deque<std::optional<std::string>>& Typing()
{
    static std::deque<std::optional<std::string>> typing;
    return typing;
}
} // namespace

void TypeText(const std::string& text)
{
    Typing().emplace_back(text);
}

void CancelTextEdit()
{
    Typing().emplace_back(std::nullopt);
}

bool TakeTypedText(std::string& text)
{
    if (Typing().empty())
        return false;
    std::optional<std::string> next = std::move(Typing().front());
    Typing().pop_front();
    if (!next)
        return false;
    text = std::move(*next);
    return true;
}

} // namespace platform::vstgui
