/*
 * Matches a process's short name against a table of upper-case texts to tell which client is
 * asking. Every row is tried, so moving a row can change the answer for a name that holds two
 * texts.
 */
#include "drivers/audioserver/Plug-In/JvASPlugInClientKind.h"

#include "drivers/tools/ProcessNames.h"
#include "drivers/tools/QvString.h"

#include <cstring>

namespace {

struct KindRow {
    // Upper case, as the name is before the search. A text cut at 16 characters, such as DIGITAL
    // PERFORME, is found in the full name too.
    const char* text;
    JvClientKind kind;
};

// In the order they are tested.
constexpr KindRow kPropertyClientRows[] = {
    {"AUDIO MIDI SETUP", kJvClientAudioMIDISetup},
    {"DIGITAL PERFORME", kJvClientDigitalPerformer},
    {"ITUNES", kJvClientITunes},
    {"COREAUDIOD", kJvClientCoreAudioD},
    {"ICHAT", kJvClientIChat},
    {"AUDACITY", kJvClientAudacity},
    {"SYSTEMUISERVER", kJvClientSystemUIServer},
    {"SERATO DJ", kJvClientSeratoDJ},
    {"ITCH", kJvClientItch},
    {"PRO TOOLS EXPRES", kJvClientProToolsExpress},
    {"TRAKTOR", kJvClientTraktor},
};

} // namespace

JvClientKind JvPropertyClientKind(pid_t pid)
{
    char name[32] = {};
    if (!GetProcessNameFromPID(int(pid), name))
        return kJvClientUnknown;
    QvString upper(name);
    upper.uppercase();
    JvClientKind kind = kJvClientUnknown;
    for (const KindRow& row : kPropertyClientRows)
        if (std::strstr(upper, row.text))
            kind = row.kind;
    return kind;
}
