#pragma once
// The undo of one bank-watch reference: the bank's rows before the
// instance's last change and as that change left them.
//
// The rule: an undo puts back only the rows this instance's change changed
// and that nobody changed since; it is itself a change (the next undo takes
// it back), merged whole at its save as every change is (FileNode.h). Every
// row by what its last change and the rows since leave it:
//
// | the row                                             | an undo                                 | test |
// |-----------------------------------------------------|-----------------------------------------|------|
// | not changed by the change (before = after)          | left alone, even where it shows another | 1, 2 |
// |                                                     |   instance's patch taken in meanwhile   |      |
// | changed by it and still as it left it               | put back as it was before               | 3    |
// | changed by it, then changed again (another          | left alone, told                        | 2    |
// |   instance's patch taken in, the synthesizer's, a   |                                         |      |
// |   store made outside a change)                      |                                         |      |
// | changed by it, and now as it was before             | nothing to do                           | -    |
// | empty before, on a device bank                      | left alone (the device's view ignores   | 3    |
// |                                                     |   an empty row)                         |      |
//
// A change begins where the bank table's bracket (or the repository's own
// operation: a download, a sort) saves the undo state and ends at the next
// save cycle, the next undo state or the undo itself, whichever comes
// first. Tests: 1 Saves.AnUndoPutsBackOnlyTheRowsThisInstanceChanged;
// 2 the same with another instance's patch in a row the change touched;
// 3 BankWatch.TwoUndosRestoreAFullBank and AnUndoAfterADownloadOrASort
// RevertsItAlone; the rule over generated sequences:
// GeneratedSaves.NoSaveLosesAChangeUntold.
#include <vector>

class CRepositoryLocationViewBase;

class CBankUndo {
public:
    using Row = std::vector<unsigned char>; // a dump; empty: no patch
    static constexpr int kRows = 128;

    // A change begins: the bank as the view shows it now.
    void begin(CRepositoryLocationViewBase& view);
    // The change open ends: the bank as it left it.
    void end(CRepositoryLocationViewBase& view);
    bool isOpen() const { return mOpen; }
    void clear();
    // A row held before the last change (there is something to undo).
    bool holdsPatches() const;

    struct Outcome {
        std::vector<int> restored; // rows put back
        std::vector<int> skipped;  // rows changed since by another, left alone
    };
    // Puts back the rows the rule allows; the undo becomes the change the
    // next undo takes back.
    Outcome undo(CRepositoryLocationViewBase& view);

private:
    static std::vector<Row> Read(CRepositoryLocationViewBase& view);
    static bool Same(const Row& a, const Row& b);

    std::vector<Row> mBefore;
    std::vector<Row> mAfter;
    bool mOpen = false;
};
