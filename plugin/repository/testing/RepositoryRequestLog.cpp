/*
 * Sorts outgoing messages by their length and the byte at offset 6, and judges from the
 * repository's own state whether its synchronisation rests.
 */
#include "plugin/repository/testing/RepositoryRequestLog.h"

#include "plugin/repository/Repository.h"
#include "plugin/util/Tick.h"

#include <algorithm>

void CRepositoryRequestLog::record(const unsigned char* bytes, unsigned long length)
{
    // The length is tested first in each branch, so the bytes read are in range. Unmatched
    // messages leave no trace.
    if (length == 9 && bytes[6] == 0x39)
        requests.push_back({'C', bytes[7], -1});
    else if (length == 10 && bytes[6] == 0x30)
        requests.push_back({'P', bytes[7], bytes[8]});
    else if (length == 11 && bytes[6] == 0x74)
        ++preludes;
    else if (length >= 267 && bytes[6] == 0x10)
        dumps.push_back({'D', bytes[7], bytes[8]});
}

int CRepositoryRequestLog::count(char kind) const
{
    const auto& list = kind == 'D' ? dumps : requests;
    return static_cast<int>(std::count_if(list.begin(), list.end(), [&](const Sent& s) { return s.kind == kind; }));
}

bool RepositorySyncAtRest(const CRepository& repository)
{
    const int64_t now = getTick() / 1000;
    // The comparison is strict: at second 100, a request due at 110 is not yet rest, one due at
    // 111 is.
    return repository.getNextRequestClock() > now + 10 && !repository.isSyncPending() &&
           repository.getSyncProgress() == 127;
}
