// The process's one state chunk, 'All ': a 56-byte header, then the core's
// whole state.
//
// What the chunk entries verify before they answer kRtasNoErr (anything else
// answers the failure named), and the test of each row (Process on the test
// core, RtasRealCore on the real one); the controls' values are the
// library's to answer:
//
// | entry              | kRtasNoErr only when                                   | else                   | test |
// |--------------------|--------------------------------------------------------|------------------------|------|
// | GetChunkSize       | 'All ' (other IDs: the library)                         |                        | TheAllChunkHoldsAHeaderAndTheCoreState |
// | GetChunk           | the core's state fits the room last answered and was    | kRtasBadArgumentErr    | ACoreChunkThatGrewBeyondTheAnsweredSizeIsNotWrittenPastIt |
// |                    | written whole behind the header (a core without a state: |  (the header alone     |      |
// |                    | the header alone)                                       |   written)             |      |
// | SetChunk           | the core took the state whole (answered its size; then  | kRtasBadArgumentErr,   | AStateCutOrDamagedAtAnyItemBoundaryIsRefusedWholeAndChangesNothing, |
// |                    | the controls follow it); a header alone only without a  | nothing applied, the   | TheAllChunkHoldsAHeaderAndTheCoreState |
// |                    | core that keeps a state                                 | controls untouched     |      |
// | CompareActiveChunk | the chunk is 'All '                                     | kRtasChunkMismatchErr  | TheAllChunkHoldsAHeaderAndTheCoreState |
#include "platform/rtas/PlugInChunk.h"
#include "wrappers/rtas/PlugInIdentity.h"
#include "wrappers/rtas/TemplateNoUIProcess.h"

#include <cstdio>
#include <cstring>

namespace {

constexpr OSType kAllChunk = RtasCode("All ");
constexpr char kChunkName[] = "Complete State";
constexpr char kChunkDataName[] = "VST Plug-In";
// Room given beyond the core's size when the host asks for the chunk size.
constexpr int32_t kChunkExtraRoom = 65536;

void WriteLengthPrefixed(uint8_t* out, const char* text)
{
    const size_t n = std::strlen(text);
    out[0] = uint8_t(n);
    std::memcpy(out + 1, text, n);
}

} // namespace

ComponentResult CTemplateNoUIProcess::GetNumChunks(int32_t* count)
{
    if (count)
        *count = 1;
    return kRtasNoErr;
}

ComponentResult CTemplateNoUIProcess::GetChunkID(int32_t index, OSType* id)
{
    if (index != 1)
        return CEffectProcess::GetChunkID(index, id);
    if (id)
        *id = kAllChunk;
    return kRtasNoErr;
}

ComponentResult CTemplateNoUIProcess::GetChunkName(OSType id, char* name)
{
    if (id != kAllChunk)
        return CEffectProcess::GetChunkName(id, name);
    WriteLengthPrefixed(reinterpret_cast<uint8_t*>(name), kChunkName);
    return kRtasNoErr;
}

ComponentResult CTemplateNoUIProcess::GetChunkSize(OSType id, int32_t* size)
{
    if (id != kAllChunk)
        return CEffectProcess::GetChunkSize(id, size);
    int32_t core = 0;
    mWrapper->GetChunkSize(&core);
    mChunkRoom = core + kFicPlugInChunkHeaderSize + kChunkExtraRoom;
    if (size)
        *size = mChunkRoom;
    return kRtasNoErr;
}

// The core's state as the host's chunk. What the save reads is never freed
// or rewritten under it (the rule of wrappers/common/CoreChunk.h):
//   shared object        written by                 read by                   kept apart by                 test
//   the core's saved     each save (the core        the chunk's copy: its     the wrapper's copy lock: the  Process.TheChunksSizeAndBytesComeFromOneSaveOfTheCore,
//   block                replaces and frees its     size and its bytes        call and the copy under it,   RtasRealCore.EverySaveIsAStateWholeAcrossSavesAndLoadsOnTwoThreads
//                        last block)                                          one call for both
//   the room answered    GetChunkSize               GetChunk                  an atomic (the last answer)   (the host asks on its main thread)
ComponentResult CTemplateNoUIProcess::GetChunk(OSType id, SFicPlugInChunk* chunk)
{
    if (id != kAllChunk)
        return CEffectProcess::GetChunk(id, chunk);
    // The host gave the room last answered; a core chunk that grew since is
    // not written past it. Its size and bytes come from one save of the core.
    const int32_t room = mChunkRoom.load() - kFicPlugInChunkHeaderSize;
    int32_t core = 0;
    void* written = mWrapper->GetChunk(chunk->fData, room, &core);
    bool fits = core > 0 && written;
    if (core > 0 && !written) {
        std::fprintf(stderr, "RTASW: the core's state of %d bytes does not fit the %d bytes the host gave; "
                             "only the header was written\n", int(core), int(room > 0 ? room : 0));
        fits = false;
    }
    chunk->fSize = kFicPlugInChunkHeaderSize + (fits ? core : 0);
    chunk->fVersion = 1;
    chunk->fManufacturerID = kRtasManufacturerID;
    chunk->fProductID = kRtasProductID;
    chunk->fPlugInID = GetProcessTypeID();
    chunk->fChunkID = kAllChunk;
    WriteLengthPrefixed(chunk->fName, kChunkDataName);
    chunk->fName[12] = 0;
    // A core state that was not written is no saved state: the host is told.
    return core > 0 && !fits ? kRtasBadArgumentErr : kRtasNoErr;
}

ComponentResult CTemplateNoUIProcess::SetChunk(OSType id, SFicPlugInChunk* chunk)
{
    if (id != kAllChunk)
        return CEffectProcess::SetChunk(id, chunk);
    if (!chunk)
        return kRtasBadArgumentErr;
    // A header alone holds no state: nothing to restore. Without a core that
    // keeps a state it is the whole chunk this process writes, and restoring
    // it does all there is to do; with one it is no state (the core's chunk
    // did not fit when it was saved), refused as the core refuses a damaged
    // one.
    if (chunk->fSize <= kFicPlugInChunkHeaderSize)
        return chunk->fSize == kFicPlugInChunkHeaderSize && !mWrapper->HasChunks() ? kRtasNoErr : kRtasBadArgumentErr;
    // The core takes the state whole or not at all; the controls follow it
    // only when it did.
    if (!mWrapper->SetChunk(chunk->fData, chunk->fSize - kFicPlugInChunkHeaderSize)) {
        std::fprintf(stderr, "RTASW: the core refused a state of %d bytes; nothing restored\n",
                     int(chunk->fSize - kFicPlugInChunkHeaderSize));
        return kRtasBadArgumentErr;
    }
    return kRtasNoErr;
}

ComponentResult CTemplateNoUIProcess::CompareActiveChunk(SFicPlugInChunk* chunk)
{
    return chunk->fChunkID == kAllChunk ? kRtasNoErr : kRtasChunkMismatchErr;
}
