/*
 * Looks up the host by vendor and product prefix in a fixed table and derives the latency flags
 * from the row found. The caller's preferences are the starting values and survive for both
 * compensation flags only when no row matches. The version then decides whether the row's values
 * are taken as they stand or its two compensation flags are inverted.
 */
#include "plugin/shell/HostTable.h"

#include "plugin/util/DebugLog.h"
#include "plugin/util/TextUtils.h"

const HostTableRow kHostTable[] = {
    {"Quillon/Brosk Digital GmbH", "RTAS Wrapper", 0, 1, 1, 1, 0, 1},
    {"Quillon", "Kelmrod2", 0, 4, 1, 1, 0, 1},
    {"Emagic", "Logic", 0, 1, 0, 0, 0, 0},
    {"steinberg", "Cubase", 4500, 1, 1, 1, 0, 0},
    {"Steinberg", "Cubase VST", 7000, 1, 1, 1, 0, 0},
    {"Steinberg", "Nuendo", 3000, 1, 1, 1, 0, 0},
    {"Ableton", "Live", 5000, 1, 1, 1, 1, 0},
    {"Apple", "Logic", 959143, 1, 1, 1, 0, 0},
    {"Apple", "Garage", 0, 1, 1, 1, 0, 0},
    {"motu", "Digital Performer", 6000, 1, 1, 1, 1, 0},
    {"Image-Line", "Fruity Wrapper", 6400, 1, 1, 1, 1, 1},
    {"Twelve Tone Systems", "Cakewalk VST", 4, 1, 1, 1, 0, 0},
    {"", "", 0, 0, 0, 0, 0, 0},
};

const HostTableRow* findHostRow(const char* vendor, const char* product)
{
    if (vendor == nullptr || product == nullptr) {
        return nullptr;
    }
    // The row with the empty product ends the walk, so it must stay last and no real row may leave
    // its product empty.
    for (const HostTableRow* row = kHostTable; row->product[0] != '\0'; ++row) {
        if (beginsWith(vendor, row->vendor, true) && beginsWith(product, row->product, true)) {
            return row;
        }
    }
    return nullptr;
}

HostLatencyFlags detectHostLatencyCompensation(const char* vendor, const char* product, int64_t version,
                                               bool preferTimeInfoCompensation, bool preferEventCompensation,
                                               bool hostFlagsRealtimeMidi)
{
    HostLatencyFlags flags;
    flags.timeInfoCompensation = preferTimeInfoCompensation;
    flags.eventCompensation = preferEventCompensation;
    flags.realtimeMidi = hostFlagsRealtimeMidi;

    if (const HostTableRow* row = findHostRow(vendor, product)) {
        if (version < row->minimumVersion) {
            // Live at version 4000 is below its row's 5000: both flags are 1 there, so both become
            // false, while the multiplier stays 1. Version 5000 itself already takes the row. A
            // host that reports version 0 counts as older wherever the minimum is above 0.
            flags.timeInfoCompensation = row->timeInfoCompensation == 0;
            flags.eventCompensation = row->eventCompensation == 0;
        } else {
            flags.timeInfoCompensation = row->timeInfoCompensation != 0;
            flags.eventCompensation = row->eventCompensation != 0;
            flags.blockSizeMultiplier = row->blockSizeMultiplier;
            // The row can switch this on but not off, so a host's own positive answer is kept.
            if (row->realtimeMidi == 1) {
                flags.realtimeMidi = true;
            }
            flags.checkJumpsAtFirstBlockOnly = row->jumpCheckFirstBlockOnly != 0;
        }
    }
    // A null product matches no row but still reaches the log, where %s needs a real string.
    const char* name = product != nullptr ? product : "";
    debug("%s %d %s Time Info Latency Compensation\n", name, static_cast<int>(version),
          flags.timeInfoCompensation ? "does" : "does not do");
    debug("%s %d %s Event Latency Compensation\n", name, static_cast<int>(version),
          flags.eventCompensation ? "does" : "does not do");
    return flags;
}
