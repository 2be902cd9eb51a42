#pragma once
// The records of the synthesizer's 32 remote templates: for each, 32 knob
// records and the header, as the remote templates keep them, the user's
// RemoteSets file holds them and a save merges them onto that file.
//
// Knob record (65 bytes): F0 M1 M2 M3 01 10 13, template, knob, name (10,
// blank-padded), behaviour low and high nibble, 00 00, MIDI string (20
// nibble pairs, low nibble first, 0E 0F ends it, 0F 0F is the value), 00 F7.
// Header record (28 bytes): the prefix, template, 20, name (16), flags (bit 0:
// MIDI channel enabled), 00 F7; an older 27-byte form lacks the flags.
#include <cstdint>
#include <vector>

namespace remotetemplate {

constexpr int kTemplates = 32;
constexpr int kKnobs = 32;
constexpr int kRecords = kKnobs + 1;
constexpr int kHeaderRecord = kKnobs;
constexpr unsigned long kKnobLength = 65;
constexpr unsigned long kHeaderLength = 28;
constexpr unsigned long kOldHeaderLength = 27;
constexpr int kCable = 2;
// Offsets in the records.
constexpr int kPrefixLength = 7;
constexpr int kTemplateByte = 7;
constexpr int kRecordByte = 8;
constexpr int kNameOffset = 9;
constexpr int kKnobNameLength = 10;
constexpr int kTemplateNameLength = 16;
constexpr int kBehaviourLow = 19;
constexpr int kBehaviourHigh = 20;
constexpr int kStringOffset = 23;
constexpr int kFlagsOffset = 25;
constexpr uint8_t kChannelEnabled = 0x01;

bool HasPrefix(const unsigned char* bytes, unsigned long length);

} // namespace remotetemplate

struct RemoteTemplateTable {
    // Where a record went.
    struct Place {
        int templateNumber = -1; // -1: not a record of a template
        int record = -1;
    };

    // Every template with the default records ("Init Template", empty knobs).
    RemoteTemplateTable();

    uint8_t* at(int templateNumber, int record) { return records[templateNumber][record]; }
    const uint8_t* at(int templateNumber, int record) const { return records[templateNumber][record]; }
    // A record (the length its kind has) replaces the one of its numbers; a
    // 27-byte header gets a flags byte 0. Others are not records.
    Place store(const unsigned char* bytes, unsigned long length);
    // The RemoteSets file: a "MIDI" blob of the 32 templates, each its header
    // then its knobs, on cable 2; reading it stores every record it holds
    // (false for a damaged blob, the table then unchanged).
    std::vector<unsigned char> fileImage() const;
    [[nodiscard]] bool readFileImage(const unsigned char* image, unsigned long size);
    static unsigned long Length(int record)
    {
        return record == remotetemplate::kHeaderRecord ? remotetemplate::kHeaderLength : remotetemplate::kKnobLength;
    }

    uint8_t records[remotetemplate::kTemplates][remotetemplate::kRecords][remotetemplate::kKnobLength];
};
