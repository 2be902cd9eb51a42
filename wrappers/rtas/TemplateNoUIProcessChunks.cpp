// The process's one state chunk, 'All ': a 56-byte header, then the core's
// whole state.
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
    return kRtasNoErr;
}

ComponentResult CTemplateNoUIProcess::SetChunk(OSType id, SFicPlugInChunk* chunk)
{
    if (id != kAllChunk)
        return CEffectProcess::SetChunk(id, chunk);
    if (chunk->fSize > kFicPlugInChunkHeaderSize)
        mWrapper->SetChunk(chunk->fData, chunk->fSize - kFicPlugInChunkHeaderSize);
    return kRtasNoErr;
}

ComponentResult CTemplateNoUIProcess::CompareActiveChunk(SFicPlugInChunk* chunk)
{
    return chunk->fChunkID == kAllChunk ? kRtasNoErr : kRtasChunkMismatchErr;
}
