#pragma once
// The table of known hosts: how each treats the plug-in's reported delay in
// its time information and its event positions, whether it flags MIDI
// events as realtime, the block-size multiplier and whether the transport's
// jumps are only checked in the first block. Used once, when the plug-in
// object identifies its host.
#include <cstdint>

struct HostTableRow {
    char vendor[65];
    char product[71];
    int64_t minimumVersion;
    int32_t blockSizeMultiplier;
    uint8_t timeInfoCompensation;
    uint8_t eventCompensation;
    uint8_t realtimeMidi;
    uint8_t jumpCheckFirstBlockOnly;
};

// Ended by a row with an empty product.
extern const HostTableRow kHostTable[];

// What the host's identity makes of the plug-in's timing flags.
struct HostLatencyFlags {
    bool timeInfoCompensation = true;  // the host moves its time information by the delay
    bool eventCompensation = true;     // the host moves its event positions by the delay
    bool realtimeMidi = false;         // the host sends realtime-flagged MIDI events
    int32_t blockSizeMultiplier = 1;
    bool checkJumpsAtFirstBlockOnly = false;
};

// The first row whose vendor and product begin the host's (case-insensitive,
// over the row's length); null when none does.
const HostTableRow* findHostRow(const char* vendor, const char* product);

// Starts from the preferences' compensation flags and the host's can-do
// answer for realtime-flagged MIDI, then applies the first matching row: a
// host older than the row's minimum version gets both compensation flags
// negated and nothing else; a newer one takes the row's values (a realtime
// flag of 0 leaves the can-do answer). Logs the outcome.
HostLatencyFlags detectHostLatencyCompensation(const char* vendor, const char* product, int64_t version,
                                               bool preferTimeInfoCompensation, bool preferEventCompensation,
                                               bool hostFlagsRealtimeMidi);
