/*
 * Links the collectors of a thread into a chain in which the newest one receives the reports, so
 * they must be destroyed in the reverse order of their making.
 */
#include "plugin/repository/SaveProblems.h"

#include "plugin/util/DebugLog.h"

namespace {
thread_local CSaveProblems* gCollector = nullptr;
} // namespace

CSaveProblems::CSaveProblems() : mOuter(gCollector) { gCollector = this; }

CSaveProblems::~CSaveProblems() { gCollector = mOuter; }

void CSaveProblems::Report(CSaveProblem problem)
{
    debug("ERROR: %s %s\n", problem.text.c_str(), problem.detail.c_str());
    if (gCollector)
        gCollector->mProblems.push_back(std::move(problem));
}

void CSaveProblems::NoteKept()
{
    if (gCollector)
        gCollector->mKept = true;
}

std::vector<CSaveProblem> CSaveProblems::take()
{
    std::vector<CSaveProblem> taken;
    // The swap empties the collector, so a second take does not return the same problems.
    taken.swap(mProblems);
    return taken;
}
