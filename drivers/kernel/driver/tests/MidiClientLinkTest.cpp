// The MIDI client link's rule over every interleaving of two operations:
// an attach or a detach of either of two clients, the second run whole at
// the point where the first has taken the link and not yet finished, from
// each starting state. The outcome is that of the two operations one after
// the other, in one order or the other (two attaches: the first to take the
// link wins), and each client holds one reference from the link exactly
// while it is attached.
#include "drivers/kernel/driver/MidiClientLink.h"
#include "drivers/kernel/driver/UserClients.h"
#include "drivers/kernel/driver/tests/InterleavingTrap.h"

#include <gtest/gtest.h>

#include <memory>

using namespace kerneldrivertest;

namespace {

struct Op {
    bool attach;
    int client; // 0 or 1
};

struct Outcome {
    int attached = -1; // the attached client, -1 none
    bool firstResult = false;
    bool secondResult = false;
    bool operator==(const Outcome&) const = default;
};

// One operation on the reference: true when an attach attached.
bool Apply(int& attached, const Op& op)
{
    if (op.attach) {
        if (attached != -1)
            return false;
        attached = op.client;
        return true;
    }
    if (attached == op.client)
        attached = -1;
    return true;
}

TEST(MidiClientLink, TwoOperationsAtOnceEndAsOneAfterTheOther)
{
    const Op ops[] = {{true, 0}, {true, 1}, {false, 0}, {false, 1}};
    for (int initial : {-1, 0, 1}) {
        for (const Op& first : ops) {
            for (const Op& second : ops) {
                SCOPED_TRACE(testing::Message() << "attached " << initial << ", first " << first.attach << "/"
                                                << first.client << ", second " << second.attach << "/"
                                                << second.client);
                auto block = std::make_unique<MidiSM>();
                MidiClientLink link;
                MidiUserClientTalvo* clients[2] = {OSTypeAlloc(MidiUserClientTalvo),
                                                   OSTypeAlloc(MidiUserClientTalvo)};
                const int base = clients[0]->getRetainCount();
                if (initial != -1) {
                    ASSERT_EQ(link.attach(block.get(), clients[initial]), MidiClientLink::Attach::Attached);
                }
                const auto run = [&](const Op& op) {
                    if (!op.attach) {
                        link.detach(block.get(), clients[op.client]);
                        return true;
                    }
                    return link.attach(block.get(), clients[op.client]) == MidiClientLink::Attach::Attached;
                };
                Outcome seen;
                {
                    const DriverTestPoint point =
                        first.attach ? DriverTestPoint::MidiAttachTaken : DriverTestPoint::MidiDetachTaken;
                    InterleavingTrap trap(point, 0, [&] { seen.secondResult = run(second); });
                    seen.firstResult = run(first);
                    if (!trap.Fired()) // the first took nothing: the second simply follows
                        seen.secondResult = run(second);
                }
                MidiUserClientTalvo* now = link.client();
                seen.attached = now == clients[0] ? 0 : now == clients[1] ? 1 : -1;
                if (now && now != clients[0] && now != clients[1])
                    ADD_FAILURE() << "the link holds no client of the test";

                Outcome inOrder;
                inOrder.attached = initial;
                inOrder.firstResult = Apply(inOrder.attached, first);
                inOrder.secondResult = Apply(inOrder.attached, second);
                Outcome reversed;
                reversed.attached = initial;
                reversed.secondResult = Apply(reversed.attached, second);
                reversed.firstResult = Apply(reversed.attached, first);
                EXPECT_TRUE(seen == inOrder || seen == reversed)
                    << "attached " << seen.attached << ", results " << seen.firstResult << seen.secondResult;
                if (first.attach && second.attach && initial == -1) {
                    EXPECT_EQ(seen, inOrder); // the first to take the link wins
                }
                for (int c = 0; c < 2; ++c)
                    EXPECT_EQ(clients[c]->getRetainCount(), base + (seen.attached == c ? 1 : 0)) << c;
                if (MidiUserClientTalvo* taken = link.take())
                    taken->release();
                clients[0]->release();
                clients[1]->release();
            }
        }
    }
}

} // namespace
