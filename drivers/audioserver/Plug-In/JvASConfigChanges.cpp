/*
 * Keeps waiting changes in the order they were added: Add appends at the back and drops from the
 * front when full, while the LatestFromHost searches start at the back so that the newest match
 * wins. Take removes an entry; Find and the searches leave it in place. Results are copies, so
 * they stay valid after the lock is released.
 */
#include "drivers/audioserver/Plug-In/JvASConfigChanges.h"

#include "drivers/audioserver/JvASLog.h"

#include <algorithm>
#include <atomic>
#include <cstring>
#include <mutex>
#include <syslog.h>

namespace {

// Tokens of every device of the process: one never names two requests, and a
// device's token performed on another device finds nothing there.
std::atomic<uintptr_t> gNextToken{1};

} // namespace

// Copies raw bytes, at most 8, in the machine's order: on a little-endian machine Number(48000, 4)
// keeps the low four bytes, and number(4) gives 48000 back. isInput stays 0.
JvConfigChangeRequest JvConfigChangeRequest::Number(uint64_t value, size_t bytes)
{
    JvConfigChangeRequest record;
    std::memcpy(&record.format, &value, bytes < sizeof value ? bytes : sizeof value);
    return record;
}

uint64_t JvConfigChangeRequest::number(size_t bytes) const
{
    uint64_t value = 0;
    std::memcpy(&value, &format, bytes < sizeof value ? bytes : sizeof value);
    return value;
}

void* JvASConfigChanges::Add(uint64_t action, bool fromHost, const JvConfigChangeRequest& record)
{
    // Relaxed order is enough, as only the number's uniqueness matters; counting from 1 keeps the
    // first token from being a null pointer.
    const uintptr_t token = gNextToken.fetch_add(1, std::memory_order_relaxed);
    std::lock_guard lock(mMutex);
    // With 64 waiting, the 65th pushes out the oldest and the list is at 64 again.
    if (mEntries.size() >= kMaxWaiting) {
        jvas::Log(LOG_WARNING, "configuration change %llu never performed nor aborted: dropped\n",
                  static_cast<unsigned long long>(mEntries.front().change.action));
        mEntries.pop_front();
    }
    mEntries.push_back(Entry{token, Change{action, fromHost, record}});
    return reinterpret_cast<void*>(token);
}

// With the right token but another action, the entry stays waiting.
std::optional<JvASConfigChanges::Change> JvASConfigChanges::Take(uint64_t action, const void* token)
{
    std::lock_guard lock(mMutex);
    for (auto it = mEntries.begin(); it != mEntries.end(); ++it)
        if (it->token == reinterpret_cast<uintptr_t>(token) && it->change.action == action) {
            const Change change = it->change;
            mEntries.erase(it);
            return change;
        }
    return std::nullopt;
}

std::optional<JvASConfigChanges::Change> JvASConfigChanges::Find(const void* token) const
{
    std::lock_guard lock(mMutex);
    for (const Entry& entry : mEntries)
        if (entry.token == reinterpret_cast<uintptr_t>(token))
            return entry.change;
    return std::nullopt;
}

std::optional<JvConfigChangeRequest> JvASConfigChanges::LatestFromHost(uint64_t action, bool isInput) const
{
    std::lock_guard lock(mMutex);
    for (auto it = mEntries.rbegin(); it != mEntries.rend(); ++it)
        if (it->change.fromHost && it->change.action == action && (it->change.record.isInput != 0) == isInput)
            return it->change.record;
    return std::nullopt;
}

// List order decides, not the order of `actions`: with 1 and then 9 waiting from the host, both
// {1, 9} and {9, 1} give the 9.
std::optional<JvASConfigChanges::Change> JvASConfigChanges::LatestFromHost(std::initializer_list<uint64_t> actions) const
{
    std::lock_guard lock(mMutex);
    for (auto it = mEntries.rbegin(); it != mEntries.rend(); ++it)
        if (it->change.fromHost && std::find(actions.begin(), actions.end(), it->change.action) != actions.end())
            return it->change;
    return std::nullopt;
}

size_t JvASConfigChanges::Waiting() const
{
    std::lock_guard lock(mMutex);
    return mEntries.size();
}
