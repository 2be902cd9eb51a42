#include "plugin/remote/ControllerFilter.h"

#include "device/sysex/SysExHeader.h"
#include "plugin/util/DebugLog.h"

#include <cstring>

namespace {
constexpr unsigned long kParameterMessageLength = 11;
constexpr unsigned char kFirstPageByte = 0x6E;
constexpr unsigned char kLastPageByte = 0x72;
constexpr int kControllerPage = 2;
constexpr int kPolyPressurePage = 3;
// Channel-mode messages that must never wait: all sound off and all notes
// off up to poly on.
constexpr int kAllSoundOff = 120;
constexpr int kFirstAllNotesOff = 123;
// USB MIDI code index numbers on cable 2.
constexpr unsigned char kCableNibble = 0x20;
constexpr unsigned char kControlChangeCin = kCableNibble | 0x0B;
constexpr unsigned char kPolyPressureCin = kCableNibble | 0x0A;
constexpr unsigned char kSysExContinuesCin = kCableNibble | 0x04;
constexpr unsigned char kSysExEndsWithTwoCin = kCableNibble | 0x06;
constexpr long kChannelPacketBytes = 4;
constexpr long kSysExPacketBytes = 16;
} // namespace

CControllerFilter::CControllerFilter()
{
    std::memset(mSlots, 0, sizeof mSlots);
}

bool CControllerFilter::classify(const unsigned char* bytes, unsigned long length, int& page, int& channel,
                                 int& number, int& value)
{
    if (length == kParameterMessageLength) {
        // The device ID (byte 5) is not compared.
        if (std::memcmp(bytes, talvo::sysex::kHeader, sizeof talvo::sysex::kHeader) != 0 ||
            bytes[6] < kFirstPageByte || bytes[6] > kLastPageByte || bytes[7] >= kChannels || bytes[8] >= kNumbers)
            return false;
        page = bytes[6] - kFirstPageByte;
        channel = bytes[7];
        number = bytes[8];
        value = bytes[9];
        return true;
    }
    if (length != 3)
        return false;
    channel = bytes[0] & 0x0F;
    number = bytes[1] & 0x7F;
    value = bytes[2];
    switch (bytes[0] & 0xF0) {
    case 0xB0:
        if (number == kAllSoundOff || number >= kFirstAllNotesOff)
            return false;
        page = kControllerPage;
        return true;
    case 0xA0:
        page = kPolyPressurePage;
        return true;
    default:
        return false;
    }
}

CControllerFilter::Result CControllerFilter::take(const unsigned char* bytes, unsigned long length, int cable)
{
    int page = 0, channel = 0, number = 0, value = 0;
    if (!bytes || !classify(bytes, length, page, channel, number, value))
        return Result::kSendNow;
    mLastValues[page][channel][number].store(static_cast<unsigned char>(value), std::memory_order_relaxed);
    mHandOver.offer(slotIndex(page, channel, number), channel, static_cast<unsigned char>(value), cable);
    return Result::kTaken;
}

int CControllerFilter::slotOf(const unsigned char* bytes, unsigned long length)
{
    int page = 0, channel = 0, number = 0, value = 0;
    return bytes && classify(bytes, length, page, channel, number, value) ? slotIndex(page, channel, number) : -1;
}

void CControllerFilter::passedBy(const unsigned char* bytes, unsigned long length)
{
    int page = 0, channel = 0, number = 0, value = 0;
    if (bytes && classify(bytes, length, page, channel, number, value))
        mHandOver.passed(slotIndex(page, channel, number));
}

bool CControllerFilter::stale(const Slot& s) const
{
    return s.passedCount != mHandOver.passedCount(slotIndex(s.page, s.channel, s.number));
}

void CControllerFilter::applyDrops()
{
    for (int channel = 0; channel < kChannels; ++channel) {
        const uint32_t drops = mHandOver.dropCount(channel);
        if (drops != mDropsApplied[channel]) {
            dropPending(channel, drops);
            mDropsApplied[channel] = drops;
        }
    }
}

void CControllerFilter::takeOffered()
{
    int index = 0;
    CControllerHandOver::Value value {};
    while (mHandOver.take(index, value)) {
        Slot& s = mSlots[index];
        const int page = index / (kChannels * kNumbers);
        const int channel = (index / kNumbers) % kChannels;
        const int number = index % kNumbers;
        // Offered before a patch of the part that passed since: the patch
        // set the value, unless it is a performance controller.
        const bool beforeDrop = int32_t(value.dropCount - mDropsApplied[channel]) < 0;
        if (beforeDrop && !survivesPatch(page, number))
            continue;
        s.page = static_cast<unsigned char>(page);
        s.channel = static_cast<unsigned char>(channel);
        s.number = static_cast<unsigned char>(number);
        file(s, value);
    }
}

void CControllerFilter::file(Slot& s, const CControllerHandOver::Value& value)
{
    if (!s.dirty)
        s.since = value.since; // dirty: an older value waits to go out with this one
    s.value = value.value;
    s.cable = value.cable;
    s.dropCount = value.dropCount;
    s.passedCount = value.passedCount;
    s.dirty = 1;
    if (s.dueTick != 0)
        return; // sent lately; the newest value waits for its tick
    if (!s.listed) {
        s.next = s.previous = nullptr;
        append(s);
    }
    s.dueTick = 0;
}

void CControllerFilter::append(Slot& s)
{
    if (!mFirst) {
        mFirst = mLast = &s;
    } else {
        if (!mLast || mLast->next || &s == mLast) {
            listBroken(mLast == nullptr);
            mFirst = mLast = &s;
        } else {
            s.previous = mLast;
            mLast->next = &s;
            mLast = &s;
        }
    }
    s.listed = 1;
}

void CControllerFilter::listBroken(bool root)
{
    debug(root ? "Trouble's a brewin' (root)\n" : "Trouble's a brewin'\n");
    debug("ERROR: the controller filter's list is broken (%s); its pending values are dropped\n",
          root ? "ControllerNextIsItselfRoot" : "ControllerNextIsItself");
    for (Slot& s : mSlots) {
        s.next = s.previous = nullptr;
        s.dueTick = 0;
        s.dirty = 0;
        s.listed = 0;
    }
    mFirst = mLast = nullptr;
    mRefused = 0;
}

void CControllerFilter::remove(Slot& s)
{
    if (s.previous)
        s.previous->next = s.next;
    else
        mFirst = s.next;
    if (s.next)
        s.next->previous = s.previous;
    else
        mLast = s.previous;
    s.next = s.previous = nullptr;
    s.dueTick = 0;
    s.dirty = 0;
    s.listed = 0;
}

bool CControllerFilter::survivesPatch(int page, int number)
{
    // A single dump carries the part's pages A to C; pages D and E, and
    // polyphonic pressure (filed with page D), are the multi's.
    if (page > kControllerPage)
        return true;
    // Performance controllers are no part of a patch: modulation wheel,
    // breath, foot, data slider, balance, expression and the free ones up to
    // 16, sustain, portamento and sostenuto. A page C parameter message at
    // one of these numbers shares the control change's slot (one parameter
    // set) and goes out as that control change (the slot's packet form),
    // which the synthesizer takes as the performance controller, not as the
    // patch's parameter: the patch does not set what that value sets, so it
    // survives the patch as the controller's does. (Telling the two apart
    // would take the value's form into the hand-over's word, which is full,
    // and the slot would still send a control change.)
    if (page != kControllerPage)
        return false;
    return (number <= 4) || (number >= 6 && number <= 9) || (number >= 11 && number <= 16) ||
           (number >= 64 && number <= 66);
}

void CControllerFilter::dropChannel(int channel)
{
    if (channel >= 0 && channel < kChannels)
        mHandOver.drop(channel);
}

void CControllerFilter::dropPending(int channel, uint32_t drops)
{
    for (int page = 0; page < kPages; ++page)
        for (int number = 0; number < kNumbers; ++number) {
            if (survivesPatch(page, number))
                continue;
            Slot& s = slot(page, channel, number);
            // Offered after the drop (between the drops applied and the
            // values taken by an earlier walk): the patch did not set it.
            if (s.dirty && int32_t(s.dropCount - drops) >= 0)
                continue;
            s.dirty = 0;
            s.dueTick = 0;
        }
}

long CControllerFilter::writePackets(const Slot& s, long used, long limit)
{
    const long size = s.page == kControllerPage || s.page == kPolyPressurePage ? kChannelPacketBytes
                                                                                 : kSysExPacketBytes;
    if (size > limit - used)
        return 0;
    unsigned char* p = mPacketBuffer + used;
    if (s.page == kControllerPage || s.page == kPolyPressurePage) {
        const bool controller = s.page == kControllerPage;
        const unsigned char packet[] = {controller ? kControlChangeCin : kPolyPressureCin,
                                        static_cast<unsigned char>((controller ? 0xB0 : 0xA0) | s.channel), s.number,
                                        s.value};
        std::memcpy(p, packet, sizeof packet);
        return size;
    }
    const unsigned char* h = talvo::sysex::kHeader;
    const unsigned char packets[] = {
        kSysExContinuesCin,   h[0],           h[1],
        h[2],                 kSysExContinuesCin, h[3],
        h[4],                 talvo::sysex::kDeviceId,
        kSysExContinuesCin,   static_cast<unsigned char>(kFirstPageByte + s.page), s.channel,
        s.number,             kSysExEndsWithTwoCin, s.value,
        talvo::sysex::kEnd,   0x00,
    };
    std::memcpy(p, packets, sizeof packets);
    return size;
}

bool CControllerFilter::outstanding(Slot& s)
{
    // A newer value of the slot went out past the filter: this one is not
    // sent (the slot stays for its tick like a sent one).
    if (s.dirty && stale(s))
        s.dirty = 0;
    return s.dirty != 0;
}

long CControllerFilter::put(Slot& s, long used, long limit, uint64_t now, int& built)
{
    const long size = writePackets(s, used, limit);
    if (size) {
        s.dirty = 0;
        s.dueTick = now + 1;
        mBuilt[built++] = static_cast<uint16_t>(slotIndex(s.page, s.channel, s.number));
    }
    return size;
}

long CControllerFilter::heldUpTo(uint32_t mark) const
{
    long held = 0;
    for (const Slot* s = mFirst; s; s = s->next)
        if (s->dirty && !stale(*s) && int32_t(s->since - mark) <= 0)
            ++held;
    return held;
}

long CControllerFilter::emit(long maximum, uint64_t now, Writer& writer)
{
    return walk(maximum, now, writer, false);
}

long CControllerFilter::release(long maximum, uint64_t now, Writer& writer)
{
    return walk(maximum, now, writer, true);
}

long CControllerFilter::walk(long maximum, uint64_t now, Writer& writer, bool held)
{
    applyDrops();
    if (mEmitSeam)
        mEmitSeam(mEmitSeamContext);
    takeOffered();
    if (!mFirst)
        return 0;
    long used = 0;
    int built = 0;
    if (mRefused) {
        // The refused slots alone, in their order: they fitted the buffer
        // before and their packets keep their size.
        const int refused = mRefused;
        mRefused = 0;
        for (int n = 0; n < refused; ++n) {
            Slot& s = mSlots[mBuilt[n]];
            if (outstanding(s))
                used += put(s, used, kPacketBufferBytes, now, built);
        }
    } else {
        const long limit = maximum < kPacketBufferBytes ? maximum : kPacketBufferBytes;
        for (Slot* s = mFirst; s && used < limit;) {
            Slot* next = s->next;
            const bool waiting = outstanding(*s);
            if (held) {
                if (waiting)
                    used += put(*s, used, limit, now, built);
            } else if (s->dueTick == 0 || s->dueTick <= now) {
                if (waiting) {
                    used += put(*s, used, limit, now, built);
                } else if (s->dueTick == 0) {
                    s->dueTick = now + 1;
                } else {
                    // A whole tick without a new value: the slot is done.
                    remove(*s);
                    break;
                }
            }
            s = next;
        }
    }
    if (used && !writer.writePackets(mPacketBuffer, static_cast<unsigned long>(used))) {
        // Not delivered: the slots keep their values for the next walk.
        for (int n = 0; n < built; ++n)
            mSlots[mBuilt[n]].dirty = 1;
        mRefused = built;
    }
    return used;
}
