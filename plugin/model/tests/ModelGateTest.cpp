// The model's gate: a visit never waits, a hold waits for the thread inside,
// entries nest on one thread, and the deferred work is drained by the
// outermost entry and once more at the end of a hold or of a visit that
// changed the model.
#include "plugin/model/ModelGate.h"
#include "plugin/model/tests/GateSeam.h"

#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <string>
#include <thread>
#include <vector>

namespace {

using Point = CModelGate::Point;

TEST(ModelGate, TheOutermostEntryDrainsAndAHoldDrainsAgainAtItsEnd)
{
    struct Case {
        const char* what;
        std::function<void(CModelGate&)> enter;
        int drains;
    };
    const std::vector<Case> cases = {
        {"a visit", [](CModelGate& gate) { CModelGate::Visit visit(gate); }, 1},
        {"a hold", [](CModelGate& gate) { CModelGate::Hold hold(gate); }, 2},
        {"a hold inside a visit",
         [](CModelGate& gate) {
             CModelGate::Visit visit(gate);
             CModelGate::Hold hold(gate);
         },
         1},
        {"a visit inside a hold",
         [](CModelGate& gate) {
             CModelGate::Hold hold(gate);
             CModelGate::Visit visit(gate);
             EXPECT_TRUE(visit) << "the holder's own visit gets in";
         },
         2},
        // Its end drains like a hold's; the next visit's mark starts clear.
        {"a visit that changed the model, then one that did not",
         [](CModelGate& gate) {
             {
                 CModelGate::Visit visit(gate);
                 gate.wrote();
             }
             CModelGate::Visit visit(gate);
         },
         3},
        {"a visit that changed the model inside a hold",
         [](CModelGate& gate) {
             CModelGate::Hold hold(gate);
             CModelGate::Visit visit(gate);
             gate.wrote();
         },
         2},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        CModelGate gate;
        int drains = 0;
        gate.setDrainer([](void* count) { ++*static_cast<int*>(count); }, &drains);
        c.enter(gate);
        EXPECT_EQ(c.drains, drains);
        EXPECT_FALSE(gate.heldHere());
    }
}

TEST(ModelGate, AVisitFailsWhileAnotherThreadIsInsideAndGetsInAfterwards)
{
    CModelGate gate;
    const auto visitFromAnotherThread = [&] {
        bool inside = false;
        std::thread([&] {
            CModelGate::Visit visit(gate);
            inside = bool(visit);
        }).join();
        return inside;
    };
    {
        CModelGate::Hold hold(gate);
        EXPECT_FALSE(visitFromAnotherThread());
    }
    EXPECT_TRUE(visitFromAnotherThread());
}

// A hold that finds a visitor inside waits (its seam point tells so) and
// enters when the visitor has left.
TEST(ModelGate, AHoldWaitsForTheVisitorInside)
{
    CModelGate gate;
    GateSeam seam(gate);
    std::atomic<bool> visitorLeft {false};
    std::atomic<bool> holderSawVisitorLeave {false};
    std::atomic<bool> go {false};
    std::atomic<bool> visitorInside {false};

    std::thread visitor([&] {
        ASSERT_TRUE(gate.tryEnter());
        visitorInside = true;
        visitorInside.notify_all();
        go.wait(false);
        visitorLeft = true;
        gate.leave();
    });
    visitorInside.wait(false);
    std::thread holder([&] {
        CModelGate::Hold hold(gate);
        holderSawVisitorLeave = visitorLeft.load();
    });
    seam.waitFor(Point::kHolderWaits);
    go = true;
    go.notify_all();
    visitor.join();
    holder.join();
    EXPECT_TRUE(holderSawVisitorLeave);
}

} // namespace
