/*
 * Plays the synthesizer's side in tests: requests go through the simulated engine and answers
 * enter the repository's FIFO before the call returns, while settling advances virtual time.
 */
#include "plugin/repository/testing/SysExEngineLink.h"
#include "platform/system/testing/SetupStep.h"

#include "platform/system/HostClock.h"
#include "plugin/repository/Repository.h"
#include "sim/talvo/SysExEngine.h"

void CSysExEngineLink::SendMidiEvent(const unsigned char* bytes, unsigned long length, long, int)
{
    record(bytes, length);
    for (const auto& answer : mEngine.Receive({bytes, length}))
        platform::test::RequireStep(mRepository.SendMidiToFIFO(answer.data(), answer.size(), 0, 0), "SendMidiToFIFO data");
}

bool CSysExEngineLink::settle(int maxTicks)
{
    for (int i = 0; i < maxTicks; ++i) {
        // Checked before time moves, so a resting repository costs no tick.
        if (RepositorySyncAtRest(mRepository))
            return true;
        platform::clock::Advance(10 * platform::clock::kNsPerMs);
        mRepository.idle(this);
    }
    return false;
}
