#pragma once
// The image of a device bank's cache file: the "MIDI" blob of a memory
// queue holding the bank's patches as single dumps in program order, and,
// while programs stored on this computer have not reached the synthesizer,
// one more item that records them:
//   F0 7D 'T' 'Z' 'U' 'N' p1 p2 ... F7   (p: program numbers, 0..127)
// The record rides in the file that is saved whole, so a cache and its
// record are written together or not at all. A reader that knows no record
// (an earlier version) hands the item to the bank, which takes no message
// shorter than a dump. The record was a file of its own beside the cache
// before ("<cache>.unsent", the program numbers as bytes): such a file is
// still read beside a cache that carries no record.
#include <array>
#include <bitset>
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

class BankCacheImage {
public:
    static constexpr int kSlots = 128;
    // The largest cache: 128 dumps of up to 1024 bytes and their heads.
    static constexpr size_t kMaxSize = 8 + kSlots * (4 + 1024);
    using Dump = std::vector<uint8_t>;

    // The patch of each program (empty: none).
    std::array<Dump, kSlots> dumps;
    // The programs still to be sent to the synthesizer.
    std::bitset<kSlots> unsent;
    // The image held a record (an empty one too).
    bool hasRecord = false;

    // Reads a file image; false for a damaged one (what was read before the
    // damage is kept). Items that are neither a dump of a program nor the
    // record are left out.
    [[nodiscard]] bool read(const uint8_t* bytes, size_t size);
    // Takes an earlier version's record file beside the cache.
    void takeRecordFile(const std::vector<uint8_t>& programs);
    // The file image: the dumps, then the record when programs are still to
    // be sent or `withRecord` (an empty record stands for "none", over an
    // earlier version's record file).
    std::vector<uint8_t> image(bool withRecord) const;

    // A value that tells dumps apart (0: none).
    static uint64_t Fingerprint(const Dump& dump);
    static Dump RecordItem(const std::bitset<kSlots>& programs);
};
