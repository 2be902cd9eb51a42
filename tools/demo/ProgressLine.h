#pragma once
// The demo's progress display for its long steps: on a terminal one line
// that rewrites itself with the task and its percentage; elsewhere (a pipe,
// a file) nothing, as the step's own lines tell what happened.
#include <cstdio>
#include <string>

namespace demo {

class ProgressLine {
public:
    explicit ProgressLine(std::FILE* out);
    ~ProgressLine() { End(); }
    ProgressLine(const ProgressLine&) = delete;
    ProgressLine& operator=(const ProgressLine&) = delete;

    // Rewrites the line when the whole percentage changed.
    void Show(const std::string& task, double percent);
    // Ends the line so that other output starts on a fresh one.
    void End();
    bool Terminal() const { return mTerminal; }

private:
    std::FILE* mOut;
    bool mTerminal;
    bool mOpen = false;
    int mShown = -1;
    std::string mTask;
};

} // namespace demo
