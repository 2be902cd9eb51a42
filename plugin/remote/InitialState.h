#pragma once
// The state a freshly opened plug-in sends the synthesizer: the INIT patch
// into every part's edit buffer, then the performance controllers.
#include <vector>

class CMidiMemoryQueue;
class CParameterInstance;

class CInitialState {
public:
    // Appends one INIT dump (at the current patch level) per part, each
    // addressed to bank 0 and program = part, then each performance
    // instance's message in order; answers the queue's byte total.
    static unsigned long queue(CMidiMemoryQueue& queue, int partCount,
                               const std::vector<CParameterInstance*>& performance);
};
