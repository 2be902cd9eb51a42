// libFuzzer target: any bytes as a patch library, read by both codecs. The
// readers must stay inside the image, and a library saved from what was read
// must read back with the same patches.
#include "plugin/libraryfiles/PatchLibrarySDLIBDecoder.h"
#include "plugin/libraryfiles/PatchLibrarySMFDecoder.h"
#include "platform/system/testing/FuzzInput.h"

#include <cstdlib>
#include <vector>

namespace {

// Being volatile, it forces the sum to be stored, so the compiler cannot drop the reads that
// produce it.
volatile uint8_t gSink;

// Reads every byte of every dump, so that a descriptor pointing outside its memory shows up under
// a sanitizer even if nothing else uses the dump.
void Touch(const PatchDescriptorList& list)
{
    uint8_t sum = 0;
    for (const PatchDescriptor& d : list)
        for (uint32_t i = 0; i < d.length; ++i)
            sum ^= d.dump[i];
    gSink = sum;
}

// Copies the bytes rather than the pointers, because the list is filled again from another decoder
// before the comparison.
std::vector<std::vector<uint8_t>> Dumps(const PatchDescriptorList& list)
{
    std::vector<std::vector<uint8_t>> dumps;
    for (const PatchDescriptor& d : list)
        dumps.emplace_back(d.dump, d.dump + d.length);
    return dumps;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const platform::test::FuzzInput image(data, size);

    PatchDescriptorList list;
    CPatchLibrarySDLIBDecoder sdlib(image.data(), image.size());
    sdlib.getPatchDescriptors(list);
    Touch(list);

    CPatchLibrarySMFDecoder smf(image.data(), image.size());
    // At most eight banks are visited, which bounds the time an input claiming many tracks can
    // take.
    for (int bank = 0; bank < smf.getNumBanks() && bank < 8; ++bank) {
        platform::test::Fuzzed(smf.selectBank(bank));
        smf.getBankName();
        smf.getPatchDescriptors(list);
        Touch(list);
    }
    if (!smf.supportsSaving())
        return 0;
    // The loop above may have left another bank selected; the patches to be saved are those of
    // bank 0.
    platform::test::Fuzzed(smf.selectBank(0));
    smf.getPatchDescriptors(list);
    const std::vector<std::vector<uint8_t>> before = Dumps(list);
    smf.svBeginSaving();
    for (const auto& dump : before)
        smf.svCopyPatchFrom(dump.data(), uint32_t(dump.size()));
    std::vector<uint8_t> saved;
    // A decoder that said it supports saving must also finish: a refusal here counts as a failure,
    // like a difference below.
    if (!smf.svFinish(saved))
        std::abort();
    CPatchLibrarySMFDecoder reread(saved.data(), saved.size());
    reread.getPatchDescriptors(list);
    // Number, order and bytes of the patches must all match, and so must the two texts.
    if (Dumps(list) != before || reread.getComment() != smf.getComment() ||
        reread.getCopyrightNotice() != smf.getCopyrightNotice())
        std::abort();
    return 0;
}
