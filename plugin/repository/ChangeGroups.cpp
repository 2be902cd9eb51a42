/*
 * Joins slots into groups with a union-find: the first slot seen for a change is remembered, and
 * each later slot with that change is linked to it.
 */
#include "plugin/repository/ChangeGroups.h"

#include <algorithm>

int ChangeGroups::root(int program) const
{
    for (auto it = mParent.find(program); it != mParent.end() && it->second != program; it = mParent.find(program))
        program = it->second;
    return program;
}

void ChangeGroups::add(int program, const std::vector<uint64_t>& changes)
{
    mParent.emplace(program, program);
    for (uint64_t change : changes) {
        const auto [first, isNew] = mFirstSlot.emplace(change, program);
        if (isNew)
            continue;
        const int a = root(first->second), b = root(program);
        // The smaller root becomes the parent, so a group's root is its lowest program and
        // groups() comes out in that order. If one change touched 7 and then 3, 7 points to 3.
        if (a != b)
            mParent[std::max(a, b)] = std::min(a, b);
    }
}

std::vector<std::vector<int>> ChangeGroups::groups() const
{
    std::map<int, std::vector<int>> byRoot;
    for (const auto& [program, parent] : mParent)
        byRoot[root(program)].push_back(program);
    std::vector<std::vector<int>> out;
    for (auto& [first, programs] : byRoot)
        out.push_back(std::move(programs));
    return out;
}
