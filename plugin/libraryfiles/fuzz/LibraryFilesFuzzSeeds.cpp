// Writes the seed libraries of the patch-library fuzz target into a folder.
#include "plugin/libraryfiles/testing/LibraryImageBuilder.h"

#include <cstdio>
#include <string>

using namespace talvo::test;

// Answers 2 for a wrong argument count and 1 at the first seed that cannot be written; seeds
// written before it stay in the folder.
int main(int argc, char** argv)
{
    if (argc != 2) {
        std::fprintf(stderr, "usage: %s <corpus folder>\n", argv[0]);
        return 2;
    }
    // One track with the three texts, a note between the patches and dumps of different sizes: the
    // 524 bytes of the second include F0, so its length field says 523.
    const Bytes smf = SmfBuilder()
                          .Header(0, 1)
                          .Track(TrackBuilder()
                                     .Meta(0x03, "Bank")
                                     .Meta(0x02, "(c)")
                                     .Meta(0x01, "comment")
                                     .SysEx(SingleDump("One", 1))
                                     .Raw({0x00, 0x90, 0x3C, 0x40})
                                     .SysEx(SingleDump("Two", 2, 524))
                                     .EndOfTrack())
                          .Image();
    // The foreign chunk stands between the tracks, so a reader must step over it by its length to
    // find the second bank.
    const Bytes multi = SmfBuilder()
                            .Header(1, 2)
                            .Track(TrackBuilder().SysEx(SingleDump("A")).EndOfTrack())
                            .Chunk("XFIH", {1, 2})
                            .Track(TrackBuilder().SysEx(SingleDump("B")).EndOfTrack())
                            .Image();
    // Every other event kind a MIDI file may hold between patches, another
    // chunk and bytes after the last one.
    TrackBuilder everyTrack;
    // A patch follows each group, so a group read past by the wrong length would disturb the patch
    // behind it.
    for (const Bytes& group : EveryOtherEvent())
        everyTrack.Raw(group).SysEx(SingleDump("Patch", 1));
    Bytes every = SmfBuilder().Header(0, 1).Track(everyTrack.EndOfTrack()).Chunk("XFKM", {7}).Image();
    // A single byte is too short for the eight of a tag and length, so it can only be read as a
    // leftover.
    every.push_back(0);
    const Bytes sdlib = SdlibBuilder().Item("Bass", 1, 2).Chunk("QESW", {1, 2, 3, 4}).Item("Lead").Image();
    // The flag turns round both the tags and the lengths of the library.
    const Bytes sdlibLittle = SdlibBuilder(true).Item("Pad").Image();
    // The table holds pointers to the images above, which live until main returns.
    const std::pair<const char*, const Bytes*> seeds[] = {
        {"smf", &smf}, {"multi", &multi}, {"sdlib", &sdlib}, {"sdlib-little", &sdlibLittle}, {"every-event", &every}};
    for (const auto& [name, bytes] : seeds) {
        const std::string path = std::string(argv[1]) + "/seed-" + name;
        FILE* f = std::fopen(path.c_str(), "wb");
        // The null test comes first, so nothing is written through a file that did not open; a
        // short write counts as a failure too.
        if (!f || std::fwrite(bytes->data(), 1, bytes->size(), f) != bytes->size()) {
            std::fprintf(stderr, "can not write %s\n", path.c_str());
            return 1;
        }
        std::fclose(f);
    }
    return 0;
}
