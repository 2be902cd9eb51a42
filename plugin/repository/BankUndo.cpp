/*
 * Takes a snapshot of a bank view's 128 rows at the start and at the end of a change, and on undo
 * compares both with the rows as they are now. Rows are read through SendPatch into a sink that
 * keeps the bytes, and written back through ReceivePatch. Until begin has been called, end and
 * undo change nothing.
 */
#include "plugin/repository/BankUndo.h"
#include "plugin/util/StepLog.h"

#include "plugin/model/MidiQueue.h"
#include "plugin/repository/RepositoryLocationViewBase.h"
#include "plugin/repository/SinglePatchNode.h"

#include <algorithm>

namespace {

// Keeps the one dump a row sends.
class RowSink : public CMidiQueue {
public:
    void SendMidiEvent(const unsigned char* bytes, unsigned long length, long, int) override
    {
        row.assign(bytes, bytes + length);
    }
    CBankUndo::Row row;
};

} // namespace

std::vector<CBankUndo::Row> CBankUndo::Read(CRepositoryLocationViewBase& view)
{
    std::vector<Row> rows(kRows);
    for (int program = 0; program < kRows; ++program) {
        RowSink sink;
        // A row whose patch the view does not send stays empty, which undo later takes as no
        // patch.
        if (view.SendPatch(program, view.getBankNum(), program, &sink))
            rows[size_t(program)] = std::move(sink.row);
    }
    return rows;
}

bool CBankUndo::Same(const Row& a, const Row& b)
{
    return CSinglePatchNode::SameSound(a.data(), int(a.size()), b.data(), int(b.size()));
}

void CBankUndo::begin(CRepositoryLocationViewBase& view)
{
    mBefore = Read(view);
    mAfter.clear();
    mOpen = true;
}

void CBankUndo::end(CRepositoryLocationViewBase& view)
{
    if (!mOpen)
        return;
    mAfter = Read(view);
    mOpen = false;
}

void CBankUndo::clear()
{
    mBefore.clear();
    mAfter.clear();
    mOpen = false;
}

bool CBankUndo::holdsPatches() const
{
    return std::any_of(mBefore.begin(), mBefore.end(), [](const Row& row) { return !row.empty(); });
}

CBankUndo::Outcome CBankUndo::undo(CRepositoryLocationViewBase& view)
{
    Outcome outcome;
    end(view);
    if (mBefore.size() != size_t(kRows) || mAfter.size() != size_t(kRows))
        return outcome;
    const std::vector<Row> current = Read(view);
    for (int program = 0; program < kRows; ++program) {
        const size_t p = size_t(program);
        // With A before and B after, a row now showing B is restored, one showing C is skipped,
        // and one showing A needs nothing.
        if (Same(mBefore[p], mAfter[p]) || Same(current[p], mBefore[p]))
            continue;
        (Same(current[p], mAfter[p]) ? outcome.restored : outcome.skipped).push_back(program);
    }
    const std::vector<Row> before = std::move(mBefore);
    // The state just before the undo becomes the new mBefore, so a second undo takes this one
    // back.
    mBefore = current;
    for (int program : outcome.restored) {
        const Row& row = before[size_t(program)];
        debugIfFailed(view.ReceivePatch(program, row.empty() ? nullptr : row.data(), row.size()), "ReceivePatch");
    }
    // Read again from the view rather than copied from the old rows, because a view may refuse or
    // ignore one.
    mAfter = Read(view);
    return outcome;
}
