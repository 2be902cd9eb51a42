#pragma once
// The configuration changes a device has asked its host for and the host has
// not yet performed or aborted: each with its own record (the value the
// host's setting carries, or none for a change the kernel's notice asks for:
// the device adopts what the kernel runs).
//
// Rule: a request never shares its value with another. Every request gets a
// record of its own and a token that names it, unique in the process for its
// life (a number handed out once, never an address that could be reused);
// the token is the change information the host hands back. Performing or
// aborting takes the record out by its token and action: a token this device
// did not hand out for that action (another device's, one already taken, a
// made-up pointer) finds nothing, and the change is refused. Records are
// written and read under one lock, held only for the list's own work.
//
// | path                                   | what it does                        | test                                |
// |----------------------------------------|-------------------------------------|-------------------------------------|
// | a setting or a notice asks (Add)       | a record of its own, a new token    | ServerConfigChangeTest Settings-    |
// |                                        |                                     | BeforeTheHostPerformsKeepTheirValues|
// | the host performs or aborts (Take)     | the record out, once                | the same; ClientsUnderRelayoutsTest |
// | a token not handed out for the action  | nothing found: refused              | ServerConfigChangeTest AChange-     |
// |                                        |                                     | RecordOfNoRequestIsRefused          |
// | a setter compares (LatestFromHost)     | the value the host last asked for,  | ServerConfigChangeTest Settings-    |
// |                                        | still waiting                       | BeforeTheHostPerformsKeepTheirValues|
// | more than kMaxWaiting waiting          | the oldest dropped, logged (its     | ConfigChangesTest                   |
// |                                        | token then finds nothing)           |                                     |
#include "platform/coreaudio/CoreAudioTypes.h"
#include "platform/system/Mutex.h"

#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <list>
#include <optional>

// The record of one configuration-change request: the stream of a format
// request and the value; a number travels at the start of the format.
struct JvConfigChangeRequest {
    uint8_t isInput = 0;
    AudioStreamBasicDescription format{};

    // A record carrying a number (`bytes` of it: a rate's 8, an ID's 4).
    static JvConfigChangeRequest Number(uint64_t value, size_t bytes);
    // The number at the start of the format (`bytes` of it).
    uint64_t number(size_t bytes) const;
};

class JvASConfigChanges {
public:
    struct Change {
        uint64_t action = 0;
        // The host's setting, whose value the record carries; otherwise the
        // kernel's notice (or the device's own wake-up): nothing to send.
        bool fromHost = false;
        JvConfigChangeRequest record;
    };
    // Waiting changes kept at most; a host that performs and aborts nothing
    // loses its oldest ones.
    static constexpr size_t kMaxWaiting = 64;

    // A record of its own for the request; its token, the change information
    // the host is handed.
    void* Add(uint64_t action, bool fromHost, const JvConfigChangeRequest& record);
    // The change `token` names for `action`, taken out; none when this list
    // handed out no such token for that action.
    std::optional<Change> Take(uint64_t action, const void* token);
    // A copy of the change `token` names, left waiting.
    std::optional<Change> Find(const void* token) const;
    // The record of the host's last waiting setting of `action` (for a
    // format, of that stream), if any.
    std::optional<JvConfigChangeRequest> LatestFromHost(uint64_t action, bool isInput) const;
    // The host's last waiting change of any of `actions`, if any.
    std::optional<Change> LatestFromHost(std::initializer_list<uint64_t> actions) const;
    size_t Waiting() const;

private:
    struct Entry {
        uintptr_t token;
        Change change;
    };
    mutable platform::Mutex mMutex;
    std::list<Entry> mEntries;
};
