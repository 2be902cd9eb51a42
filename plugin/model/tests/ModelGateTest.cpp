// The model's gate: a visit never waits, a hold waits for the thread inside,
// entries nest on one thread, and the deferred work is drained by the
// outermost entry and once more at the end of a hold or of a visit that
// changed the model. A value takes the change scope of its own model's gate,
// and one a door changes inside the gate outside any scope reports itself.
#include "plugin/model/ModelGate.h"
#include "plugin/model/Parameter.h"
#include "plugin/model/ParameterInstance.h"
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

// Two models in one process, each a parameter bound to its gate: a value
// takes the innermost change of its own model's gate, never another
// model's (before, the scopes were one per thread, so the second model's
// value took the first's numbers); inside its gate, a value changed outside
// any change or refresh of its model reports itself (test builds), a
// test's own write outside the gate and a value of no model do not.
TEST(ModelGate, AValueTakesItsOwnModelsChangeAndAnUnscopedOneInsideTheGateReportsItself)
{
    if (!CModelGate::checksOrders())
        GTEST_SKIP() << "this build does not report unordered values";
    static std::vector<std::string> reports;
    CModelGate::setUnorderedReport([](const char* what) { reports.emplace_back(what); });
    struct Case {
        const char* what;
        // Sets the first model's value to 1, then the second's, in scopes.
        std::function<void(CModelGate& first, CModelGate& second, CParameterInstance* a, CParameterInstance* b)> write;
        uint64_t firstOrder, secondOrder;
        bool reported; // the second's value
    };
    const std::vector<Case> cases = {
        {"the first model's change, inside the second's gate",
         [](CModelGate& first, CModelGate& second, CParameterInstance* a, CParameterInstance* b) {
             CModelGate::Hold hold(second);
             const CModelGate::Change change(first, 7);
             a->setValue(1, false);
             b->setValue(1, false);
         },
         7, 0, true},
        {"each model's change inside the other's",
         [](CModelGate& first, CModelGate& second, CParameterInstance* a, CParameterInstance* b) {
             CModelGate::Hold hold(second);
             const CModelGate::Change outer(second, 9);
             const CModelGate::Change inner(first, 7);
             a->setValue(1, false);
             b->setValue(1, false);
         },
         7, 9, false},
        {"a refresh of the second model",
         [](CModelGate& first, CModelGate& second, CParameterInstance* a, CParameterInstance* b) {
             CModelGate::Hold hold(second);
             const CModelGate::Change change(first, 7);
             const CModelGate::Refresh refresh(second);
             a->setValue(1, false);
             b->setValue(1, false);
         },
         7, 0, false},
        {"outside the second's gate",
         [](CModelGate& first, CModelGate&, CParameterInstance* a, CParameterInstance* b) {
             const CModelGate::Change change(first, 7);
             a->setValue(1, false);
             b->setValue(1, false);
         },
         7, 0, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        reports.clear();
        CModelGate first, second;
        CParameter a, b;
        a.init("A", 0, 127, 0, false, -1);
        b.init("B", 0, 127, 0, false, -1);
        a.bindGate(&first);
        b.bindGate(&second);
        c.write(first, second, a.getInstance(0), b.getInstance(0));
        EXPECT_EQ(1, b.getValue(0));
        EXPECT_EQ(c.firstOrder, a.getInstance(0)->getArrival());
        EXPECT_EQ(c.secondOrder, b.getInstance(0)->getArrival());
        EXPECT_EQ(c.reported ? std::vector<std::string> {"B"} : std::vector<std::string> {}, reports);
    }
    // A value of no model is no door's.
    reports.clear();
    CModelGate gate;
    CParameter loose;
    loose.init("Loose", 0, 127, 0, false, -1);
    {
        CModelGate::Hold hold(gate);
        loose.setValue(0, 1, false);
    }
    EXPECT_TRUE(reports.empty());
    CModelGate::setUnorderedReport(nullptr);
}

} // namespace
