/*
 * Draws a 30-cell progress bar on a terminal, redrawing it only when the whole percentage or the
 * task changes.
 */
#include "tools/demo/ProgressLine.h"

#include <unistd.h>

namespace demo {

// A null stream counts as no terminal, and fileno is not called on it.
ProgressLine::ProgressLine(std::FILE* out) : mOut(out), mTerminal(out && ::isatty(::fileno(out)) == 1) {}

void ProgressLine::Show(const std::string& task, double percent)
{
    if (!mTerminal)
        return;
    const int whole = percent < 0 ? 0 : percent > 100 ? 100 : int(percent);
    if (mOpen && whole == mShown && task == mTask)
        return;
    mShown = whole;
    mTask = task;
    constexpr int kBar = 30;
    // Rounds down: 50 % fills 15 cells, 99 % fills 29.
    const int filled = whole * kBar / 100;
    // "\r" returns to the line's start, "\033[K" clears what a longer text left.
    std::fprintf(mOut, "\r  [%s%s] %3d %%  %s\033[K", std::string(size_t(filled), '#').c_str(),
                 std::string(size_t(kBar - filled), '.').c_str(), whole, task.c_str());
    std::fflush(mOut);
    mOpen = true;
}

void ProgressLine::End()
{
    if (!mOpen)
        return;
    std::fputc('\n', mOut);
    mOpen = false;
    mShown = -1;
}

} // namespace demo
