#include "plugin/devicelink/MidiSender.h"

#include <algorithm>

namespace {
// Packets of a SysEx on the normal cable that continues: held back at the
// end of a slow-queue piece so a SysEx on that cable is not cut.
constexpr uint8_t kNormalCableSysExContinues = 0x24;

bool Passed(size_t mark, size_t from, size_t length)
{
    const size_t distance = (mark + CMidiPacketRing::kCapacity - from) % CMidiPacketRing::kCapacity;
    return distance <= length;
}
} // namespace

long CMidiSender::Budget(bool idleOwnsMidi, long midiOutputSize, long hostBlockSize)
{
    if (idleOwnsMidi)
        return 16 * midiOutputSize;
    const long quarter = hostBlockSize / 4;
    return quarter < 64 ? 2 * midiOutputSize : quarter;
}

long CMidiSender::SendPieces(CMidiPacketRing& ring, size_t length, CMidiDriverOutput& driver)
{
    CMidiPacketRing::Piece pieces[2];
    const int count = ring.Pieces(length, pieces);
    long sent = 0;
    for (int i = 0; i < count; ++i) {
        if (!driver.WriteMIDI(const_cast<unsigned char*>(pieces[i].bytes), pieces[i].length))
            break;
        ring.Consume(pieces[i].length);
        sent += long(pieces[i].length);
    }
    return sent;
}

long CMidiSender::Send(long budget, CMidiPacketRing& fast, CMidiPacketRing& slow, State& state,
                       CMidiDriverOutput& driver, CHardwareInterfaceOwner* owner)
{
    unsigned long used = 0, free = 0;
    driver.getMIDIBufferStatus(used, free);
    if (used > 0)
        budget = std::max(0L, budget - long(used));
    budget = (budget + 3) & ~3L;
    if (long(used) > budget)
        return 0; // the driver is behind

    const size_t readBefore = fast.ReadPosition();
    long sent = SendPieces(fast, std::min(fast.Waiting(), size_t(budget)), driver);

    if (state.initializing) {
        if (Passed(state.initMark, readBefore, size_t(sent)))
            state.initializing = false;
        return sent;
    }
    // The rest of a message the driver began goes before anything else: a
    // step that stopped inside one (its budget ended there, or the driver
    // refused a piece) sends nothing more (the slow queue's controllers and
    // the owner's filtered events share its cable).
    if (fast.InsideMessage())
        return sent;

    if (!slow.Empty() && sent < budget) {
        size_t length = std::min(slow.Waiting(), size_t(budget - sent)) & ~size_t(3);
        size_t keep = length;
        while (keep > 0 && slow.Peek(keep - 4) == kNormalCableSysExContinues)
            keep -= 4;
        if (keep > 0)
            length = keep;
        sent += SendPieces(slow, length, driver);
    }

    if (slow.Empty() && sent < budget && owner) {
        const long rest = budget - sent;
        if (2 * rest < long(free) - sent)
            owner->ProcessFilteredEventsQueue(rest);
    }
    return sent;
}
