#pragma once
// The demo's Core Audio leg: the test host loads the server driver as the
// audio server would, the driver finds the synthesizer through the real
// kernel driver on the simulated bus, and the host streams one second both
// ways through the driver's IO cycles. Then it shows the device as an
// application sees it through its properties and sets a new rate.
#include <cstdint>
#include <string>

namespace demo {

struct ServerDemoResult {
    bool ok = false;
    uint32_t deviceID = 0;
    uint64_t framesIn = 0;
    uint64_t framesOut = 0;
    uint32_t underruns = 0;
    // Read through the properties.
    std::string name;
    double rateBefore = 0;
    // After the rate was set through SetPropertyData: the device's and the
    // synthesizer's endpoints' rates.
    double rateAfter = 0;
    uint32_t synthesizerRate = 0;
};

// Runs the steps, printing each.
ServerDemoResult ShowAudioServer();

} // namespace demo
