#include "plugin/repository/testing/SysExEngineLink.h"

#include "platform/system/HostClock.h"
#include "plugin/repository/Repository.h"
#include "plugin/util/Tick.h"
#include "sim/talvo/SysExEngine.h"

#include <algorithm>

void CSysExEngineLink::SendMidiEvent(const unsigned char* bytes, unsigned long length, long, int)
{
    if (length == 9 && bytes[6] == 0x39)
        requests.push_back({'C', bytes[7], -1});
    else if (length == 10 && bytes[6] == 0x30)
        requests.push_back({'P', bytes[7], bytes[8]});
    else if (length == 11 && bytes[6] == 0x74)
        ++preludes;
    else if (length >= 267 && bytes[6] == 0x10)
        dumps.push_back({'D', bytes[7], bytes[8]});
    for (const auto& answer : mEngine.Receive({bytes, length}))
        mRepository.SendMidiToFIFO(answer.data(), answer.size(), 0, 0);
}

int CSysExEngineLink::count(char kind) const
{
    const auto& list = kind == 'D' ? dumps : requests;
    return static_cast<int>(std::count_if(list.begin(), list.end(), [&](const Sent& s) { return s.kind == kind; }));
}

bool CSysExEngineLink::settle(int maxTicks)
{
    for (int i = 0; i < maxTicks; ++i) {
        const int64_t now = getTick() / 1000;
        if (mRepository.getNextRequestClock() > now + 10 && !mRepository.isSyncPending() &&
            mRepository.getSyncProgress() == 127)
            return true;
        platform::clock::Advance(10 * platform::clock::kNsPerMs);
        mRepository.idle(this);
    }
    return false;
}
