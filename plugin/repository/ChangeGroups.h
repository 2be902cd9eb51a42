#pragma once
// The slots of one library changed since its last save, grouped as they
// must land: the slots one change touched form a group, and changes that
// share a slot join (a move of 003 onto 007, then a store into 003: the
// store would write over the patch the move took away, so neither lands
// without the other). A save lands a group whole or refuses it whole.
#include <cstdint>
#include <map>
#include <vector>

class ChangeGroups {
public:
    // Slot `program` was changed by these changes (CSinglePatchNode::changes).
    void add(int program, const std::vector<uint64_t>& changes);
    // The groups, each in program order, ordered by their first program.
    std::vector<std::vector<int>> groups() const;

private:
    int root(int program) const;

    std::map<int, int> mParent;           // program -> a program of its group
    std::map<uint64_t, int> mFirstSlot;   // change -> the first slot it touched
};
