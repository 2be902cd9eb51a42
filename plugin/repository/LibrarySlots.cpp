/*
 * Turns a library's patch list into slots and slots back into a file image. Place walks the
 * patches in file order with a counter that only moves forward; render hands them to the codec in
 * ascending slot order, each carrying its slot's program, so that Place can find the same slots
 * again. Stored dumps keep their own bytes, because addressing for a comparison or a save works on
 * a copy.
 */
#include "plugin/repository/LibrarySlots.h"
#include "plugin/util/StepLog.h"

#include "plugin/libraryfiles/PatchLibraryDecoderBase.h"
#include "plugin/model/MidiMessage.h"
#include "plugin/repository/SinglePatchNode.h"

namespace {

LibrarySlots::Dump Addressed(const LibrarySlots::Dump& dump, int program)
{
    LibrarySlots::Dump copy = dump;
    debugIfFailed(CMidiMessage::changeLocation(copy.data(), copy.size(), program), "changeLocation");
    return copy;
}

} // namespace

LibrarySlots LibrarySlots::Place(const PatchDescriptorList& descriptors)
{
    LibrarySlots slots;
    bool taken[kSlots] = {};
    int counter = 0;
    for (const PatchDescriptor& descriptor : descriptors) {
        // The program is read from byte 8, so a shorter dump cannot be placed.
        if (!descriptor.dump || descriptor.length < 9)
            continue;
        const int program = descriptor.dump[8];
        // Programs 5, 3, 127 and 0 in file order land in slots 5, 6 and 127, then, the counter
        // being at 128, in slot 0 as the lowest free one.
        if (counter < program)
            counter = program;
        int place = -1;
        bool searched = false;
        if (counter < kSlots) {
            place = counter++;
        } else {
            for (int p = 0; p < kSlots && place < 0; ++p)
                if (!taken[p])
                    place = p;
            searched = true;
        }
        // A dump dropped below for its size may already have moved the counter on, which leaves a
        // gap.
        Dump dump(descriptor.dump, descriptor.dump + descriptor.length);
        if (place < 0) {
            slots.surplus.push_back(std::move(dump));
            continue;
        }
        // A slot holds only what a patch node takes.
        if (dump.size() < static_cast<size_t>(CSinglePatchNode::kMinDumpLength) ||
            dump.size() > static_cast<size_t>(CMidiMessage::kMaxLength))
            continue;
        if (searched)
            debugIfFailed(CMidiMessage::changeTarget(dump.data(), dump.size(), 1, place), "changeTarget");
        taken[place] = true;
        slots.slot[place] = std::move(dump);
        slots.placed.push_back(place);
    }
    return slots;
}

bool LibrarySlots::Same(const Dump& a, const Dump& b, int program)
{
    if (a.empty() || b.empty())
        return a.empty() == b.empty();
    return a == b || (a.size() == b.size() && Addressed(a, program) == Addressed(b, program));
}

bool LibrarySlots::render(CPatchLibraryDecoderBase& codec, std::vector<uint8_t>& image) const
{
    codec.svBeginSaving();
    debugIfFailed(codec.selectBank(0), "selectBank");
    for (int program = 0; program < kSlots; ++program)
        if (!slot[program].empty()) {
            const Dump dump = Addressed(slot[program], program);
            codec.svCopyPatchFrom(dump.data(), static_cast<uint32_t>(dump.size()));
        }
    // The surplus must come last: written earlier, it could take a slot that belongs to a later
    // patch.
    for (const Dump& dump : surplus)
        codec.svCopyPatchFrom(dump.data(), static_cast<uint32_t>(dump.size()));
    image.clear();
    return codec.svFinish(image) && !image.empty();
}
