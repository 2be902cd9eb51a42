/*
 * Raises a patch dump through twelve numbered steps, each rewriting fixed byte offsets in place.
 * DoPatchUpdateInMemory checks the length, then runs in ascending order the steps above the dump's
 * own level, and finally recomputes the checksum. The order matters, since later steps read bytes
 * that earlier ones set, and offsets past the short format exist only once the dump has been
 * widened.
 */
#include "plugin/repository/PatchLevelUpdate.h"

#include "plugin/model/MidiMessage.h"
#include "plugin/repository/PatchTemplates.h"
#include "plugin/util/DebugLog.h"

#include <algorithm>
#include <cstring>
#include <initializer_list>
#include <utility>

namespace {

using Dump = std::vector<unsigned char>;

struct Write {
    int offset;
    unsigned char value;
};

// Values in the list are computed before the first write, so an entry may read a byte that another
// entry overwrites. Offsets are not checked against the dump's length.
void apply(Dump& d, std::initializer_list<Write> writes)
{
    for (const Write& w : writes)
        d[static_cast<size_t>(w.offset)] = w.value;
}

signed char s8(const Dump& d, int offset) { return static_cast<signed char>(d[static_cast<size_t>(offset)]); }
unsigned char u8(const Dump& d, int offset) { return d[static_cast<size_t>(offset)]; }

void setLevel(Dump& d, int level)
{
    debug("Updating patch to level %d", level);
    d[9] = static_cast<unsigned char>(level);
}

// Gives a short dump the long format: the first 267 bytes stay, the second
// half of the current format follows, F7 ends it.
void widen(Dump& d)
{
    // A dump that is already long keeps its size, but step8 still overwrites its second half.
    if (d.size() == kLongDumpLength)
        return;
    debug("Reallocating buffer to new size");
    d.resize(kLongDumpLength, 0);
}

void writeSecondHalf(Dump& d)
{
    // Fills bytes 266 to 521, replacing the last byte of the short format. Byte 522 is left to the
    // checksum pass.
    std::memcpy(d.data() + 266, kLevel8SecondHalf, sizeof kLevel8SecondHalf);
    d[523] = 0xF7;
}

void step5(Dump& d)
{
    apply(d, {{178, 0}, {171, 0}, {175, 0}, {236, 0}, {260, 0}, {261, 0}, {179, 64}, {180, 64}, {128, 64},
              {48, 64}, {121, 1}, {181, 40}});
    if (u8(d, 77) != 1)
        d[80] = 64;
    if (u8(d, 89) != 1)
        d[92] = 64;
    apply(d, {{221, 3}, {222, 0}, {223, 36}, {224, 112}, {225, 48}, {226, 64}, {227, 127}});
    for (int offset : {199, 200}) {
        const int value = s8(d, offset);
        if (value == 0)
            continue;
        // Adds 13, and takes 82 off again once the sum reaches 83: 50 becomes 63, 69 becomes 82,
        // 70 becomes 1. Zero is skipped above, which also covers byte 199 when the first step has
        // just cleared it.
        const int raised = static_cast<signed char>(value + 13);
        d[static_cast<size_t>(offset)] = static_cast<unsigned char>(raised >= 83 ? value - 69 : value + 13);
    }
}

void step6(Dump& d)
{
    apply(d, {{20, 127}, {195, 0}, {139, 0}, {143, 0}, {142, 64}});
    // Byte 139 was cleared just above, so it ends as 1 only where byte 138 is set and byte 154 was
    // 3.
    if (u8(d, 138) == 0) {
        d[154] = 4;
    } else if (u8(d, 154) == 3) {
        d[154] = 4;
        d[139] = 1;
    }
}

void step8(Dump& d)
{
    // Widening and filling come first, because the writes to bytes 267 to 275 below would
    // otherwise be out of range or overwritten by the template.
    widen(d);
    writeSecondHalf(d);
    // Byte 144 is changed only if byte 149 is zero, none of the first six bytes is 23 and none of
    // the next eleven is 58.
    bool plain = u8(d, 149) == 0;
    for (int offset : {201, 204, 209, 240, 243, 246})
        plain = plain && u8(d, offset) != 23;
    for (int offset : {202, 205, 207, 210, 212, 214, 241, 244, 247, 216, 218})
        plain = plain && u8(d, offset) != 58;
    if (plain)
        d[144] = 48;

    auto defaults = [&] {
        apply(d, {{268, 0}, {275, 0}, {267, 1}, {274, 0}, {270, 80}, {273, 28}, {269, 2}, {271, 20}, {272, 49}});
    };
    auto reset = [&] {
        apply(d, {{121, 1}, {122, 0}, {127, 1}, {124, 0}, {157, 0}, {123, 64}, {125, 40}, {126, 6}, {128, 64}});
    };
    // A dump that came through step5 has 1 here and only gets the defaults; the other branches
    // serve dumps that enter at levels 5 to 7.
    const int a = u8(d, 121);
    if (a >= 2 && a <= 4) {
        // Moves the old settings into the second half before reset overwrites their sources. With
        // byte 121 at 3, byte 267 becomes 2 and byte 121 returns to 1.
        apply(d, {{267, static_cast<unsigned char>(a - 1)}, {268, u8(d, 122)}, {269, u8(d, 126)}, {270, u8(d, 125)},
                  {271, u8(d, 127)}, {272, u8(d, 128)}, {273, u8(d, 123)}, {274, u8(d, 157)}, {275, u8(d, 124)}});
        reset();
    } else if (a == 0) {
        defaults();
        reset();
    } else if (a == 1) {
        defaults();
    } else {
        // Values from 5 up close the gap left by the three moved ones, so 5 becomes 2; the bytes
        // beside it stay.
        d[121] = static_cast<unsigned char>(a - 3);
        defaults();
    }
}

void step9(Dump& d)
{
    if (u8(d, 7) == 0) {
        if (u8(d, 296) <= 3)
            d[308] = 64;
        if (u8(d, 301) <= 3)
            d[328] = 64;
    }
    // Matters for dumps entering at level 7 or 8, as the seventh step has already cleared this
    // byte in older ones.
    if (s8(d, 263) >= 2)
        d[263] = 0;
    if (u8(d, 296) <= 3)
        d[308] = 64;
    if (u8(d, 301) <= 3)
        d[328] = 64;
    apply(d, {{278, 3}, {279, 4}, {280, 2}, {292, 0}, {276, 0}, {283, 0}, {285, 0}, {337, 0}, {336, 0}, {287, 64},
              {288, 64}, {286, 127}, {289, 127}, {290, 127}, {338, 127}});
}

void step10(Dump& d)
{
    if (s8(d, 264) >= 2)
        d[264] = 0;
    // A value of 17 sets both bytes, 18 or 19 only byte 340, and 20 neither.
    const int c = s8(d, 237);
    if (c <= 17)
        d[339] = 127;
    if (c <= 19)
        d[340] = 64;
    // Step9 clears byte 285, so this test can fail only for a dump that enters at level 9.
    if (s8(d, 285) <= 2)
        d[291] = 64;
}

void step11(Dump& d)
{
    apply(d, {{112, 1}, {113, 127}, {120, 0}, {137, 64}, {59, u8(d, 47)}, {152, u8(d, 138)}});
    // Copies bytes 106 to 111 into the second half, which is present by now whatever level the
    // dump started from.
    std::memcpy(d.data() + 514, d.data() + 106, 6);
}

void step12(Dump& d)
{
    static const unsigned char values[] = {20, 70, 0, 0, 70, 20, 70, 0, 0, 70};
    std::memcpy(d.data() + 346, values, sizeof values);
}

} // namespace

bool DoPatchUpdateInMemory(Dump& d)
{
    if (d.size() != kShortDumpLength && d.size() != kLongDumpLength)
        return false;
    // Read as signed, so a level byte of 128 or more counts as negative and starts from the first
    // step.
    const int incoming = s8(d, 9);
    // The steps from level 8 on write the second half; a short dump that
    // already claims such a level is widened first.
    if (incoming >= 8 && incoming <= 11 && d.size() == kShortDumpLength) {
        widen(d);
        writeSecondHalf(d);
    }
    using Step = void (*)(Dump&);
    // Entry n - 1 raises a dump to level n; the flag limits a step to dumps whose byte 7 is zero.
    // The second entry maps 0 to 127 onto 64 to 127, so 100 becomes 114.
    static const std::pair<Step, bool> steps[] = {
        {[](Dump& x) { apply(x, {{153, 57}, {170, 36}, {30, 96}, {155, 0}, {156, 0}, {157, 0}, {150, 0}, {199, 0}}); }, false},
        {[](Dump& x) { x[118] = static_cast<unsigned char>(x[118] / 2 + 64); }, false},
        {[](Dump& x) { apply(x, {{47, 0}, {158, 0}, {216, 0}, {218, 0}, {217, 64}, {219, 64}}); }, false},
        {[](Dump& x) { apply(x, {{162, 1}, {234, 0}, {235, 32}}); }, false},
        {step5, false},
        {step6, false},
        {[](Dump& x) {
             apply(x, {{240, 3}, {241, 0}, {242, 64}, {243, 3}, {244, 0}, {245, 64}, {246, 3}, {247, 0}, {248, 64},
                       {229, 64}, {230, 71}, {231, 51}, {232, 64}, {233, 64}, {182, 43}, {183, 85}, {188, 0},
                       {189, 0}, {263, 0}});
         },
         false},
        {step8, false},
        {step9, false},
        {step10, true},
        {step11, true},
        {step12, true},
    };
    int level = incoming;
    for (int n = 1; n <= 12; ++n) {
        const auto& [step, bankZeroOnly] = steps[n - 1];
        // A level 6 dump starts at step 7 and ends at level 12, or at level 9 when byte 7 is not
        // zero.
        if (level > n - 1 || (bankZeroOnly && d[7] != 0))
            continue;
        step(d);
        setLevel(d, n);
        level = n;
    }
    CMidiMessage::recalcChecksum(d.data(), d.size());
    // Judged by the level the dump arrived with: one raised from 10 to 12 still returns false.
    return incoming <= 8;
}
