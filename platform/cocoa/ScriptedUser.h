#pragma once
// Internal to the stand-in: the user a test plays at one kind of window, as
// answers queued in order and a record of every window shown.
#include <deque>
#include <vector>

namespace platform::cocoa {

template <typename Answer, typename Shown> struct ScriptedUser {
    std::deque<Answer> answers;
    std::vector<Shown> shown;

    // The next queued answer, else `unanswered`.
    Answer Next(const Answer& unanswered)
    {
        if (answers.empty())
            return unanswered;
        Answer answer = answers.front();
        answers.pop_front();
        return answer;
    }
    void Reset()
    {
        answers.clear();
        shown.clear();
    }
};

} // namespace platform::cocoa
