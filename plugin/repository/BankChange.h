#pragma once
// One change of the user's, which may touch several rows: a move, a swap, a
// sort, a drop of several patches, an undo, or the bank table's change
// bracket around any of them. Every slot a change marks for saving carries
// the change's number (CSinglePatchNode::changes), so a library save lands
// each change whole or refuses it whole (FileNode.h, ChangeGroups.h).
//
// A change is open on the thread that makes it, for the life of a
// CBankChange: the repository opens one around each bank-table operation
// (the bracket's number while a bracket is open, else a number of its own).
// A mark made while none is open (a store by list index, a dump from the
// synthesizer, a patch taken in) is a change of its own.
#include <cstdint>

class CBankChange {
public:
    // Opens `change` on this thread for the life of the object; 0: a new one.
    explicit CBankChange(uint64_t change = 0);
    ~CBankChange();
    CBankChange(const CBankChange&) = delete;
    CBankChange& operator=(const CBankChange&) = delete;

    uint64_t number() const { return mNumber; }
    // The change open on this thread, or a new one.
    static uint64_t Current();
    // A number no change had.
    static uint64_t New();

private:
    uint64_t mNumber;
    uint64_t mOuter;
};
