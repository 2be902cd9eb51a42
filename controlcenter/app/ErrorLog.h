#pragma once
// The error log written when a chosen synthesizer does not come back from
// its boot: what the device registry knows about every listed device and
// the lines the boot logged, as "{DESKTOP}/TCC error log DD-MM HH-MM.txt"
// (local time after resetting the zone to the system's), a new file: an
// earlier log of that minute, or a link at the name, gets " 2", " 3", ...
// instead.
#include <string>
#include <vector>

class TalvoDeviceManager;

class CErrorLog {
public:
    // The native path written (the name opened), or empty when the desktop path cannot be
    // formed (nothing is written then). A file that cannot be created is
    // not reported, as the application exits right after.
    static std::string Dump(TalvoDeviceManager& manager, const std::vector<std::string>& bootLog);
};
