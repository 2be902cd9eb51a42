#pragma once
// What the engine's descriptions have made the engine allocate, by kind,
// against the total each kind may reach. Every count of one element is
// bounded already (Core::kMaxInstances, ...); these bound their sum, so a
// description of a few hundred kilobytes cannot ask for gigabytes by
// repeating a large element. The reader asks before it builds; an element
// that does not fit is not built (the reader logs it).
namespace Morvex::LogicEngine {

class DescriptionTotals {
public:
    enum Kind {
        kInstances,  // parameters' instances and expressions' results
        kListSlots,  // entries + 1 and values + 1 of every string list
        kTextBytes,  // capacities + 1 of every text parameter
        kTokenCells, // tokens x instances of every expression: the work of evaluating all of them once
        kKinds,
    };
    static constexpr long long kLimit[kKinds] = {65536, 1 << 20, 1 << 20, 1 << 20};
    static constexpr const char* kWhat[kKinds] = {"instances", "list slots", "bytes of text",
                                                  "token evaluations"};

    struct Ask {
        Kind kind;
        long long amount;
    };
    // True, and every amount counted, when each still fits within its
    // kind's total; false, nothing counted, and the kind that does not fit
    // in refused, when one does not.
    template <int N>
    [[nodiscard]] bool Take(const Ask (&asks)[N], Kind& refused)
    {
        for (const Ask& ask : asks)
            if (ask.amount < 0 || ask.amount > kLimit[ask.kind] - mUsed[ask.kind]) {
                refused = ask.kind;
                return false;
            }
        for (const Ask& ask : asks)
            mUsed[ask.kind] += ask.amount;
        return true;
    }
    long long Used(Kind kind) const { return mUsed[kind]; }

private:
    long long mUsed[kKinds] = {};
};

} // namespace Morvex::LogicEngine
