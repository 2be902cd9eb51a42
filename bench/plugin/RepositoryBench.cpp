// The repository's user-interface paths: a search over a large set of
// library patches, list entry look-ups across many locations, and a patch
// stored into a library and saved (alone, and with another instance's save
// of the same library in between).
#include "platform/system/Log.h"
#include "platform/system/testing/SetupStep.h"
#include "platform/system/testing/TempRoot.h"
#include "plugin/libraryfiles/testing/LibraryImageBuilder.h"
#include "plugin/model/MidiMessage.h"
#include "plugin/repository/PatchTemplates.h"
#include "plugin/repository/Repository.h"
#include "plugin/repository/SharedRepository.h"

#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstring>
#include <string>

namespace {

std::string Library(int first, int count)
{
    talvo::test::TrackBuilder track;
    for (int i = 0; i < count; ++i) {
        talvo::test::Bytes dump(kInitPatchTemplate, kInitPatchTemplate + kLongDumpLength);
        char name[16];
        std::snprintf(name, sizeof name, "P%05d    ", first + i);
        std::memcpy(dump.data() + 249, name, 10);
        dump[8] = static_cast<uint8_t>(i);
        dump[40] = static_cast<uint8_t>((first + i) & 0x7F); // patches differ
        CMidiMessage::recalcChecksum(dump.data(), dump.size());
        track.SysEx(dump);
    }
    track.EndOfTrack();
    talvo::test::SmfBuilder smf;
    const auto& image = smf.Header(0, 1).Track(track).Image();
    return std::string(image.begin(), image.end());
}

// Folder locations "L0".., `patches` patches in libraries of 128 spread
// over them.
struct Libraries {
    platform::test::TempRoot root;
    CSharedRepository shared;
    CRepository repository{shared};

    Libraries(int locations, int patches)
    {
        platform::log::SetSink(platform::log::Sink::None);
        for (int n = 0, file = 0; n < patches; n += 128, ++file)
            root.WriteFile("/lib" + std::to_string(file % locations) + "/" + std::to_string(file) + ".mid",
                           Library(n, std::min(128, patches - n)));
        for (int l = 0; l < locations; ++l)
            platform::test::RequireStep(repository.addLocation("L" + std::to_string(l), "file:///lib" + std::to_string(l), 4),
                     "adding a library folder");
    }
};

// A new filter over 10,000 library patches; every other search matches
// 1,000 of them.
void BM_UpdateSearch(benchmark::State& state)
{
    Libraries libraries(4, static_cast<int>(state.range(0)));
    const char* texts[] = {"p00", "p01"};
    int n = 0;
    for (auto _ : state)
        libraries.repository.updateSearch(texts[n++ % 2], 0, "");
    state.SetItemsProcessed(state.iterations() * state.range(0));
}
BENCHMARK(BM_UpdateSearch)->Arg(10000)->Unit(benchmark::kMillisecond);

// Reading every loadable entry when the list spans many locations.
void BM_GetRepListEntry(benchmark::State& state)
{
    const int locations = static_cast<int>(state.range(0));
    Libraries libraries(locations, locations * 128);
    int size = 0;
    uint64_t counter = 0;
    // Its answer says the list changed since `counter` (0 here): it always has.
    (void)libraries.repository.getRepListSize(1, size, counter);
    _RepositoryNodeDescr descr;
    for (auto _ : state) {
        for (int i = 0; i < size; ++i) {
            // Its answer says the list changed since its size was read.
            if (libraries.repository.getRepListEntry(1, counter, i, descr)) {
                state.SkipWithError("the list changed while it was read");
                return;
            }
            benchmark::DoNotOptimize(descr.node);
        }
    }
    state.SetItemsProcessed(state.iterations() * size);
}
BENCHMARK(BM_GetRepListEntry)->Arg(4)->Arg(32)->Arg(128);

// The library folders read again: `range` libraries of 128 patches, each
// written as a sequencer writes a file (track name, copyright, tempo, time
// signature, a marker before every patch), read and shown.
void BM_ReadLibraries(benchmark::State& state)
{
    platform::log::SetSink(platform::log::Sink::None);
    platform::test::TempRoot root;
    const int files = static_cast<int>(state.range(0));
    for (int file = 0; file < files; ++file) {
        talvo::test::TrackBuilder track;
        track.Meta(0x03, "Library").Meta(0x02, "(c) someone").Raw({0x00, 0xFF, 0x51, 0x03, 0x07, 0xA1, 0x20});
        track.Raw({0x00, 0xFF, 0x58, 0x04, 0x04, 0x02, 0x18, 0x08});
        for (int i = 0; i < 128; ++i) {
            talvo::test::Bytes dump(kInitPatchTemplate, kInitPatchTemplate + kLongDumpLength);
            char name[32];
            std::snprintf(name, sizeof name, "R%02d%03d    ", file % 100, i);
            std::memcpy(dump.data() + 249, name, 10);
            dump[8] = static_cast<uint8_t>(i);
            dump[40] = static_cast<uint8_t>(i & 0x7F);
            CMidiMessage::recalcChecksum(dump.data(), dump.size());
            track.Meta(0x06, std::string(name, 10)).SysEx(dump, 120);
        }
        track.EndOfTrack();
        talvo::test::SmfBuilder smf;
        const auto& image = smf.Header(0, 1).Track(track).Image();
        root.WriteFile("/read/" + std::to_string(file) + ".mid", std::string(image.begin(), image.end()));
    }
    CSharedRepository shared;
    CRepository repository{shared};
    platform::test::RequireStep(repository.addLocation("R", "file:///read", 4), "adding the library folder");
    for (auto _ : state)
        repository.refreshFileLocations();
    state.SetItemsProcessed(state.iterations() * files * 128);
}
BENCHMARK(BM_ReadLibraries)->Arg(8)->Unit(benchmark::kMillisecond);

// A patch stored into a library of 128 and the save cycle that writes it.
// With range 1 another instance (its own repository, as a second host has)
// stores and saves another slot of the same library between two saves, so
// every save meets a file that changed on disk since it was read.
void BM_StoreAndSave(benchmark::State& state)
{
    platform::log::SetSink(platform::log::Sink::None);
    platform::test::TempRoot root;
    root.WriteFile("/lib/shared.mid", Library(0, 128));
    CSharedRepository sharedA, sharedB;
    CRepository first{sharedA}, second{sharedB};
    platform::test::RequireStep(first.addLocation("L", "file:///lib", 4), "adding the library folder");
    const bool other = state.range(0) != 0;
    if (other)
        platform::test::RequireStep(second.addLocation("L", "file:///lib", 4), "adding the other instance's library folder");
    talvo::test::Bytes dump(kInitPatchTemplate, kInitPatchTemplate + kLongDumpLength);
    int n = 0;
    for (auto _ : state) {
        dump[40] = static_cast<uint8_t>(n & 0x7F);
        CMidiMessage::recalcChecksum(dump.data(), dump.size());
        first.storePatch(2, n % 64, dump.data(), dump.size(), 0);
        if (!first.SaveUnsavedPatches()) {
            state.SkipWithError("a save failed");
            break;
        }
        if (other) {
            second.storePatch(2, 64 + n % 64, dump.data(), dump.size(), 0);
            if (!second.SaveUnsavedPatches()) {
                state.SkipWithError("the other instance's save failed");
                break;
            }
        }
        ++n;
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_StoreAndSave)->Arg(0)->Arg(1)->Unit(benchmark::kMicrosecond);

} // namespace
