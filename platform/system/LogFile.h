#pragma once
// The log's lines appended to a file instead of the sink: the demo keeps the
// stack's log in its root, shared with the programs it starts through
// TALVO_LOG.
#include "platform/system/Log.h"

#include <string>

namespace platform::log {

// From now on the lines go to the file at `hostPath`, appended in one write
// each, so processes may share it; SetSink ends it. A file that cannot be
// opened is reported once on standard error, and the lines go there instead.
void SetFile(const std::string& hostPath);
// For a program that runs with the administrator's rights: from now on the
// lines go to the file at `hostPath`, a place the administrator chose (fixed
// in the program, never a name its caller gives, TALVO_LOG included). It is
// opened without following a link at its name (created if missing) and used
// only when it is a plain file of this program's user with no other name;
// otherwise the lines go to standard error, as when a file cannot be opened.
void SetPrivilegedFile(const std::string& hostPath);
// The file the lines go to (SetFile, SetPrivilegedFile, or TALVO_LOG naming
// one); empty if none.
std::string CurrentFile();

// What a value of TALVO_LOG asks for (null: the variable is unset): an
// absolute path names a log file, any other value a sink.
struct Choice {
    Sink sink = Sink::None;
    std::string file;
};
Choice ChoiceNamed(const char* value);

} // namespace platform::log
