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
// The file the lines go to (SetFile, or TALVO_LOG naming one); empty if none.
std::string CurrentFile();

// What a value of TALVO_LOG asks for (null: the variable is unset): an
// absolute path names a log file, any other value a sink.
struct Choice {
    Sink sink = Sink::None;
    std::string file;
};
Choice ChoiceNamed(const char* value);

} // namespace platform::log
