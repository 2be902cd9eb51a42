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
    // The native path of the file written whole (a new name each time:
    // an earlier log of the same minute is kept); empty when the desktop
    // path cannot be formed, the file cannot be created, or a line or the
    // close failed (the file is then no log of the boot).
    [[nodiscard]] static std::string Dump(TalvoDeviceManager& manager, const std::vector<std::string>& bootLog);
};
