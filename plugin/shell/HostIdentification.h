#pragma once
// Asks the host who it is (vendor, product, version, language) and whether
// it sends time information, and keeps the lines the "Sequencer Info" issue
// block shows for it.
#include "plugin/shell/HostRules.h"

#include <string>
#include <vector>

class AudioEffectX;

struct HostReport {
    HostIdentity identity;
    bool sendsTimeInfo = false;
    int32_t language = 0;
    std::vector<std::string> infoLines;
};

// Every answer the host leaves out keeps its default ("no vendor name
// given", "no product name given", version 0); an empty vendor answer is
// noted for the rules that name it.
HostReport identifyHost(AudioEffectX& effect);
