#pragma once
// The kinds of the processes that read the driver's properties, taken from
// the process's short name: a few applications see the device differently
// (its name, its data-source names) and one is refused.
#include <sys/types.h>

#include <cstdint>

enum JvClientKind : uint32_t {
    kJvClientAudioMIDISetup = 2,
    kJvClientITunes = 3,
    kJvClientDigitalPerformer = 4,
    kJvClientCoreAudioD = 5,
    kJvClientIChat = 6,
    kJvClientSystemUIServer = 8,
    kJvClientAudacity = 9,
    kJvClientItch = 11,
    kJvClientSeratoDJ = 12,
    kJvClientProToolsExpress = 13,
    kJvClientTraktor = 14,
    kJvClientUnknown = 15,
};

// The kind of the process `pid` as the property reads see it: the
// application rows, then the DJ and studio rows; the last row whose text
// occurs in the upper-cased name wins. kJvClientUnknown when the process has
// no name. Logs nothing.
JvClientKind JvPropertyClientKind(pid_t pid);
